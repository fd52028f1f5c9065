/*
 * Builds status snapshots by hand, renders them as Prometheus metrics text and checks the result
 * by reading it back through an external checker program. The checker's JSON holds one list of
 * families per format, under "openmetrics" and "text", and the tests look up families and samples
 * in it. The expected values are therefore compared after parsing, with label escapes already
 * undone. Exact output is compared only for the text written without an instance and for the
 * escaping of a single label value.
 */
#include "service/TMetricasStatus.h"

#include "ChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using kovra::TEstadoProcesso;
using kovra::TLimites;
using kovra::TMetricasStatus;
using kovra::TRelatorioStatus;
using kovra::TSituacaoProcesso;
using kovra::TStatusInstancia;
using kovra::TVeredito;
using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

// An atraso or pendentes of -1 stands for an unknown value, which the metrics must leave out
// rather than print. The fields count is derived as three times the headers, so 1000 headers give
// 3000 fields. The last success stays unset unless the caller fills it in.
TSituacaoProcesso banco(std::string descricao, TEstadoProcesso estado, std::int64_t atraso, std::int64_t pendentes,
                        std::uint64_t cabecalhos)
{
    TSituacaoProcesso s;
    s.descricao = std::move(descricao);
    s.estado = estado;
    s.atraso = atraso;
    s.pendentes = pendentes;
    s.cabecalhosCopiados = cabecalhos;
    s.camposCopiados = cabecalhos * 3;
    return s;
}

// The text as both parsers of the Prometheus client library read it (see metricas-check).
Json lido(const std::string& texto)
{
    kovra::test::TempFolder pasta;
    const auto arquivo = pasta.path() / "kovra.prom";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the checker opens it. Binary mode keeps the line feeds exactly as rendered.
    std::ofstream(arquivo, std::ios::binary) << texto;
    const auto r = kovra::test::runToEnd(KOVRA_METRICAS_CHECK, {arquivo.string()}, {}, pasta.path());
    EXPECT_EQ(r.status, 0) << "rejected: " << r.err << "\n" << texto;
    // A rejected text has already failed the test above; the empty object only avoids parsing
    // output that may not be JSON.
    return r.status == 0 ? Json::parse(r.out) : Json::object();
}

// The result points into the given JSON, so that object must outlive it; null means no family has
// the name.
const Json* familia(const Json& familias, const std::string& nome)
{
    for (const auto& f : familias)
        if (f["name"] == nome)
            return &f;
    return nullptr;
}

} // namespace

