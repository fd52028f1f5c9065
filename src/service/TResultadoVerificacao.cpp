/*
 * Turns the findings of a check into an exit status and two printed forms, a text for people and a
 * JSON document for scripts. Problems are tied to entries by number: one belongs to an entry when
 * its entrada equals the entry's numero, and one with 0 counts toward the exit status but toward
 * no entry's verdict. Nothing is cached. Each call counts again over the public vectors, so the
 * status and the two forms agree only while the vectors stay unchanged between the calls.
 */
#include "TResultadoVerificacao.h"

#include "log/untLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kovra {

namespace {

using TJson = nlohmann::ordered_json;

// Indexed by codigo(), so the order must follow its values 0, 1 and 2; a new code needs a new name
// here, or json() would read past the end.
const char* const NomesCodigo[] = {"ready", "problems", "unreadable"};

// Zero takes the plural form, as in "0 problemas".
std::string plural(std::size_t n, const std::string& um, const std::string& varios)
{
    return std::to_string(n) + " " + (n == 1 ? um : varios);
}

// Texts of the file may hold line breaks: each printed line stays one line, as in the log.
std::string linha(const std::string& texto)
{
    return TLogFile::umaLinha(texto);
}

// The number comes first because two entries may share a description.
std::string nomeDa(const TEntradaVerificada& e)
{
    return "nº " + std::to_string(e.numero) + " \"" + linha(e.descricao) + "\"";
}

} // namespace

int TResultadoVerificacao::codigo() const
{
    // Tested before the problems: an unreadable configuration lists its reasons there and would
    // otherwise give 1.
    if (!legivel)
        return 2;
    return problemas.empty() ? 0 : 1;
}

std::size_t TResultadoVerificacao::problemasDa(std::size_t entrada) const
{
    // Scans the whole list on each call, since problems are kept in the order they were added and
    // not grouped by entry.
    return static_cast<std::size_t>(std::count_if(problemas.begin(), problemas.end(),
                                                  [&](const TProblemaVerificacao& p) { return p.entrada == entrada; }));
}

std::string TResultadoVerificacao::texto() const
{
    std::string t;
    if (!legivel) {
        t += "Configuração " + linha(arquivo) + ": não pôde ser lida\n";
    } else {
        const auto ativas = std::count_if(entradas.begin(), entradas.end(), [](const auto& e) { return e.ativa; });
        // Disabled entries stay out of both counts, but their problems stay in the total. With
        // three entries, one disabled and one active with two problems, the line reads "1 de 2
        // bancos ativos prontos; 2 problemas".
        const auto prontas = std::count_if(entradas.begin(), entradas.end(),
                                           [&](const auto& e) { return e.ativa && problemasDa(e.numero) == 0; });
        t += "Configuração " + linha(arquivo) + ": " + std::to_string(prontas) + " de " +
             plural(static_cast<std::size_t>(ativas), "banco ativo pronto", "bancos ativos prontos") + "; " +
             plural(problemas.size(), "problema", "problemas") + "\n";
    }
    for (const auto& e : entradas) {
        const std::size_t n = problemasDa(e.numero);
        std::string veredito = n > 0 ? plural(n, "problema", "problemas") : "pronto";
        // A disabled entry still shows its problems, as in "desativado, 2 problemas".
        if (!e.ativa)
            veredito = n > 0 ? "desativado, " + veredito : "desativado";
        t += "  " + nomeDa(e) + ": " + veredito + "\n";
    }
    for (const auto& p : problemas) {
        // Entry 0, or a number that no entry carries, finds nothing here, and the problem is
        // printed without a place.
        const auto entrada = std::find_if(entradas.begin(), entradas.end(),
                                          [&](const TEntradaVerificada& e) { return e.numero == p.entrada; });
        const std::string onde = entrada != entradas.end() ? " (" + nomeDa(*entrada) + ")" : "";
        t += "Problema" + onde + ": " + linha(p.mensagem) + ". O que fazer: " + linha(p.acao) + "\n";
    }
    for (const auto& nota : notas)
        t += "Nota: " + linha(nota) + "\n";
    return t;
}

std::string TResultadoVerificacao::json() const
{
    // The ordered type keeps the keys in the order they are inserted, so moving a line below moves
    // its key in the document.
    TJson j;
    j["status"] = NomesCodigo[codigo()];
    j["exit"] = codigo();
    j["file"] = arquivo;
    j["serviceUser"] = usuario;
    j["entries"] = TJson::array();
    for (const auto& e : entradas) {
        const std::size_t n = problemasDa(e.numero);
        j["entries"].push_back({{"number", e.numero},
                                {"description", e.descricao},
                                {"enabled", e.ativa},
                                {"source", e.origem},
                                {"log", e.log},
                                {"verdict", !e.ativa ? "disabled"
                                            : n > 0  ? "problems"
                                                     : "ready"},
                                {"problems", n}});
    }
    j["problems"] = TJson::array();
    for (const auto& p : problemas) {
        // Entry 0 is written as null, so that a script does not take it for an entry's number.
        TJson problema = {{"entry", p.entrada > 0 ? TJson(p.entrada) : TJson(nullptr)},
                          {"kind", p.tipo},
                          {"message", p.mensagem},
                          {"action", p.acao}};
        // A non-empty elemento marks a replaced value, and only then do these three keys exist. A
        // null "found" means there is no text to show, which differs from an empty text that was
        // found.
        if (!p.elemento.empty()) {
            problema["element"] = p.elemento;
            problema["found"] = p.encontrado ? TJson(*p.encontrado) : TJson(nullptr);
            problema["used"] = p.usado;
        }
        j["problems"].push_back(std::move(problema));
    }
    j["notes"] = notas;
    // Paths and texts of the file are shown as they are; bytes that are no UTF-8 become U+FFFD.
    return j.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n";
}

} // namespace kovra
