/*
 * Turns what is known of the databases' workers into its reports: a summary line in Portuguese, a
 * compact JSON message, a monitoring plugin's verdict, a table and a JSON document. envio writes
 * the message and lerEnvio reads it back, so the keys that banco writes and lerBanco expects must
 * change together. The instance read can then go through avaliar, whose verdict texto and json
 * present; three other verdicts need no instance. One table of states supplies their names, their
 * order and whether they are a problem. No state is kept between calls.
 */
#include "TRelatorioStatus.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <stdexcept>

namespace kovra {

namespace {

using TJson = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

struct TNomeEstado {
    TEstadoProcesso estado;
    // Also the name on the wire: envio writes it and lerEnvio finds the state by it. It must be
    // unique in the table, and renaming it makes the message unreadable to a program built with
    // the old name.
    const char* nome;              // in reports for people and monitors
    // Not only text: any value but null raises the verdict of avaliar to at least WARNING.
    const char* problema;          // on the first line of a warning; null when it is no problem
    const char* contado = nullptr; // after "2 of 3 databases"; null when it is the name
};

// In the order the first line counts them: the usual states first.
const TNomeEstado Estados[] = {
    {TEstadoProcesso::Ocioso, "idle", nullptr},
    {TEstadoProcesso::Transferindo, "transferring", nullptr},
    {TEstadoProcesso::Conectando, "connecting", nullptr},
    {TEstadoProcesso::Parando, "stopping", nullptr},
    {TEstadoProcesso::Reconectando, "reconnecting", "reconnecting"},
    {TEstadoProcesso::Falhou, "failed", "last run failed"},
    {TEstadoProcesso::Manutencao, "maintenance", "database in maintenance", "in maintenance"},
    {TEstadoProcesso::Bloqueado, "blocked", "blocked by its configuration"},
};

// The reference is to the constant table and stays valid. A state without a row throws, so a new
// enumerator needs its row in Estados.
const TNomeEstado& estadoPorNome(TEstadoProcesso estado)
{
    for (const auto& e : Estados)
        if (e.estado == estado)
            return e;
    throw std::logic_error("unknown worker state");
}

// The inverse of nomeEstado, exact in letter case. An unknown name is bad input, not a programming
// error, hence a runtime_error, which lerEnvio catches and reports as a malformed message.
TEstadoProcesso estadoDoNome(const std::string& nome)
{
    for (const auto& e : Estados)
        if (nome == e.nome)
            return e.estado;
    throw std::runtime_error("unknown state \"" + nome + "\"");
}

bool ativo(const TSituacaoProcesso& s)
{
    return s.estado == TEstadoProcesso::Ocioso || s.estado == TEstadoProcesso::Transferindo;
}

bool problema(const TSituacaoProcesso& s)
{
    return estadoPorNome(s.estado).problema != nullptr;
}

// The clock's epoch, which a default time point holds, stands for "no success yet".
bool nunca(Clock::time_point t)
{
    return t == Clock::time_point{};
}

// localtime_r fills the caller's own structure, so threads that format times at once do not
// overwrite each other's result.
std::tm local(Clock::time_point t)
{
    std::time_t seconds = Clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    return tm;
}

std::string formatar(Clock::time_point t, const char* formato)
{
    std::tm tm = local(t);
    char texto[64];
    // strftime returns the length written, or 0 when the result does not fit; the string is then
    // empty and the buffer's contents are not read.
    return std::string(texto, std::strftime(texto, sizeof texto, formato, &tm));
}

// 12345 -> "12.345", as Brazilian Portuguese writes it.
std::string milhares(std::uint64_t n)
{
    std::string digitos = std::to_string(n);
    std::string texto;
    for (size_t i = 0; i < digitos.size(); ++i) {
        // A point goes where the digits left are a multiple of three: in 12345, at i = 2, three
        // are left. The test i > 0 keeps 123 from becoming ".123".
        if (i > 0 && (digitos.size() - i) % 3 == 0)
            texto += '.';
        texto += digitos[i];
    }
    return texto;
}

// One line for a terminal or a monitor: control characters (line breaks in a server's error
// text) become spaces.
std::string umaLinha(const std::string& texto)
{
    std::string linha = texto;
    // Each byte is replaced by one space, so the length stays. The cast matters where char is
    // signed: the bytes of "ç" would be negative, compare below 0x20 and be lost.
    for (char& c : linha)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return linha;
}

// Before "|" a plugin's output is text, after it performance data: a description must not
// start the data early, nor end a quoted label ("'") or its value ("=") there.
std::string textoDePlugin(const std::string& texto)
{
    std::string linha = umaLinha(texto);
    // "Filial|2" becomes "Filial/2".
    std::replace(linha.begin(), linha.end(), '|', '/');
    return linha;
}

// The quotes allow spaces in a description: "Loja d'Oeste" with medida "lag" gives 'Loja
// d_Oeste_lag'. The name is expected to come from nomesUnicos, so that each database has its own
// label.
std::string rotulo(const std::string& nomeUnico, const char* medida)
{
    std::string nome = textoDePlugin(nomeUnico);
    std::replace(nome.begin(), nome.end(), '\'', '_');
    std::replace(nome.begin(), nome.end(), '=', '_');
    return "'" + nome + "_" + medida + "'";
}

// "São" has four bytes and three columns; padding by bytes would shift the columns after it in the
// table.
size_t largura(const std::string& texto)
{
    // Characters, not bytes: descriptions are UTF-8 and often Portuguese.
    return static_cast<size_t>(std::count_if(texto.begin(), texto.end(),
                                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// "?" when unknown, "~120" for an estimate, "120" for an exact count.
std::string pendentes(const TSituacaoProcesso& s)
{
    if (s.pendentes < 0)
        return "?";
    return (s.pendentesEstimado ? "~" : "") + std::to_string(s.pendentes);
}

std::string atraso(const TSituacaoProcesso& s)
{
    return s.atraso < 0 ? "?" : std::to_string(s.atraso) + "s";
}

// In JSON an unknown figure is null, not -1, so that a reader does not calculate with it; lerBanco
// turns null back into -1.
TJson numeroOuNulo(std::int64_t valor)
{
    return valor < 0 ? TJson(nullptr) : TJson(valor);
}

// "2 of 3 databases idle, 1 transferring": every state that some database is in.
std::string contagem(const std::vector<TSituacaoProcesso>& bancos)
{
    std::string texto;
    for (const auto& e : Estados) {
        const auto n = std::count_if(bancos.begin(), bancos.end(),
                                     [&](const TSituacaoProcesso& s) { return s.estado == e.estado; });
        if (n == 0)
            continue;
        const char* nome = e.contado ? e.contado : e.nome;
        // The first state found carries the total and later ones only their count: one idle and
        // one in maintenance give "1 of 2 databases idle, 1 in maintenance". No databases give an
        // empty text, which avaliar replaces with its own.
        if (texto.empty())
            texto = std::to_string(n) + " of " + std::to_string(bancos.size()) + " databases " + nome;
        else
            texto += ", " + std::to_string(n) + " " + nome;
    }
    return texto;
}

// The lag's verdict for one database: 0 within the thresholds (or unknown), 1 or 2 above them.
int nivelAtraso(const TSituacaoProcesso& s, const TLimites& limites)
{
    // The critical limit is tested first, as a lag above it is usually above the warning too. Both
    // comparisons are strict: with 300 and 3600, a lag of 300 gives 0, 301 gives 1 and 3601 gives
    // 2. An unknown lag, -1, is above neither.
    if (s.atraso > limites.critico)
        return 2;
    return s.atraso > limites.aviso ? 1 : 0;
}

// Used for the message of envio and for the document of json, so a key added here appears in both.
TJson banco(const TSituacaoProcesso& s)
{
    TJson j;
    j["description"] = s.descricao;
    j["state"] = TRelatorioStatus::nomeEstado(s.estado);
    // Both keys are present in either case, null without a success. The formatted time is for
    // people; lerBanco reads only the epoch.
    if (nunca(s.ultimoSucesso)) {
        j["lastSuccess"] = nullptr;
        j["lastSuccessEpoch"] = nullptr;
    } else {
        j["lastSuccess"] = formatar(s.ultimoSucesso, "%Y-%m-%dT%H:%M:%S%z");
        j["lastSuccessEpoch"] = static_cast<std::int64_t>(Clock::to_time_t(s.ultimoSucesso));
    }
    j["headersCopied"] = s.cabecalhosCopiados;
    j["fieldsCopied"] = s.camposCopiados;
    j["waiting"] = s.pendentes < 0 ? TJson(nullptr) : TJson(s.pendentes);
    j["waitingEstimated"] = s.pendentesEstimado;
    j["consecutiveFailures"] = s.falhasConsecutivas;
    j["lastError"] = s.ultimoErro;
    j["lag"] = numeroOuNulo(s.atraso);
    return j;
}

// at throws for a missing key and get for a wrong type, both as exceptions that lerEnvio catches.
// Keys it does not know are ignored, so a message with additional ones can still be read.
TSituacaoProcesso lerBanco(const TJson& j)
{
    TSituacaoProcesso s;
    s.descricao = j.at("description").get<std::string>();
    s.estado = estadoDoNome(j.at("state").get<std::string>());
    // Taking the epoch avoids parsing a local time and its offset. A null leaves the default time
    // point, which nunca recognises.
    if (!j.at("lastSuccessEpoch").is_null())
        s.ultimoSucesso = Clock::from_time_t(static_cast<std::time_t>(j.at("lastSuccessEpoch").get<std::int64_t>()));
    s.cabecalhosCopiados = j.at("headersCopied").get<std::uint64_t>();
    s.camposCopiados = j.at("fieldsCopied").get<std::uint64_t>();
    s.pendentes = j.at("waiting").is_null() ? -1 : j.at("waiting").get<std::int64_t>();
    s.pendentesEstimado = j.at("waitingEstimated").get<bool>();
    s.falhasConsecutivas = j.at("consecutiveFailures").get<std::uint32_t>();
    s.ultimoErro = j.at("lastError").get<std::string>();
    // An instance started from an older build of the program does not send it: unknown.
    s.atraso = !j.contains("lag") || j.at("lag").is_null() ? -1 : j.at("lag").get<std::int64_t>();
    return s;
}

// Indexed by the exit code, so the order is part of the contract: 0 OK, 1 WARNING, 2 CRITICAL, 3
// UNKNOWN.
const char* const NomesVeredito[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// codigo must be from 0 to 3, as it is used as an index unchecked. Code 2 with "service not
// running" gives "KOVRA CRITICAL - service not running".
TVeredito veredito(int codigo, const std::string& texto)
{
    return {codigo, std::string("KOVRA ") + NomesVeredito[codigo] + " - " + texto};
}

std::string dump(const TJson& j, int indent)
{
    // Text from a server or a hand-edited file may not be valid UTF-8: replaced, never fatal.
    return j.dump(indent, ' ', false, TJson::error_handler_t::replace);
}

} // namespace

// For example "3 bancos: 2 ativos, 1 com falha; 12.345 linhas copiadas; último sucesso 14:03:20".
// agora only decides whether the last success is shown with its date.
std::string TRelatorioStatus::resumo(const std::vector<TSituacaoProcesso>& bancos, Clock::time_point agora)
{
    size_t ativos = 0, conectando = 0, parando = 0, reconectando = 0, falhas = 0;
    std::uint64_t linhas = 0;
    Clock::time_point ultimo{};
    for (const auto& s : bancos) {
        // The comparisons add as 0 or 1, so one pass gives all the counts.
        ativos += ativo(s);
        conectando += s.estado == TEstadoProcesso::Conectando;
        parando += s.estado == TEstadoProcesso::Parando;
        reconectando += s.estado == TEstadoProcesso::Reconectando;
        falhas += s.estado == TEstadoProcesso::Falhou;
        linhas += s.cabecalhosCopiados + s.camposCopiados;
        // A database without a success holds the epoch and loses to any later time; ultimo stays
        // at the epoch only if none has succeeded.
        ultimo = std::max(ultimo, s.ultimoSucesso);
    }
    std::string texto = std::to_string(bancos.size()) + (bancos.size() == 1 ? " banco: " : " bancos: ");
    texto += std::to_string(ativos) + (ativos == 1 ? " ativo" : " ativos");
    if (conectando)
        texto += ", " + std::to_string(conectando) + " conectando";
    if (parando)
        texto += ", " + std::to_string(parando) + " parando";
    if (reconectando)
        texto += ", " + std::to_string(reconectando) + " reconectando";
    if (falhas)
        texto += ", " + std::to_string(falhas) + " com falha";
    texto += "; " + milhares(linhas) + (linhas == 1 ? " linha copiada" : " linhas copiadas");
    if (nunca(ultimo))
        texto += "; nenhum sucesso ainda";
    else {
        const std::tm a = local(agora), u = local(ultimo);
        // The calendar day in local time counts, not the hours between: at 00:10, a success at
        // 23:50 is shown with its date.
        const bool hoje = a.tm_year == u.tm_year && a.tm_yday == u.tm_yday;
        texto += "; último sucesso " + formatar(ultimo, hoje ? "%H:%M:%S" : "%d/%m/%Y %H:%M:%S");
    }
    return texto;
}

std::string TRelatorioStatus::envio(const TStatusInstancia& instancia)
{
    TJson j;
    j["service"] = {{"state", instancia.estadoServico}, {"pid", instancia.pid}, {"program", instancia.programa}};
    j["databases"] = TJson::array();
    for (const auto& s : instancia.bancos)
        j["databases"].push_back(banco(s));
    // A negative indent gives a single line without a break at its end; line breaks within the
    // texts are escaped by JSON.
    return dump(j, -1);
}

// Either the whole message is read or a runtime_error is thrown; no partly filled instance is
// returned.
TStatusInstancia TRelatorioStatus::lerEnvio(const std::string& texto)
{
    try {
        const TJson j = TJson::parse(texto);
        TStatusInstancia instancia;
        const TJson& servico = j.at("service");
        instancia.estadoServico = servico.at("state").get<std::string>();
        instancia.pid = servico.at("pid").get<long>();
        instancia.programa = servico.at("program").get<std::string>();
        // Needed because the loop below would also run over an object's values, and would take
        // null for an empty list.
        if (!j.at("databases").is_array())
            throw std::runtime_error("\"databases\" is not a list");
        for (const auto& b : j.at("databases"))
            instancia.bancos.push_back(lerBanco(b));
        return instancia;
    } catch (const TJson::exception& e) {
        // The library's exceptions do not derive from runtime_error, so each kind has its own
        // handler; both give the message the same beginning.
        throw std::runtime_error(std::string("malformed status report: ") + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("malformed status report: ") + e.what());
    }
}

// Builds the one line a monitor reads: counts and problems before "|", figures after it. The code
// only rises, through max, so the worst database decides. With limits of 300 and 3600, a failed
// database with a lag of 4000 first gives 1 and then 2, and both remarks stay in the text.
TVeredito TRelatorioStatus::avaliar(const TStatusInstancia& instancia, const TLimites& limites)
{
    const auto& bancos = instancia.bancos;
    // Nothing to watch is a mistake worth a look, not a healthy service.
    int codigo = bancos.empty() ? 1 : 0;
    std::string texto = bancos.empty() ? "no database enabled" : contagem(bancos);
    for (const auto& s : bancos) {
        if (problema(s)) {
            codigo = std::max(codigo, 1);
            texto += "; " + textoDePlugin(s.descricao) + ": " + estadoPorNome(s.estado).problema;
        }
        if (const int nivel = nivelAtraso(s, limites)) {
            codigo = std::max(codigo, nivel);
            texto += "; " + textoDePlugin(s.descricao) + ": lag " + atraso(s) +
                     (nivel == 2 ? " (critical over " + std::to_string(limites.critico) + "s)"
                                 : " (warning over " + std::to_string(limites.aviso) + "s)");
        }
    }
    // Any state but csRunning is named in the text without changing the code.
    if (instancia.estadoServico != "csRunning")
        texto += "; service " + textoDePlugin(instancia.estadoServico);
    // Warning and critical limits follow the lag's value, so a monitor can draw them:
    // 'Matriz_lag'=12s;300;3600. The other two figures have no limits and leave those places
    // empty.
    const std::string limitesDoAtraso = ";" + std::to_string(limites.aviso) + ";" + std::to_string(limites.critico);
    const auto nomes = nomesUnicos(bancos);
    std::string dados;
    // Three figures for each database: 'Matriz_waiting'=5;;; 'Matriz_copied'=40c;;; and the lag.
    // An unknown value is written as "U", which keeps the figure in the list; the "c" marks a
    // running count.
    for (size_t i = 0; i < bancos.size(); ++i) {
        const auto& s = bancos[i];
        dados +=
            " " + rotulo(nomes[i], "waiting") + "=" + (s.pendentes < 0 ? "U" : std::to_string(s.pendentes)) + ";;;";
        dados +=
            " " + rotulo(nomes[i], "copied") + "=" + std::to_string(s.cabecalhosCopiados + s.camposCopiados) + "c;;;";
        dados += " " + rotulo(nomes[i], "lag") + "=" + (s.atraso < 0 ? "U" : std::to_string(s.atraso) + "s") +
                 limitesDoAtraso;
    }
    // Without databases there is no "|", as nothing would follow it.
    if (!dados.empty())
        texto += " |" + dados;
    return veredito(codigo, texto);
}

const char* TRelatorioStatus::nomeEstado(TEstadoProcesso estado)
{
    return estadoPorNome(estado).nome;
}

// In the order of the table, so a state added there reaches callers that list all states.
std::vector<TEstadoProcesso> TRelatorioStatus::estados()
{
    std::vector<TEstadoProcesso> todos;
    for (const auto& e : Estados)
        todos.push_back(e.estado);
    return todos;
}

// One name for each database, in the same order, so callers pair them by index. The first to use a
// description keeps it. Generated names are checked as well: "Loja", "Loja", "Loja#2" become
// "Loja", "Loja#2", "Loja#2#2". Reordering the databases can therefore change which one gets a
// suffix.
std::vector<std::string> TRelatorioStatus::nomesUnicos(const std::vector<TSituacaoProcesso>& bancos)
{
    std::vector<std::string> nomes;
    std::set<std::string> usados;
    for (const auto& s : bancos) {
        std::string nome = s.descricao;
        for (int n = 2; usados.count(nome); ++n)
            nome = s.descricao + "#" + std::to_string(n);
        usados.insert(nome);
        nomes.push_back(nome);
    }
    return nomes;
}

// A service that does not run is CRITICAL, unlike one whose status cannot be read, which is
// UNKNOWN.
TVeredito TRelatorioStatus::naoRodando()
{
    return veredito(2, "service not running");
}

// The reason may quote an error with line breaks or "|", so it is cleaned before it goes into the
// plugin's line.
TVeredito TRelatorioStatus::ilegivel(const std::string& motivo)
{
    return veredito(3, "status could not be read: " + textoDePlugin(motivo));
}

TVeredito TRelatorioStatus::opcaoInvalida(const std::string& motivo)
{
    return veredito(3, textoDePlugin(motivo));
}

// The verdict's line comes first and unchanged, so a monitor that reads only that line gets the
// same with or without the table.
std::string TRelatorioStatus::texto(const TVeredito& veredito, const TStatusInstancia* instancia)
{
    std::string saida = veredito.primeiraLinha + "\n";
    if (!instancia || instancia->bancos.empty())
        return saida;

    // The heading is a row like the others and so takes part in the widths. It also fixes the
    // number of columns, so each row added below needs exactly as many cells, in the same order.
    std::vector<std::vector<std::string>> linhas = {
        {"DATABASE", "STATE", "LAST SUCCESS", "HEADERS", "FIELDS", "WAITING", "LAG", "FAILURES", "LAST ERROR"}};
    for (const auto& s : instancia->bancos)
        linhas.push_back({umaLinha(s.descricao), TRelatorioStatus::nomeEstado(s.estado),
                          nunca(s.ultimoSucesso) ? "never" : formatar(s.ultimoSucesso, "%Y-%m-%d %H:%M:%S"),
                          std::to_string(s.cabecalhosCopiados), std::to_string(s.camposCopiados), pendentes(s),
                          atraso(s), std::to_string(s.falhasConsecutivas), umaLinha(s.ultimoErro)});
    const size_t colunas = linhas.front().size();
    std::vector<size_t> larguras(colunas, 0);
    for (const auto& linha : linhas)
        for (size_t c = 0; c < colunas; ++c)
            larguras[c] = std::max(larguras[c], largura(linha[c]));
    // Counts right-aligned, text left-aligned; the last column is not padded.
    auto numerica = [](size_t c) { return c >= 3 && c <= 7; };
    for (const auto& linha : linhas) {
        std::string texto;
        for (size_t c = 0; c < colunas; ++c) {
            // Cannot go below zero, since the column's width is the largest of its cells.
            const std::string espaco(larguras[c] - largura(linha[c]), ' ');
            if (c > 0)
                texto += "  ";
            // Columns 3 to 7, HEADERS to FAILURES, get their spaces in front. A new column before
            // them or among them moves these indexes.
            texto += numerica(c) ? espaco + linha[c] : linha[c] + (c + 1 < colunas ? espaco : "");
        }
        // An empty last error would leave the two spaces of the separator at the end of the line.
        while (!texto.empty() && texto.back() == ' ')
            texto.pop_back();
        saida += texto + "\n";
    }
    return saida;
}

// The keys are the same with and without an instance: service is then null and databases an empty
// list, so a reader need not test whether they exist.
std::string TRelatorioStatus::json(const TVeredito& veredito, const TStatusInstancia* instancia,
                                   const TLimites& limites)
{
    TJson j;
    // The word, the code and the line all come from one verdict and so agree with what texto
    // prints; codigo must be from 0 to 3 here as well.
    j["status"] = NomesVeredito[veredito.codigo];
    j["exitCode"] = veredito.codigo;
    j["output"] = veredito.primeiraLinha;
    j["thresholds"] = {{"lagWarning", limites.aviso}, {"lagCritical", limites.critico}};
    if (instancia) {
        j["service"] = {{"state", instancia->estadoServico}, {"pid", instancia->pid}, {"program", instancia->programa}};
        j["databases"] = TJson::array();
        for (const auto& s : instancia->bancos)
            j["databases"].push_back(banco(s));
    } else {
        j["service"] = nullptr;
        j["databases"] = TJson::array();
    }
    return dump(j, 2) + "\n";
}

} // namespace kovra