// What a collector reads: every family the strict OpenMetrics parser accepts, each database's
// figures under its own label (escaped as the format says), unknown values left out; the same
// figures through the older text format's parser, which the textfile collector uses.
TEST(TMetricasStatusTest, TheFiguresReadBackThroughBothParsersWithEveryLabelIntact)
{
    // Holds all three characters that need escaping, a quote, a backslash and a real line feed,
    // plus text outside ASCII.
    const std::string estranho = "Filial \"Sul\" C:\\dados\nnova — ção";
    auto matriz = banco("Matriz", TEstadoProcesso::Ocioso, 42, 0, 1000);
    matriz.ultimoSucesso = Clock::from_time_t(1797170531);
    matriz.falhasConsecutivas = 0;
    auto sul = banco(estranho, TEstadoProcesso::Reconectando, 400, -1, 0);
    sul.falhasConsecutivas = 3;
    // The repeated name Matriz is deliberate: two databases with one label would yield the same
    // series twice, so the second is expected as "Matriz#2".
    const TStatusInstancia instancia{
        "csPaused", 42, "/opt/x", {matriz, sul, banco("Matriz", TEstadoProcesso::Parando, -1, 5, 7)}};
    // The largest lag, 400, is past 60 but short of 600, and the verdict expected below is 1, a
    // warning.
    const TLimites limites{60, 600};
    const TVeredito veredito = TRelatorioStatus::avaliar(instancia, limites);
    const Json j = lido(TMetricasStatus::texto(veredito, &instancia, limites));
    ASSERT_TRUE(j.contains("openmetrics"));

    std::vector<std::string> nomes;
    for (const auto& f : j["openmetrics"])
        nomes.push_back(f["name"]);
    // Comparing vectors also pins the order in which the families are written.
    EXPECT_EQ(nomes, (std::vector<std::string>{"kovra_up", "kovra_check_status", "kovra_service_paused",
                                               "kovra_lag_warning_seconds", "kovra_lag_critical_seconds",
                                               "kovra_database_state", "kovra_lag_seconds", "kovra_waiting_headers",
                                               "kovra_headers_copied", "kovra_fields_copied",
                                               "kovra_consecutive_failures", "kovra_last_success_timestamp_seconds"}));
    for (const auto& f : j["openmetrics"])
        EXPECT_FALSE(f["help"].get<std::string>().empty()) << f["name"];

    auto amostras = [&](const char* formato, const std::string& nome) {
        // The older format's parser makes a family of each untyped sample: all are taken.
        std::map<std::string, double> valores;
        for (const auto& f : j[formato]) {
            if (f["name"] != nome)
                continue;
            for (const auto& a : f["samples"]) {
                // Each sample is an array of name, labels and value. A sample without a database
                // label gets an empty part, hence keys such as "kovra_up|".
                std::string chave = a[0].get<std::string>() + "|" + a[1].value("database", "");
                if (a[1].contains("state"))
                    chave += "|" + a[1]["state"].get<std::string>();
                valores[chave] = a[2];
            }
        }
        return valores;
    };
    EXPECT_EQ(amostras("openmetrics", "kovra_up"), (std::map<std::string, double>{{"kovra_up|", 1}}));
    EXPECT_EQ(amostras("openmetrics", "kovra_check_status"),
              (std::map<std::string, double>{{"kovra_check_status|", 1}}));
    EXPECT_EQ(amostras("openmetrics", "kovra_service_paused"),
              (std::map<std::string, double>{{"kovra_service_paused|", 1}}));
    EXPECT_EQ(familia(j["openmetrics"], "kovra_lag_seconds")->at("unit"), "seconds");
    // The third database has a lag of -1, so only two samples may appear; an extra one would break
    // the equality of the maps.
    const std::map<std::string, double> atrasos = {{"kovra_lag_seconds|Matriz", 42},
                                                   {"kovra_lag_seconds|" + estranho, 400}};
    EXPECT_EQ(amostras("openmetrics", "kovra_lag_seconds"), atrasos);
    EXPECT_EQ(
        amostras("openmetrics", "kovra_waiting_headers"),
        (std::map<std::string, double>{{"kovra_waiting_headers|Matriz", 0}, {"kovra_waiting_headers|Matriz#2", 5}}));
    EXPECT_EQ(familia(j["openmetrics"], "kovra_headers_copied")->at("type"), "counter");
    // In OpenMetrics a counter's family name lacks the "_total" suffix that its samples carry, so
    // the lookup name and the keys differ.
    EXPECT_EQ(amostras("openmetrics", "kovra_headers_copied"),
              (std::map<std::string, double>{{"kovra_headers_copied_total|Matriz", 1000},
                                             {"kovra_headers_copied_total|" + estranho, 0},
                                             {"kovra_headers_copied_total|Matriz#2", 7}}));
    EXPECT_EQ(amostras("openmetrics", "kovra_last_success_timestamp_seconds"),
              (std::map<std::string, double>{{"kovra_last_success_timestamp_seconds|Matriz", 1797170531}}));
    // Indexing the returned map yields 0 for a missing key, so a lost sample fails the comparison
    // instead of throwing.
    EXPECT_EQ(amostras("openmetrics", "kovra_consecutive_failures")["kovra_consecutive_failures|" + estranho], 3);

    // One state of all is set for each database.
    const auto estados = amostras("openmetrics", "kovra_database_state");
    // Every database has a sample for each possible state, 0 or 1, not just for its current one.
    EXPECT_EQ(estados.size(), 3 * TRelatorioStatus::estados().size());
    double soma = 0;
    for (const auto& [chave, valor] : estados)
        soma += valor;
    // With a total of 3 and the three samples below each at 1, the remaining ones add up to
    // nothing.
    EXPECT_EQ(soma, 3);
    EXPECT_EQ(estados.at("kovra_database_state|Matriz|idle"), 1);
    EXPECT_EQ(estados.at("kovra_database_state|" + estranho + "|reconnecting"), 1);
    EXPECT_EQ(estados.at("kovra_database_state|Matriz#2|stopping"), 1);

    // The older text format: the same gauges; a counter's samples come as their own family.
    EXPECT_EQ(amostras("text", "kovra_lag_seconds"), atrasos);
    EXPECT_EQ(familia(j["text"], "kovra_lag_seconds")->at("type"), "gauge");
    // The map is keyed by label, so a size of 3 also shows that the repeated name did not collapse
    // into one entry.
    EXPECT_EQ(amostras("text", "kovra_headers_copied_total").size(), 3u);
}

// A null instance must drop every family that depends on its figures, leaving two. The verdict for
// a service that is not running is 2, critical.
TEST(TMetricasStatusTest, WithoutAnInstanceOnlyTheVerdictIsWrittenAndTheTextEndsWithEof)
{
    const std::string texto = TMetricasStatus::texto(TRelatorioStatus::naoRodando(), nullptr, {});
    EXPECT_EQ(texto, "# HELP kovra_up Whether the service running from this program file answered.\n"
                     "# TYPE kovra_up gauge\n"
                     "kovra_up 0\n"
                     "# HELP kovra_check_status The status check's verdict: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
                     "# TYPE kovra_check_status gauge\n"
                     "kovra_check_status 2\n"
                     "# EOF\n");
    const Json j = lido(texto);
    EXPECT_EQ(j["openmetrics"].size(), 2u);

    // No database: the families are there, without samples, and the text still reads.
    const TStatusInstancia vazia{"csRunning", 1, "/opt/x", {}};
    const Json k = lido(TMetricasStatus::texto(TRelatorioStatus::avaliar(vazia), &vazia, {}));
    // Must stop the test on null, as the next line dereferences the pointer.
    ASSERT_NE(familia(k["openmetrics"], "kovra_check_status"), nullptr);
    // Running with no databases is expected to give a warning, 1, rather than OK.
    EXPECT_EQ(familia(k["openmetrics"], "kovra_check_status")->at("samples")[0][2], 1);
}

TEST(TMetricasStatusTest, LabelValuesEscapeBackslashQuoteAndLineFeedOnly)
{
    // The backslash is doubled, the quote gains a backslash and the line feed becomes a backslash
    // and an n, while the tab and the accented letters pass unchanged.
    EXPECT_EQ(TMetricasStatus::valorDeRotulo("a\\b\"c\nd\te — ç"), "a\\\\b\\\"c\\nd\te — ç");
}
