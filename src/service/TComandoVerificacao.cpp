/*
 * Builds one result in stages that run in a fixed order, each adding its problems to the same
 * TResultadoVerificacao: load the configuration, list its entries, check what it says, check file
 * access, then run the checks of the enabled entries in threads. A configuration that cannot be
 * loaded ends the run after the first stage. Entries are known throughout by their position in the
 * file, counted from 1, which ties a problem to its entry and gives the final order. Only the
 * calling thread touches the result; the threads hand back their own lists.
 */
#include "TComandoVerificacao.h"

#include "TUsuarioServico.h"
#include "TVerificacaoArquivos.h"
#include "TVerificacaoBancos.h"
#include "configuration/TDefaultPassword.h"
#include "configuration/TVerificacaoConfiguracao.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "untKovraLogTransferService.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>

namespace kovra {

namespace {

// Where -INSTALL puts the credential that the unit hands to the service (KOVRA_CREDENTIAL_DIR
// replaces the folder, as for -INSTALL).
std::string arquivoCredencial()
{
    // A variable that is set but empty counts as unset; otherwise the path would become
    // /default-password in the root folder.
    const char* pasta = std::getenv("KOVRA_CREDENTIAL_DIR");
    const std::string base =
        pasta != nullptr && *pasta != '\0' ? std::string(pasta) : std::string("/etc/") + TKovraLogTransferService::Nome;
    return base + "/default-password";
}

const char* tipoDe(TTipoProblema tipo)
{
    // There is no default case, so compiler warnings can point out an enumerator that was
    // forgotten here; the return after the switch serves such a value.
    switch (tipo) {
    case TTipoProblema::ValorSubstituido: return "replacedValue";
    case TTipoProblema::SemDataBase: return "missingDatabase";
    case TTipoProblema::NenhumBancoAtivo: return "noEnabledEntry";
    case TTipoProblema::OrigemRepetida: return "repeatedSource";
    case TTipoProblema::DescricaoRepetida: return "repeatedDescription";
    case TTipoProblema::LogNaOrigem: return "logDatabaseIsSource";
    }
    return "configuration";
}

TProblemaVerificacao deConfiguracao(const TProblemaConfiguracao& p)
{
    TProblemaVerificacao problema;
    problema.entrada = p.entrada;
    problema.tipo = tipoDe(p.tipo);
    problema.mensagem = p.mensagem;
    problema.acao = p.acao;
    // Only some problems carry a value; for the others the element, found and used fields keep
    // their defaults.
    if (p.valor) {
        problema.elemento = p.valor->elemento;
        problema.encontrado = p.valor->encontrado;
        problema.usado = p.valor->usado;
    }
    return problema;
}

void ilegivel(TResultadoVerificacao& r, const std::string& tipo, const std::string& mensagem, const std::string& acao)
{
    r.legivel = false;
    TProblemaVerificacao p;
    p.tipo = tipo;
    p.mensagem = mensagem;
    p.acao = acao;
    r.problemas.push_back(std::move(p));
}

// The configuration as the service loads it, or nothing after saying why in the result.
std::shared_ptr<IKovraConfiguracao> carregar(TResultadoVerificacao& r)
{
    try {
        // A null return means the file is missing and an exception means it could not be loaded.
        // Both end as a null pointer for the caller, but with different problem types.
        auto configuracao = TKovraConfiguracaoDao::buscar();
        if (!configuracao)
            ilegivel(r, "configurationMissing", "Arquivo de configuração não encontrado: " + r.arquivo,
                     "crie-o com -config add <descrição> --source <host>[/<porta>]:<caminho> --log "
                     "<host>[/<porta>]:<caminho>");
        return configuracao;
    } catch (const std::exception& e) {
        std::string motivo = e.what();
        // rfind from position 0 asks whether the message starts with the file's name. For a file
        // /x/k, "linha 3" becomes "/x/k: linha 3", while "/x/k: linha 3" stays as it is, so the
        // name appears once.
        if (motivo.rfind(r.arquivo, 0) != 0)
            motivo = r.arquivo + ": " + motivo;
        ilegivel(r, "configurationUnreadable", "Falha ao carregar configuração: " + motivo,
                 "corrija o arquivo no ponto que a mensagem indica");
        return nullptr;
    }
}

void listarEntradas(const IKovraConfiguracao& configuracao, TResultadoVerificacao& r)
{
    std::size_t numero = 0;
    for (const auto& banco : configuracao.getBancos()) {
        TEntradaVerificada e;
        // Disabled entries are counted too. verificarEntradas counts the same way, and the two
        // must agree for a problem to point at the right entry.
        e.numero = ++numero;
        e.descricao = banco->getDescricao();
        e.ativa = banco->getUsaLog();
        e.origem = banco->getUrl();
        e.log = banco->getLog() ? banco->getLog()->getUrl() : std::string();
        r.entradas.push_back(std::move(e));
    }
}

// Runs on an entry's own thread. A checker that throws becomes one checkFailed problem, what
// earlier checkers found is kept, and the next ones still run.
std::vector<TProblemaVerificacao> verificarEntrada(const std::vector<TVerificadorEntrada>& verificadores,
                                                   const TContextoEntrada& contexto)
{
    std::vector<TProblemaVerificacao> problemas;
    for (const auto& verificador : verificadores) {
        try {
            for (auto& p : verificador(contexto)) {
                p.entrada = contexto.numero;
                problemas.push_back(std::move(p));
            }
        } catch (const std::exception& e) {
            TProblemaVerificacao p;
            p.entrada = contexto.numero;
            p.tipo = "checkFailed";
            p.mensagem = std::string("A verificação do banco falhou: ") + e.what();
            p.acao = "veja a mensagem";
            problemas.push_back(std::move(p));
        }
    }
    return problemas;
}

// Every enabled entry on a thread of its own; the problems are added in the entries' order. Then
// the sources are compared across entries, by the identities the checks found.
void verificarEntradas(const IKovraConfiguracao& configuracao, const std::vector<TVerificadorEntrada>& verificadores,
                       TResultadoVerificacao& r)
{
    // With no checkers nobody fills in the identities, so the comparison of sources is skipped as
    // well.
    if (verificadores.empty())
        return;
    // One deadline is shared by all entries, which is enough because they run in parallel: the
    // total wait does not grow with their number.
    const auto prazo = std::chrono::steady_clock::now() + TComandoVerificacao::PrazoEntrada;
    std::vector<TVerificacaoBancos::TOrigemVista> origens;
    std::vector<TContextoEntrada> contextos;
    std::size_t numero = 0;
    for (const auto& banco : configuracao.getBancos()) {
        ++numero;
        // The entry keeps its number in the whole list: with the second of three disabled, the
        // numbers here are 1 and 3.
        if (banco->getUsaLog())
            origens.push_back({numero, banco.get(), std::nullopt});
    }
    // Sized before any context points into it.
    contextos.reserve(origens.size());
    // origens has stopped growing, so the pointer to each identity stays valid, and each entry has
    // an identity of its own to fill without a lock.
    for (auto& origem : origens) {
        std::vector<std::string> tipos;
        for (const auto& p : r.problemas)
            if (p.entrada == origem.numero)
                tipos.push_back(p.tipo);
        // Braces evaluate from left to right, so tipos.empty() is read before tipos is moved away.
        // It tells the checkers whether the configuration stage found nothing against this entry.
        contextos.push_back(
            {configuracao, *origem.banco, origem.numero, tipos.empty(), std::move(tipos), prazo, &origem.identidade});
    }
    // Declared after the contexts on purpose: the threads hold references to them, and a future
    // from std::async waits in its destructor, so even an exception here cannot free a context
    // still in use.
    std::vector<std::future<std::vector<TProblemaVerificacao>>> resultados;
    for (const auto& contexto : contextos)
        resultados.push_back(
            std::async(std::launch::async, verificarEntrada, std::cref(verificadores), std::cref(contexto)));
    for (auto& resultado : resultados)
        for (auto& p : resultado.get())
            r.problemas.push_back(std::move(p));
    // Must follow the loop above: only after every get() are the identities complete.
    for (auto& p : TVerificacaoBancos::origensRepetidas(origens, r.problemas))
        r.problemas.push_back(std::move(p));
}

bool ehJson(const std::string& argumento)
{
    std::string palavra = argumento;
    // "--JSON" loses both dashes and is then folded to "json". Only ASCII letters are folded, so
    // the locale has no say.
    while (!palavra.empty() && (palavra.front() == '-' || palavra.front() == '/'))
        palavra.erase(0, 1);
    for (char& c : palavra)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return palavra == "json";
}

} // namespace

std::vector<TVerificadorEntrada> TComandoVerificacao::verificadoresPadrao()
{
    return {TVerificacaoBancos::verificar};
}

TResultadoVerificacao TComandoVerificacao::verificar(const std::vector<TVerificadorEntrada>& verificadores)
{
    TDefaultPassword::loadForCommand(arquivoCredencial());
    TResultadoVerificacao r;
    r.arquivo = TKovraConfiguracaoDao::getFileName();
    const auto contaServico = TUsuarioServico::conta();
    // Without the service's account the check falls back to whoever runs the command, and the note
    // tells the reader whose access was tested.
    const auto usuario = contaServico ? *contaServico : platform::TUserAccount::current();
    r.usuario = usuario.name;
    if (!contaServico)
        r.notas.push_back("o usuário do serviço, " + TUsuarioServico::nome() +
                          ", não existe (o serviço não foi instalado com -INSTALL): o acesso aos arquivos foi "
                          "verificado para " +
                          usuario.name + ", que rodaria o serviço à mão");

    const auto configuracao = carregar(r);
    if (!configuracao)
        return r;
    listarEntradas(*configuracao, r);
    for (const auto& p : TVerificacaoConfiguracao::verificar(*configuracao))
        r.problemas.push_back(deConfiguracao(p));
    // Before any thread starts: these may fork.
    TVerificacaoArquivos::verificar(r.arquivo, configuracao->getCaminhoLog(), usuario, contaServico.has_value(), r);
    verificarEntradas(*configuracao, verificadores, r);
    // Read entry by entry: the configuration's own first, then each entry's, each in the order found.
    std::stable_sort(
        r.problemas.begin(), r.problemas.end(),
        [](const TProblemaVerificacao& a, const TProblemaVerificacao& b) { return a.entrada < b.entrada; });
    return r;
}

int TComandoVerificacao::executar(const std::vector<std::string>& argumentos, std::FILE* saida, std::FILE* erros)
{
    return executar(argumentos, saida, erros, verificadoresPadrao());
}

int TComandoVerificacao::executar(const std::vector<std::string>& argumentos, std::FILE* saida, std::FILE* erros,
                                  const std::vector<TVerificadorEntrada>& verificadores)
{
    bool json = false;
    for (const auto& argumento : argumentos) {
        // Arguments are judged before any check starts, so an unknown one costs no connection and
        // leaves saida empty. Repeating -json is harmless.
        if (!ehJson(argumento)) {
            std::fprintf(erros, "Opção desconhecida: %s\nUso: KovraLogTransferService -check [-json]\n",
                         argumento.c_str());
            return 2;
        }
        json = true;
    }
    const TResultadoVerificacao resultado = verificar(verificadores);
    const std::string texto = json ? resultado.json() : resultado.texto();
    std::fputs(texto.c_str(), saida);
    std::fflush(saida);
    return resultado.codigo();
}

} // namespace kovra
