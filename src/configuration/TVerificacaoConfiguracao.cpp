/*
 * Turns a loaded configuration into a list of problems, each with a message and a remedy in words.
 * Replaced values come first, straight from the reader's records and whether or not their entry is
 * enabled; then one pass checks each enabled entry alone and gathers it for the comparisons
 * between entries. The helpers share nothing but the list they append to. Entry numbers tie the
 * results together: they count from 1 over the whole configuration, and the finished list is
 * handed back to ask whether an entry repeats a source.
 */
#include "configuration/TVerificacaoConfiguracao.h"

#include "configuration/TEnderecoBanco.h"
#include "configuration/TTextUtil.h"

#include <algorithm>

namespace kovra {

namespace {

std::string nomeDe(const IKovraBanco& banco, std::size_t entrada)
{
    return "\"" + banco.getDescricao() + "\" (nº " + std::to_string(entrada) + ")";
}

std::string acaoPara(const TValorSubstituido& valor)
{
    // Whole names are matched before endings, so one branch serves both databases of an entry:
    // "port" and "log/port" get the same remedy, while "log/password" is not taken for a missing
    // "log". An element that no branch knows gets the general remedy at the end.
    const std::string& e = valor.elemento;
    if (e == "logTransfer/ciclo")
        return "escreva em <ciclo> um inteiro positivo, por exemplo com -config set ciclo 1000";
    if (e == "usaLog")
        return "escreva em <usaLog> 1 para transferir este banco ou 0 para não o transferir (-config enable|disable "
               "\"" +
               valor.descricao + "\")";
    if (e == "log")
        return "acrescente a seção <log> com o banco de log, ou recrie a entrada com -config remove e -config add "
               "--log <host>[/<porta>]:<caminho>";
    if (e.ends_with("port"))
        return "escreva em <" + e + "> a porta do servidor Firebird (1 a 65535), ou deixe-o vazio para a padrão, 3050";
    if (e.ends_with("password"))
        return "escreva em <" + e +
               "> a senha em base64 (printf '%s' 'a senha' | base64), ou recrie a entrada com -config add, que pede a "
               "senha";
    return "corrija <" + e + ">";
}

void valoresSubstituidos(const IKovraConfiguracao& configuracao, std::vector<TProblemaConfiguracao>& problemas)
{
    for (const auto& valor : configuracao.getValoresSubstituidos()) {
        TProblemaConfiguracao p;
        p.tipo = TTipoProblema::ValorSubstituido;
        p.entrada = valor.entrada;
        p.mensagem = valor.mensagem;
        p.acao = acaoPara(valor);
        p.valor = valor;
        problemas.push_back(std::move(p));
    }
}

// Looks for the reader's own record of the element "log" as a whole; records such as "log/port" do
// not count, since there the section exists and its other values can still be checked.
bool logAusente(const IKovraConfiguracao& configuracao, std::size_t entrada)
{
    const auto& valores = configuracao.getValoresSubstituidos();
    return std::any_of(valores.begin(), valores.end(),
                       [&](const TValorSubstituido& v) { return v.entrada == entrada && v.elemento == "log"; });
}

void semDataBase(const IKovraBanco& banco, std::size_t entrada, const std::string& elemento, const std::string& papel,
                 std::vector<TProblemaConfiguracao>& problemas)
{
    TProblemaConfiguracao p;
    p.tipo = TTipoProblema::SemDataBase;
    p.entrada = entrada;
    p.mensagem = "Valor ausente na configuração: banco " + nomeDe(banco, entrada) + ", <" + elemento +
                 "> vazio: a transferência não tem " + papel + " a que conectar";
    p.acao = "escreva em <" + elemento + "> o caminho do banco no servidor, ou o seu alias";
    problemas.push_back(std::move(p));
}

void porEntrada(const IKovraBanco& banco, std::size_t entrada, bool semLog,
                std::vector<TProblemaConfiguracao>& problemas)
{
    if (TTextUtil::isBlank(banco.getDataBase()))
        semDataBase(banco, entrada, "dataBase", "banco de origem", problemas);
    const auto log = banco.getLog();
    // A log section recorded as absent already has its problem from valoresSubstituidos, so
    // checking its database here would report the same cause twice.
    if (!log || semLog)
        return;
    // The blank test comes first, so that addresses are compared only when the log names a
    // database.
    if (TTextUtil::isBlank(log->getDataBase())) {
        semDataBase(banco, entrada, "log/dataBase", "banco de log", problemas);
    } else if (TEnderecoBanco::de(banco) == TEnderecoBanco::de(*log)) {
        TProblemaConfiguracao p;
        p.tipo = TTipoProblema::LogNaOrigem;
        p.entrada = entrada;
        p.mensagem = "O banco de log do banco " + nomeDe(banco, entrada) + " é a própria origem (" + banco.getUrl() +
                     " e " + log->getUrl() + "): a transferência apagaria a trilha de auditoria sem copiá-la";
        p.acao = "aponte <log> para o banco de log deste banco, que não pode ser o de origem";
        problemas.push_back(std::move(p));
    }
}

// An enabled entry with its number in the whole configuration. The pointer is borrowed, so the
// list must not outlive the entries it was filled from.
struct TAtiva {
    std::size_t entrada;
    const IKovraBanco* banco;
};

// Compares each enabled entry with the ones before it, so a pair is reported once, on the later
// entry. With entries 1, 2 and 4 on one source, 2 and 4 each get a problem naming 1, the first
// match. An entry may get both a source and a description problem.
void repetidas(const std::vector<TAtiva>& ativas, std::vector<TProblemaConfiguracao>& problemas)
{
    for (std::size_t i = 0; i < ativas.size(); ++i) {
        const IKovraBanco& banco = *ativas[i].banco;
        // The search stops before entry i itself; reaching that end means no earlier entry
        // matches.
        const auto primeiraOrigem = std::find_if(ativas.begin(), ativas.begin() + i, [&](const TAtiva& a) {
            return TEnderecoBanco::de(*a.banco) == TEnderecoBanco::de(banco);
        });
        if (primeiraOrigem != ativas.begin() + i) {
            TProblemaConfiguracao p;
            p.tipo = TTipoProblema::OrigemRepetida;
            p.entrada = ativas[i].entrada;
            p.outraEntrada = primeiraOrigem->entrada;
            p.mensagem = "Os bancos " + nomeDe(*primeiraOrigem->banco, primeiraOrigem->entrada) + " e " +
                         nomeDe(banco, ativas[i].entrada) + " têm a mesma origem (" + primeiraOrigem->banco->getUrl() +
                         " e " + banco.getUrl() + "): só \"" + primeiraOrigem->banco->getDescricao() +
                         "\" será transferido";
            p.acao = "remova ou desative uma das duas entradas (-config disable \"" + banco.getDescricao() + "\")";
            problemas.push_back(std::move(p));
        }
        // Descriptions are compared trimmed, so "Loja" and "Loja " count as the same, while the
        // message shows the text as configured.
        const std::string descricao = TTextUtil::trimControl(banco.getDescricao());
        const auto primeiraDescricao = std::find_if(ativas.begin(), ativas.begin() + i, [&](const TAtiva& a) {
            return TTextUtil::trimControl(a.banco->getDescricao()) == descricao;
        });
        if (primeiraDescricao != ativas.begin() + i) {
            TProblemaConfiguracao p;
            p.tipo = TTipoProblema::DescricaoRepetida;
            p.entrada = ativas[i].entrada;
            p.outraEntrada = primeiraDescricao->entrada;
            p.mensagem = "Os bancos nº " + std::to_string(primeiraDescricao->entrada) + " e nº " +
                         std::to_string(ativas[i].entrada) + " têm a mesma descrição \"" + banco.getDescricao() +
                         "\": as linhas do log e o -status não os distinguem; os dois são transferidos";
            p.acao = "dê a cada banco uma descrição que só ele tenha";
            problemas.push_back(std::move(p));
        }
    }
}

} // namespace

std::vector<TProblemaConfiguracao> TVerificacaoConfiguracao::verificar(const IKovraConfiguracao& configuracao)
{
    std::vector<TProblemaConfiguracao> problemas;
    valoresSubstituidos(configuracao, problemas);

    std::vector<TAtiva> ativas;
    std::size_t entrada = 0;
    for (const auto& banco : configuracao.getBancos()) {
        // Counted before the skip, so disabled and null entries keep their numbers: with entry 1
        // disabled, the first one checked is still number 2, as in the reader's records.
        ++entrada;
        if (!banco || !banco->getUsaLog())
            continue;
        ativas.push_back({entrada, banco.get()});
        porEntrada(*banco, entrada, logAusente(configuracao, entrada), problemas);
    }
    // Needs the complete list of enabled entries, hence after the loop.
    repetidas(ativas, problemas);

    if (ativas.empty()) {
        // This concerns the configuration as a whole, so no entry number is set.
        TProblemaConfiguracao p;
        p.tipo = TTipoProblema::NenhumBancoAtivo;
        p.mensagem = "Nenhum banco da configuração tem usaLog 1: nada será transferido";
        p.acao = "ative um banco com -config enable <descrição>, ou acrescente um com -config add";
        problemas.push_back(std::move(p));
    }
    return problemas;
}

// Expects the list that verificar returned for the same configuration. Only the later entry of a
// pair is matched, never outraEntrada: if 1 and 3 share a source, the answer is true for 3 and
// false for 1, so one of them still runs. A repeated description does not stop an entry.
bool TVerificacaoConfiguracao::repete(const std::vector<TProblemaConfiguracao>& problemas, std::size_t entrada)
{
    return std::any_of(problemas.begin(), problemas.end(), [&](const TProblemaConfiguracao& p) {
        return p.tipo == TTipoProblema::OrigemRepetida && p.entrada == entrada;
    });
}

} // namespace kovra
