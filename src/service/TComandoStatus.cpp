/*
 * Answers a status request by asking the running service over the status channel, turning the
 * reply into a verdict and printing it in one of three formats. lerOpcoes comes first and throws
 * std::invalid_argument on bad options, whose message recusar can print as a verdict of its own.
 * executar then queries, evaluates against the thresholds and renders. The exit code comes from
 * the verdict in both cases, so what is printed and what is returned agree.
 */
#include "TComandoStatus.h"

#include "TMetricasStatus.h"
#include "TRelatorioStatus.h"
#include "platform/service/TStatusChannel.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace kovra {

namespace {

// Whole seconds, from 0 to ten years: what a threshold on the lag can sensibly be.
std::int64_t segundos(const std::string& nome, const std::string& texto)
{
    // Ten years of 366 days: 316224000 seconds, nine digits.
    constexpr std::int64_t Maximo = 10ll * 366 * 24 * 3600;
    std::int64_t valor = 0;
    // The limit of ten characters keeps the sum below from overflowing. Leading zeros count
    // towards it, so eleven characters are refused even when their value is small.
    bool valido = !texto.empty() && texto.size() <= 10;
    for (char c : texto) {
        // Once false it stays false, and no later digit is added. "90" goes 9, then 90; "-5",
        // "1.5" and "5s" are refused at the first character that is not a digit.
        valido = valido && c >= '0' && c <= '9';
        if (valido)
            valor = valor * 10 + (c - '0');
    }
    if (!valido || valor > Maximo)
        throw std::invalid_argument("-" + nome + " \"" + texto + "\" is not a whole number of seconds from 0 to " +
                                    std::to_string(Maximo));
    return valor;
}

} // namespace

TComandoStatus::TOpcoes TComandoStatus::lerOpcoes(const std::map<std::string, std::string>& opcoes)
{
    TOpcoes lidas;
    const bool json = opcoes.count("json") > 0;
    const bool openMetrics = opcoes.count("openmetrics") > 0;
    if (json && openMetrics)
        throw std::invalid_argument("-json and -openmetrics cannot be given together");
    lidas.formato = json ? TFormato::Json : openMetrics ? TFormato::OpenMetrics : TFormato::Texto;
    if (auto w = opcoes.find("w"); w != opcoes.end())
        lidas.limites.aviso = segundos("w", w->second);
    if (auto c = opcoes.find("c"); c != opcoes.end())
        lidas.limites.critico = segundos("c", c->second);
    // Compared after both are read, so a threshold given alone is checked against the value the
    // other one already holds. Equal thresholds are accepted.
    if (lidas.limites.aviso > lidas.limites.critico)
        throw std::invalid_argument("the warning threshold (-w " + std::to_string(lidas.limites.aviso) +
                                    ") is above the critical one (-c " + std::to_string(lidas.limites.critico) + ")");
    return lidas;
}

int TComandoStatus::recusar(const std::string& motivo, std::FILE* saida)
{
    const TVeredito veredito = TRelatorioStatus::opcaoInvalida(motivo);
    std::fputs((veredito.primeiraLinha + "\n").c_str(), saida);
    std::fflush(saida);
    return veredito.codigo;
}

int TComandoStatus::executar(const std::string& servico, const std::string& usuario, const std::string& programa,
                             const TOpcoes& opcoes, std::FILE* saida)
{
    TVeredito veredito;
    std::optional<TStatusInstancia> instancia;
    try {
        // Thrown inside the try so that it becomes an unreadable verdict in the requested format,
        // like a failed query.
        if (programa.empty())
            throw std::runtime_error("the program's own path cannot be read");
        auto resposta = platform::TStatusChannel::Query(servico, usuario, programa);
        switch (resposta.result) {
        case platform::TStatusChannel::TQueryResult::NotRunning: veredito = TRelatorioStatus::naoRodando(); break;
        case platform::TStatusChannel::TQueryResult::Unreadable:
            veredito = TRelatorioStatus::ilegivel(resposta.text);
            break;
        case platform::TStatusChannel::TQueryResult::Answered:
            // The reply is parsed before it is judged; a text that lerEnvio rejects by throwing
            // ends in the handler below.
            instancia = TRelatorioStatus::lerEnvio(resposta.text);
            veredito = TRelatorioStatus::avaliar(*instancia, opcoes.limites);
            break;
        }
    } catch (const std::exception& e) {
        veredito = TRelatorioStatus::ilegivel(e.what());
        // The failure may come from avaliar, after instancia was filled. Clearing it keeps the
        // output from showing instance data beside a verdict that says the status could not be
        // read.
        instancia.reset();
    }
    // Null when the service is not running or its answer could not be used; the three renderers
    // receive it in that form and must cope with it.
    const TStatusInstancia* dados = instancia ? &*instancia : nullptr;
    std::string texto;
    switch (opcoes.formato) {
    case TFormato::Texto: texto = TRelatorioStatus::texto(veredito, dados); break;
    case TFormato::Json: texto = TRelatorioStatus::json(veredito, dados, opcoes.limites); break;
    case TFormato::OpenMetrics: texto = TMetricasStatus::texto(veredito, dados, opcoes.limites); break;
    }
    std::fputs(texto.c_str(), saida);
    std::fflush(saida);
    return veredito.codigo;
}

} // namespace kovra
