/*
 * Writes a status verdict and the figures behind it as OpenMetrics text. The verdict's families
 * come first because they exist even when no instance answered; the service's own and then the
 * databases' follow only with an instance. Most figures of a database come from a table that pairs
 * a family's description with a function reading the value from TSituacaoProcesso. Families form
 * the outer loop and databases the inner one, since the format wants the samples of a family
 * together under its heading.
 */
#include "TMetricasStatus.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kovra {

namespace {

using Clock = std::chrono::system_clock;

struct TFamilia {
    // The family's name, for a counter without the _total that its samples carry.
    const char* nome;
    const char* tipo;
    const char* unidade; // null when it has none
    const char* ajuda;
};

// Gathers the text in the order of the calls and does not check it: familia comes first, then the
// samples of that family, and fim once at the end.
class TEscrita {
public:
    void familia(const TFamilia& f)
    {
        FTexto += std::string("# HELP ") + f.nome + " " + f.ajuda + "\n";
        FTexto += std::string("# TYPE ") + f.nome + " " + f.tipo + "\n";
        if (f.unidade)
            FTexto += std::string("# UNIT ") + f.nome + " " + f.unidade + "\n";
    }
    // rotulos is the finished text between the braces, its values already escaped. With
    // database="Matriz" and 12 the line ends in {database="Matriz"} 12; an empty rotulos leaves
    // the braces out.
    void amostra(const std::string& nome, const std::string& rotulos, std::int64_t valor)
    {
        FTexto += nome + (rotulos.empty() ? "" : "{" + rotulos + "}") + " " + std::to_string(valor) + "\n";
    }
    std::string fim() { return FTexto + "# EOF\n"; }

private:
    std::string FTexto;
};

// One value per database, by family; nullopt leaves that database's sample out.
using TValor = std::function<std::optional<std::int64_t>(const TSituacaoProcesso&)>;

struct TPorBanco {
    TFamilia familia;
    const char* amostra; // the sample's name: a counter's ends in _total
    TValor valor;
};

// A new figure for each database is one more row here; texto writes it without a change.
const TPorBanco PorBanco[] = {
    {{"kovra_lag_seconds", "gauge", "seconds",
      "Age of the header waiting longest at the source, by the source server's clock."},
     "kovra_lag_seconds",
     [](const TSituacaoProcesso& s) -> std::optional<std::int64_t> {
         // A negative lag means unknown. Leaving the sample out keeps a collector from storing -1
         // as if it were an age; a lag of 0 is a real value and is written.
         if (s.atraso < 0)
             return std::nullopt;
         return s.atraso;
     }},
    {{"kovra_waiting_headers", "gauge", nullptr,
      "Headers waiting at the source at the last check (an upper estimate while some wait)."},
     "kovra_waiting_headers",
     [](const TSituacaoProcesso& s) -> std::optional<std::int64_t> {
         // As with the lag, negative is unknown, while 0 says that nothing waits.
         if (s.pendentes < 0)
             return std::nullopt;
         return s.pendentes;
     }},
    {{"kovra_headers_copied", "counter", nullptr, "Headers copied into the log database since the service started."},
     "kovra_headers_copied_total",
     [](const TSituacaoProcesso& s) -> std::optional<std::int64_t> {
         return static_cast<std::int64_t>(s.cabecalhosCopiados);
     }},
    {{"kovra_fields_copied", "counter", nullptr, "Field rows copied into the log database since the service started."},
     "kovra_fields_copied_total",
     [](const TSituacaoProcesso& s) -> std::optional<std::int64_t> {
         return static_cast<std::int64_t>(s.camposCopiados);
     }},
    {{"kovra_consecutive_failures", "gauge", nullptr, "Failed runs or connection attempts in a row."},
     "kovra_consecutive_failures",
     [](const TSituacaoProcesso& s) -> std::optional<std::int64_t> { return s.falhasConsecutivas; }},
    {{"kovra_last_success_timestamp_seconds", "gauge", "seconds", "When a run last ended without error (Unix time)."},
     "kovra_last_success_timestamp_seconds",
     [](const TSituacaoProcesso& s) -> std::optional<std::int64_t> {
         // The default time point marks a database without a success; exported, it would look like
         // a success in 1970.
         if (s.ultimoSucesso == Clock::time_point{})
             return std::nullopt;
         return static_cast<std::int64_t>(Clock::to_time_t(s.ultimoSucesso));
     }},
};

} // namespace

std::string TMetricasStatus::valorDeRotulo(const std::string& valor)
{
    std::string texto;
    for (char c : valor) {
        if (c == '\\')
            texto += "\\\\";
        else if (c == '"')
            texto += "\\\"";
        else if (c == '\n')
            texto += "\\n";
        else
            texto += c;
    }
    return texto;
}

std::string TMetricasStatus::texto(const TVeredito& veredito, const TStatusInstancia* instancia,
                                   const TLimites& limites)
{
    TEscrita escrita;
    escrita.familia({"kovra_up", "gauge", nullptr, "Whether the service running from this program file answered."});
    escrita.amostra("kovra_up", "", instancia ? 1 : 0);
    escrita.familia({"kovra_check_status", "gauge", nullptr,
                     "The status check's verdict: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN."});
    escrita.amostra("kovra_check_status", "", veredito.codigo);
    // The text still ends with its "# EOF" line, so a collector can tell a stopped service from a
    // truncated file.
    if (!instancia)
        return escrita.fim();

    escrita.familia({"kovra_service_paused", "gauge", nullptr, "Whether the service is paused."});
    escrita.amostra("kovra_service_paused", "", instancia->estadoServico == "csPaused" ? 1 : 0);
    escrita.familia({"kovra_lag_warning_seconds", "gauge", "seconds", "The lag above which the check warns."});
    escrita.amostra("kovra_lag_warning_seconds", "", limites.aviso);
    escrita.familia({"kovra_lag_critical_seconds", "gauge", "seconds", "The lag above which the check is critical."});
    escrita.amostra("kovra_lag_critical_seconds", "", limites.critico);

    const auto& bancos = instancia->bancos;
    std::vector<std::string> rotulos;
    // rotulos[i] belongs to bancos[i]. The names are made unique first, because two databases with
    // one description would otherwise give the same series twice; escaping then keeps different
    // names different.
    for (const auto& nome : TRelatorioStatus::nomesUnicos(bancos))
        rotulos.push_back("database=\"" + valorDeRotulo(nome) + "\"");

    escrita.familia(
        {"kovra_database_state", "gauge", nullptr, "1 for the state the database's worker is in, 0 for the others."});
    // Each database gets one sample for each state in the table: with eight states, three
    // databases give 24 samples, three of them 1.
    const auto estados = TRelatorioStatus::estados();
    for (size_t i = 0; i < bancos.size(); ++i)
        for (TEstadoProcesso estado : estados)
            escrita.amostra("kovra_database_state",
                            rotulos[i] + ",state=\"" + TRelatorioStatus::nomeEstado(estado) + "\"",
                            bancos[i].estado == estado ? 1 : 0);
    for (const auto& m : PorBanco) {
        // The heading is written even if no database has a value for it, so the set of families
        // does not depend on the figures.
        escrita.familia(m.familia);
        for (size_t i = 0; i < bancos.size(); ++i)
            if (auto valor = m.valor(bancos[i]))
                escrita.amostra(m.amostra, rotulos[i], *valor);
    }
    return escrita.fim();
}

} // namespace kovra
