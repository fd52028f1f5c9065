/*
 * Connects to an entry's source database and then to its log database, and turns what would hinder
 * the transfer into problems, from a refused connection to a missing column. For each side
 * verificar() builds a TLado with that side's words and prefixes, so that the same helpers serve
 * both: conectar() opens the connection and inspecionar() runs the checks. The source goes first
 * because its identity is needed to see whether the log is the same database; both sides draw on
 * one deadline. origensRepetidas() opens no connection: it compares identities that must have been
 * read beforehand.
 */
#include "TVerificacaoBancos.h"

#include "configuration/TTextUtil.h"
#include "platform/firebird/EFIBConnectionLost.h"
#include "transfer/TColunasAuditoria.h"
#include "transfer/TConexoes.h"
#include "transfer/untProcessaLogTransfer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <string_view>

namespace kovra {

namespace {

// Where the package puts the scripts that create the audit objects.
const std::string PastaScripts = "/usr/share/kovra-log-transfer/sql";

// One of the entry's two databases, as the messages name it.
struct TLado {
    // A reference: the settings object must outlive the TLado.
    const IBanco& banco;
    std::string qual;     // "origem" or "log", as in "banco de origem"
    std::string tipo;     // the kinds' prefix: "source" or "log"
    std::string elemento; // the settings' prefix: "" or "log/"
    std::string script;   // what creates its audit objects
    std::string uso;      // what the transfer does with its tables: "lê", "grava"

