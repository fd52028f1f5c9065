#include "TComandoStatus.h"

#include "TRelatorioStatus.h"
#include "platform/service/TStatusChannel.h"

#include <optional>
#include <stdexcept>

namespace kovra {

int TComandoStatus::executar(const std::string& servico, const std::string& usuario, const std::string& programa,
                             bool json, std::FILE* saida)
{
    TVeredito veredito;
    std::optional<TStatusInstancia> instancia;
    try {
        if (programa.empty())
            throw std::runtime_error("the program's own path cannot be read");
        auto resposta = platform::TStatusChannel::Query(servico, usuario, programa);
        switch (resposta.result) {
        case platform::TStatusChannel::TQueryResult::NotRunning: veredito = TRelatorioStatus::naoRodando(); break;
        case platform::TStatusChannel::TQueryResult::Unreadable:
            veredito = TRelatorioStatus::ilegivel(resposta.text);
            break;
        case platform::TStatusChannel::TQueryResult::Answered:
            instancia = TRelatorioStatus::lerEnvio(resposta.text);
            veredito = TRelatorioStatus::avaliar(*instancia);
            break;
        }
    } catch (const std::exception& e) {
        veredito = TRelatorioStatus::ilegivel(e.what());
        instancia.reset();
    }
    const TStatusInstancia* dados = instancia ? &*instancia : nullptr;
    const std::string texto = json ? TRelatorioStatus::json(veredito, dados) : TRelatorioStatus::texto(veredito, dados);
    std::fputs(texto.c_str(), saida);
    std::fflush(saida);
    return veredito.codigo;
}

} // namespace kovra