    std::string nome() const { return "banco de " + qual + " " + banco.getUrl(); }
};

TProblemaVerificacao problema(const TLado& lado, const std::string& tipo, const std::string& mensagem,
                              const std::string& acao)
{
    // The kind is the side's prefix joined to tipo, so "source" and "Table" give "sourceTable".
    // entrada stays at 0.
    TProblemaVerificacao p;
    p.tipo = lado.tipo + tipo;
    p.mensagem = mensagem;
    p.acao = acao;
    return p;
}

// The server's text ends a sentence of ours: without its own closing full stop.
std::string semPonto(std::string texto)
{
    // Loops because endings come mixed: "refused.\n" loses the line break first and then the full
    // stop.
    while (!texto.empty() && (texto.back() == '.' || texto.back() == ' ' || texto.back() == '\n'))
        texto.pop_back();
    return texto;
}

std::string maiusculas(std::string texto)
{
    // Changes ASCII letters only, whatever the locale; the bytes of an accented letter in UTF-8
    // lie outside a to z and pass unchanged.
    for (char& c : texto)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return texto;
}

// What to do about a connection the server refused, by the client's error code.
std::string acaoDaConexao(const TLado& lado, const platform::EFIBError& e)
{
    const IBanco& b = lado.banco;
    const std::string el = lado.elemento;
    // A code with a cause of its own returns its own advice. Network errors leave the switch and
    // get the advice on host, port and firewall at the end.
    switch (e.ErrorCode()) {
    case isc_login:
        return "confira <" + el +
               "userName> e a senha (recrie a entrada com -config remove e -config add, que pede a " +
               "senha); o usuário precisa existir no servidor " + b.getHostName();
    case isc_io_error:
    case isc_bad_db_format:
        return "confira <" + el + "dataBase>: o caminho do arquivo no servidor " + b.getHostName() +
               ", ou um alias de databases.conf; o arquivo precisa existir e o usuário firebird, lê-lo e gravá-lo";
    case isc_shutdown:
    case isc_shutinprog:
        return "o administrador o desligou (gfix -shut): o serviço espera que volte; ao fim da manutenção, gfix "
               "-online";
    case isc_no_priv: return "dê ao usuário " + b.getUserName() + " acesso ao banco, ou corrija <" + el + "userName>";
    case isc_network_error: break;
    default:
        // A lost connection counts as a network problem whatever its code, so it too goes on to
        // the advice at the end.
        if (dynamic_cast<const platform::EFIBConnectionLost*>(&e) == nullptr) {
            // With code 0 there is no code to go by, and only the text can point at the character
            // set.
            if (e.ErrorCode() == 0 && std::string_view(e.what()).find("character set") != std::string_view::npos)
                return "corrija <" + el + "charset>: um conjunto de caracteres do Firebird, como UTF8 ou WIN1252";
            return "corrija a configuração da entrada ou o servidor conforme a mensagem";
        }
    }
    // 3050 is Firebird's default port, named when the settings give none.
    const std::string porta = b.getPort() > 0 ? std::to_string(b.getPort()) : "3050";
    return "verifique se o Firebird roda em " + b.getHostName() + " e aceita conexões na porta " + porta +
           " (systemctl status firebird3.0; RemoteServicePort e RemoteBindAddress em firebird.conf) e se nenhum " +
           "firewall a bloqueia; ou corrija <" + el + "hostName> e <" + el + "port>";
}

// Opens the connection as the workers set it up, within what is left of the entry's time.
bool conectar(TKovraDataBase& database, const TLado& lado, std::chrono::steady_clock::time_point prazo,
              std::vector<TProblemaVerificacao>& problemas)
{
    // Comes before the timeout is touched, because ConnectTimeout() is read below as these
    // settings leave it.
    TConexoes::configurar(database, lado.banco);
    const auto resta = std::chrono::duration_cast<std::chrono::seconds>(prazo - std::chrono::steady_clock::now());
    const std::string comoQuem = " como " + lado.banco.getUserName();
    // The cast dropped the fraction, so 1.9 seconds left count as 1 and 0.9 as 0. Stopping below 1
    // also keeps a zero or negative timeout from being set once the deadline has passed.
    if (resta.count() < 1) {
        problemas.push_back(problema(lado, "Connection",
                                     "Não houve tempo para conectar ao " + lado.nome() + comoQuem +
                                         ": a conexão ao outro banco da entrada esgotou o tempo",
                                     "resolva antes o problema do outro banco"));
        return false;
    }
    // The shorter limit holds: with 4 seconds left and a timeout of 10, the attempt gets 4.
    database.SetConnectTimeout(static_cast<int>(std::min<long long>(resta.count(), database.ConnectTimeout())));
    try {
        database.Open();
        return true;
    } catch (const platform::EFIBError& e) {
        problemas.push_back(problema(
            lado, "Connection", "Não foi possível conectar ao " + lado.nome() + comoQuem + ": " + semPonto(e.what()),
            acaoDaConexao(lado, e)));
        return false;
    }
}

// What keeps the worker off a database that answered: maintenance, and a role the server dropped.
void verificarAcesso(TKovraDataBase& database, const TLado& lado, std::vector<TProblemaVerificacao>& problemas)
{
    // Maintenance does not end the inspection: the role is still compared, and the callers go on
    // to the tables.
    const TModoBanco modo = TVistoriaBanco::modo(database);
    if (modo.emManutencao())
        problemas.push_back(problema(lado, "Maintenance",
                                     "O " + lado.nome() + " está em manutenção (" + modo.texto() +
                                         "): o serviço não transfere até que volte",
                                     "ao fim da manutenção, gfix -online (ou gfix -mode read_write) no banco"));

    // Firebird keeps unquoted names in upper case, so a role configured as kovra_app has to match
    // KOVRA_APP. NONE is the server's own word for no role, so configuring it asks for nothing.
    const std::string papel = maiusculas(TTextUtil::trimControl(lado.banco.getRole()));
    if (papel.empty() || papel == "NONE")
        return;
    // The role is read back from the open connection because connecting with a role the user was
    // not granted may succeed without it.
    const std::string atual = TVistoriaBanco::papelAtual(database);
    if (maiusculas(atual) != papel)
        problemas.push_back(problema(lado, "Role",
                                     "O " + lado.nome() + " não deu ao usuário " + lado.banco.getUserName() +
                                         " o papel " + papel + ": a conexão trabalha sem ele (" + atual + ")",
                                     "conceda-o (GRANT " + papel + " TO " + lado.banco.getUserName() +
                                         ") ou corrija <" + lado.elemento + "role>"));
}

// The table with the columns the transfer uses; false when the table is missing.
template <std::size_t N>
bool verificarTabela(TKovraDataBase& database, const TLado& lado, std::string_view tabela,
                     const std::array<std::string_view, N>& colunas, std::vector<TProblemaVerificacao>& problemas)
{
    const std::string nome(tabela);
    // A missing table ends the check here, or each of its columns would be reported missing as
    // well.
    if (!TVistoriaBanco::temTabela(database, tabela)) {
        problemas.push_back(problema(lado, "Table", "Falta a tabela " + nome + " no " + lado.nome(),
                                     "crie-a como em " + PastaScripts + "/audit-tables.sql (num banco sem nenhum " +
                                         "objeto de auditoria, rode " + PastaScripts + "/" + lado.script + ")"));
        return false;
    }
    const auto ausentes = TVistoriaBanco::colunasAusentes(database, tabela, std::span<const std::string_view>(colunas));
    if (ausentes.empty())
        return true;
    // The missing columns go into one problem, joined as "A, B", since one ALTER TABLE can add
    // them together.
    std::string lista;
    for (const auto& coluna : ausentes)
        lista += (lista.empty() ? "" : ", ") + coluna;
    problemas.push_back(problema(lado, "Columns",
                                 "Faltam na tabela " + nome + " do " + lado.nome() +
                                     " as colunas que a transferência " + lado.uso + ": " + lista,
                                 "acrescente-as (ALTER TABLE " + nome + " ADD ...) com os tipos de " + PastaScripts +
                                     "/audit-tables.sql"));
    // True even with columns missing: the result tells only that the table exists, which is what
    // the trigger and key checks of the callers depend on.
    return true;
}

// The trigger is reported only on the definite answer NaoPosta and with at least one of the tables
// present. The procedure does not depend on the tables, so it is looked for in any case.
void verificarOrigem(TKovraDataBase& database, const TLado& lado, std::vector<TProblemaVerificacao>& problemas)
{
    verificarAcesso(database, lado, problemas);
    // Both calls are made before the condition that uses them: written inside it, the || would
    // skip the second table, and its problems, once the first was found.
    const bool cabecalhos = verificarTabela(database, lado, "KOVRA_LOG", TColunasAuditoria::Cabecalho, problemas);
    const bool campos = verificarTabela(database, lado, "KOVRA_LOG_CAMPOS", TColunasAuditoria::Campo, problemas);
    // Without the tables, a trigger on them is not the point.
    if ((cabecalhos || campos) && TVistoriaBanco::gatilhoDoEvento(database) == TGatilhoEvento::NaoPosta)
        problemas.push_back(
            problema(lado, "Trigger", TProcessaLogTransfer::avisoSemGatilho(lado.banco.getUrl()),
                     "crie um gatilho AFTER INSERT de KOVRA_LOG que poste o evento, como KOVRA_LOG_AI " +
                         std::string("em ") + PastaScripts + "/operational.sql"));
    if (!TVistoriaBanco::temProcedimento(database, "REGISTRAR_USUARIO"))
        problemas.push_back(problema(lado, "Procedure",
                                     "Falta o procedimento REGISTRAR_USUARIO no " + lado.nome() +
                                         ", que o serviço executa ao conectar: nenhuma transferência começa sem ele",
                                     "crie-o como em " + PastaScripts + "/operational.sql"));
}

// Asks for neither the trigger nor the procedure, which matter at the source alone. What the log
// needs besides its tables is a key on ID, which stops a header from being copied twice.
void verificarLog(TKovraDataBase& database, const TLado& lado, std::vector<TProblemaVerificacao>& problemas)
{
    verificarAcesso(database, lado, problemas);
    const bool cabecalhos = verificarTabela(database, lado, "KOVRA_LOG", TColunasAuditoria::Cabecalho, problemas);
    // The result is dropped because the key check that follows concerns KOVRA_LOG alone.
    verificarTabela(database, lado, "KOVRA_LOG_CAMPOS", TColunasAuditoria::Campo, problemas);
    // Asked only when the table exists, so that a missing table is not reported as a missing key
    // too.
    if (cabecalhos && !TVistoriaBanco::temChaveEmId(database))
        problemas.push_back(problema(lado, "Key",
                                     "A tabela KOVRA_LOG do " + lado.nome() +
                                         " não tem chave primária nem única em ID: nada impede que um cabeçalho seja "
                                         "copiado duas vezes",
                                     "ALTER TABLE KOVRA_LOG ADD CONSTRAINT PK_KOVRA_LOG PRIMARY KEY (ID), depois de "
                                     "apagar os IDs repetidos"));
}

// Runs one side's inspection; an error of the server midway is one more problem, and what was
// found before it stays.
template <typename Passo> void inspecionar(const TLado& lado, std::vector<TProblemaVerificacao>& problemas, Passo passo)
{
    // passo adds to the same vector, so nothing has to be carried over when it throws. Only the
    // database library's errors become a problem; other exceptions go on to the caller.
    try {
        passo();
    } catch (const platform::EFIBError& e) {
        problemas.push_back(problema(lado, "Inspection",
                                     "O " + lado.nome() + " falhou enquanto era examinado: " + semPonto(e.what()),
                                     "repita a verificação; se a falha voltar, veja a mensagem"));
    }
}

bool tem(const std::vector<std::string>& tipos, std::string_view tipo)
{
    return std::find(tipos.begin(), tipos.end(), tipo) != tipos.end();
}

} // namespace

std::vector<TProblemaVerificacao> TVerificacaoBancos::verificar(const TContextoEntrada& contexto)
{
    std::vector<TProblemaVerificacao> problemas;
    const IKovraBanco& banco = contexto.banco;
    // An entry without a database to reach has already been named by the configuration check.
    if (TTextUtil::isBlank(banco.getDataBase()))
        return problemas;

    const TLado origem{banco, "origem", "source", "", "operational.sql", "lê"};
    TKovraDataBase database;
    // Stays empty when the source could not be reached or failed before telling its identity. The
    // log is then examined without the comparison.
    std::optional<TIdentidadeBanco> identidade;
    if (conectar(database, origem, contexto.prazo, problemas))
        inspecionar(origem, problemas, [&] {
            identidade = TVistoriaBanco::identidade(database);
            // Handed over before the longer inspection starts, so that a server error halfway
            // through it does not lose the identity. The pointer may be null.
            if (contexto.identidadeOrigem)
                *contexto.identidadeOrigem = identidade;
            verificarOrigem(database, origem, problemas);
        });
    // Ends the source's connection before the log's is opened, so an entry holds one at a time.
    // Also reached when conectar() failed, since trouble at the source does not excuse the log
    // from its check.
    database.Close();

    // Held in a variable because destino keeps a reference to the object behind it. An entry
    // without a log database is checked on its source alone.
    const auto log = banco.getLog();
    if (!log || TTextUtil::isBlank(log->getDataBase()))
        return problemas;
    const TLado destino{*log, "log", "log", "log/", "log.sql", "grava"};
    TKovraDataBase databaseLog;
    if (conectar(databaseLog, destino, contexto.prazo, problemas))
        inspecionar(destino, problemas, [&] {
            if (identidade) {
                const TIdentidadeBanco identidadeLog = TVistoriaBanco::identidade(databaseLog);
                // Compares what the two connections report and not the settings, so an alias or a
                // second host name that leads to the same database is noticed.
                if (TVistoriaBanco::mesmoBanco(*identidade, identidadeLog)) {
                    // The configuration check names it when the settings alone show it.
                    if (!tem(contexto.tiposDaConfiguracao, "logDatabaseIsSource"))
                        problemas.push_back(
                            problema(destino, "DatabaseIsSource",
                                     TConexoes::textoMesmoBanco(log->getUrl(), banco.getUrl(), identidadeLog),
                                     "aponte <log> para o banco de log desta entrada, que não pode ser o de origem"));
                    // Leaves only the lambda. The log's checks are skipped because they would
                    // describe the source's own tables.
                    return;
                }
            }
            verificarLog(databaseLog, destino, problemas);
        });
    return problemas;
}

// Gives a problem to each entry whose source already appeared earlier in the list. With entries 1,
// 2 and 3 on one database, 2 and 3 are reported, both against 1, so the order of origens decides
// which entry is named as the first.
std::vector<TProblemaVerificacao>
TVerificacaoBancos::origensRepetidas(const std::vector<TOrigemVista>& origens,
                                     const std::vector<TProblemaVerificacao>& jaAchados)
{
    std::vector<TProblemaVerificacao> problemas;
    for (std::size_t i = 0; i < origens.size(); ++i) {
        const TOrigemVista& esta = origens[i];
        // Without an identity there is nothing to compare, and the entry cannot serve as the first
        // for a later one either.
        if (!esta.identidade)
            continue;
        const bool jaDito = std::any_of(jaAchados.begin(), jaAchados.end(), [&](const TProblemaVerificacao& p) {
            return p.entrada == esta.numero && p.tipo == "repeatedSource";
        });
        // An entry already named with this kind is not named twice, but it stays in origens and
        // can still be the match for a later one.
        if (jaDito)
            continue;
        // The range stops before i, so an entry never matches itself and a pair is met once. Its
        // end is the position i, which is what the test below compares with to see that nothing
        // was found; for the first entry the range is empty.
        const auto primeira = std::find_if(
            origens.begin(), origens.begin() + static_cast<std::ptrdiff_t>(i), [&](const TOrigemVista& outra) {
                return outra.identidade && TVistoriaBanco::mesmoBanco(*outra.identidade, *esta.identidade);
            });
        if (primeira == origens.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        // Both pointers are followed without a test, so each origin that has an identity must also
        // have its banco set.
        const IKovraBanco& banco = *esta.banco;
        const IKovraBanco& outro = *primeira->banco;
        TProblemaVerificacao p;
        // The number is filled in here, unlike in the problems of verificar(), because this list
        // covers several entries.
        p.entrada = esta.numero;
        p.tipo = "repeatedSource";
        p.mensagem = "Os bancos \"" + outro.getDescricao() + "\" (nº " + std::to_string(primeira->numero) + ") e \"" +
                     banco.getDescricao() + "\" (nº " + std::to_string(esta.numero) + ") têm a mesma origem (" +
                     outro.getUrl() + " e " + banco.getUrl() + ": " + TVistoriaBanco::descrever(*esta.identidade) +
                     "): só o primeiro a conectar transfere dela, o outro fica parado";
        p.acao = "remova ou desative uma das duas entradas (-config disable \"" + banco.getDescricao() + "\")";
        problemas.push_back(std::move(p));
    }
    return problemas;
}

} // namespace kovra
