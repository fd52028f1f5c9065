/*
 * Builds status data in memory and checks the texts that TRelatorioStatus makes of it: the short
 * summary, the monitoring line with its exit code, the aligned table, the form sent between
 * processes and read back, and the JSON document. No service or database takes part. The small
 * builders nest, banco making an entry and comSucesso, comAtraso and comFalha each adding one
 * aspect, and instancia wraps the entries as one running service. Expected texts are mostly
 * written out whole, so a change of wording, order or spacing shows up here. The fixture pins the
 * time zone, since several of those texts contain clock times.
 */
#include "service/TRelatorioStatus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <sstream>

using kovra::TEstadoProcesso;
using kovra::TLimites;
using kovra::TRelatorioStatus;
using kovra::TSituacaoProcesso;
using kovra::TStatusInstancia;
using Clock = std::chrono::system_clock;

namespace {

// 2026-12-13 14:02:11 UTC; the tests read times in UTC.
const Clock::time_point Hora = Clock::from_time_t(1797170531);

// The zone belongs to the whole process, not to one test, so it is changed before each test and
// put back afterwards. tzset must follow each change of TZ for the C library to take it up.
class StatusReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // The text is copied at once, because the setenv below may overwrite or release the
        // storage getenv points to.
        FTz = tz ? tz : "";
        FHadTz = tz != nullptr;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override
    {
        // An absent TZ and an empty one mean different things to the C library, so FHadTz decides
        // between setting and unsetting instead of FTz being tested for emptiness.
        if (FHadTz)
            ::setenv("TZ", FTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string FTz;
    bool FHadTz = false;
};

// Fields not assigned here keep the defaults of TSituacaoProcesso. The expected texts rely on
// that: an entry straight from banco reports its lag as U, its last success as none and its
// failures as 0. Passing -1 for pendentes stands for an unknown count, shown as U, ? or null
// depending on the format.
TSituacaoProcesso banco(std::string descricao, TEstadoProcesso estado, std::uint64_t cabecalhos = 0,
                        std::uint64_t campos = 0, std::int64_t pendentes = 0)
{
    TSituacaoProcesso s;
    s.descricao = std::move(descricao);
    s.estado = estado;
    s.cabecalhosCopiados = cabecalhos;
    s.camposCopiados = campos;
    s.pendentes = pendentes;
    s.pendentesEstimado = false;
    return s;
}

// Like the two builders after it, this takes the entry by value and returns the changed copy, so
// calls can be nested around banco in a table of cases.
TSituacaoProcesso comSucesso(TSituacaoProcesso s, Clock::time_point quando)
{
    s.ultimoSucesso = quando;
    return s;
}

TSituacaoProcesso comAtraso(TSituacaoProcesso s, std::int64_t atraso)
{
    s.atraso = atraso;
    return s;
}

TSituacaoProcesso comFalha(TSituacaoProcesso s, std::uint32_t falhas, std::string erro)
{
    s.falhasConsecutivas = falhas;
    s.ultimoErro = std::move(erro);
    return s;
}

// The braces fill the members in the order state, process id, program, databases. The round trip
// test later compares the 4242 and the program path given here.
TStatusInstancia instancia(std::vector<TSituacaoProcesso> bancos, std::string estado = "csRunning")
{
    return {std::move(estado), 4242, "/opt/kovra-log-transfer/KovraLogTransferService", std::move(bancos)};
}

// getline drops the line breaks, and a break at the very end adds no empty element, so a size
// check on the result counts only real lines.
std::vector<std::string> linhas(const std::string& texto)
{
    std::vector<std::string> result;
    std::istringstream in(texto);
    for (std::string l; std::getline(in, l);)
        result.push_back(l);
    return result;
}

} // namespace

TEST_F(StatusReportTest, TheSummaryForSystemdCountsStatesRowsAndTheLatestSuccess)
{
    using std::chrono::hours;
    using std::chrono::seconds;
    // The first case traced: 3000 + 9000 + 45 + 300 gives 12.345 rows, idle and transferring both
    // count as active, and the success at Hora wins over the one 30 seconds earlier. The second
    // case shows that states appear in a fixed order rather than in that of the entries: E is
    // stopping and comes last, yet is named before C, which is reconnecting. States with no entry
    // are left out, except the active count, which is printed even at 0.
    struct Case {
        const char* what;
        std::vector<TSituacaoProcesso> bancos;
        std::string resumo;
    };
    const Case cases[] = {
        {"all active; the latest success of all; headers and fields both count",
         {comSucesso(banco("Matriz", TEstadoProcesso::Ocioso, 3000, 9000), Hora - seconds(30)),
          comSucesso(banco("Filial", TEstadoProcesso::Transferindo, 45, 300), Hora),
          banco("Loja", TEstadoProcesso::Ocioso)},
         "3 bancos: 3 ativos; 12.345 linhas copiadas; último sucesso 14:02:11"},
        {"one of each other state, singular words",
         {banco("A", TEstadoProcesso::Ocioso, 1), banco("B", TEstadoProcesso::Conectando),
          banco("C", TEstadoProcesso::Reconectando), banco("D", TEstadoProcesso::Falhou),
          banco("E", TEstadoProcesso::Parando)},
         "5 bancos: 1 ativo, 1 conectando, 1 parando, 1 reconectando, 1 com falha; 1 linha copiada; nenhum sucesso "
         "ainda"},
        {"a success of another day shows its date",
         {comSucesso(banco("Matriz", TEstadoProcesso::Ocioso, 1234567, 0), Hora - hours(24))},
         "1 banco: 1 ativo; 1.234.567 linhas copiadas; último sucesso 12/12/2026 14:02:11"},
        {"no database", {}, "0 bancos: 0 ativos; 0 linhas copiadas; nenhum sucesso ainda"},
    };
    // Hora also serves as the present moment. A success on that same day prints the time alone,
    // while one 24 hours earlier gets its date in front.
    for (const auto& c : cases)
        EXPECT_EQ(TRelatorioStatus::resumo(c.bancos, Hora), c.resumo) << c.what;
}

// The line has two halves split by a pipe: words for a person, then measurements for the
// monitoring program. Both halves are compared exactly, because that program parses the second
// one.
TEST_F(StatusReportTest, TheFirstLineFollowsTheMonitoringPluginConvention)
{
    struct Case {
        const char* what;
        TStatusInstancia instancia;
        // The exit status that goes with the word in the line: 0 for OK, 1 for WARNING, 2 for
        // CRITICAL, and 3 for UNKNOWN, which only the unreadable report below produces. With
        // several findings the highest one counts.
        int codigo;
        // Each database yields three measurements. Waiting and copied leave their thresholds
        // empty, copied carries the counter unit c and adds headers to fields (12000 + 345 =
        // 12345c), and lag is in seconds followed by its warning and critical limits. U replaces a
        // value that is not known.
        std::string linha;
        // Kept last so that a case can leave it out and get the default limits, which appear as
        // 300;3600 in the expected lines. Comparison is strict: 300s is still OK, 301s is a
        // warning and 3601s is critical.
        TLimites limites = {};
    };
    // Two cases guard the labels. In "A|B='C'\nD" the pipe becomes a slash and the line break a
    // space everywhere, while the equals sign and the quotes become underscores only in the label,
    // giving A/B__C_ D. Equal descriptions must not share a label, so the second Filial becomes
    // Filial#2, and the entry really called Filial#2 then has to move on to Filial#2#2. An unknown
    // lag raises no warning by itself, as the case with all databases idle shows.
    const Case cases[] = {
        {"healthy: what each database does, and the lag with its thresholds",
         instancia({comAtraso(banco("Matriz", TEstadoProcesso::Ocioso, 12000, 345, 0), 0),
                    comAtraso(banco("Filial 2", TEstadoProcesso::Transferindo, 10, 20, 1500), 42)}),
         0,
         "KOVRA OK - 1 of 2 databases idle, 1 transferring | 'Matriz_waiting'=0;;; 'Matriz_copied'=12345c;;; "
         "'Matriz_lag'=0s;300;3600 'Filial 2_waiting'=1500;;; 'Filial 2_copied'=30c;;; 'Filial 2_lag'=42s;300;3600"},
        {"every database idle",
         instancia({banco("A", TEstadoProcesso::Ocioso), banco("B", TEstadoProcesso::Ocioso),
                    banco("C", TEstadoProcesso::Ocioso)}),
         0,
         "KOVRA OK - 3 of 3 databases idle | 'A_waiting'=0;;; 'A_copied'=0c;;; 'A_lag'=U;300;3600 'B_waiting'=0;;; "
         "'B_copied'=0c;;; 'B_lag'=U;300;3600 'C_waiting'=0;;; 'C_copied'=0c;;; 'C_lag'=U;300;3600"},
        {"one reconnecting, one whose run failed; waiting unknown",
         instancia({banco("Matriz", TEstadoProcesso::Reconectando, 0, 0, -1),
                    banco("Loja", TEstadoProcesso::Falhou, 5, 5, 7), banco("Filial", TEstadoProcesso::Ocioso)}),
         1,
         "KOVRA WARNING - 1 of 3 databases idle, 1 reconnecting, 1 failed; Matriz: reconnecting; Loja: last run "
         "failed | 'Matriz_waiting'=U;;; 'Matriz_copied'=0c;;; 'Matriz_lag'=U;300;3600 'Loja_waiting'=7;;; "
         "'Loja_copied'=10c;;; 'Loja_lag'=U;300;3600 'Filial_waiting'=0;;; 'Filial_copied'=0c;;; "
         "'Filial_lag'=U;300;3600"},
        {"a description cannot break the line, the data or a label",
         instancia({banco("A|B='C'\nD", TEstadoProcesso::Falhou)}), 1,
         "KOVRA WARNING - 1 of 1 databases failed; A/B='C' D: last run failed | "
         "'A/B__C_ D_waiting'=0;;; 'A/B__C_ D_copied'=0c;;; 'A/B__C_ D_lag'=U;300;3600"},
        {"still connecting is no warning; a paused service is said",
         instancia({banco("Matriz", TEstadoProcesso::Conectando)}, "csPaused"), 0,
         "KOVRA OK - 1 of 1 databases connecting; service csPaused | 'Matriz_waiting'=0;;; 'Matriz_copied'=0c;;; "
         "'Matriz_lag'=U;300;3600"},
        {"stopping during a reload is no warning",
         instancia({banco("A", TEstadoProcesso::Ocioso), comAtraso(banco("B", TEstadoProcesso::Parando), 5)}), 0,
         "KOVRA OK - 1 of 2 databases idle, 1 stopping | 'A_waiting'=0;;; 'A_copied'=0c;;; 'A_lag'=U;300;3600 "
         "'B_waiting'=0;;; 'B_copied'=0c;;; 'B_lag'=5s;300;3600"},
        {"no database enabled is a mistake to look at", instancia({}), 1, "KOVRA WARNING - no database enabled"},
        {"a database in maintenance and one blocked by its configuration",
         instancia({banco("A", TEstadoProcesso::Manutencao), banco("B", TEstadoProcesso::Bloqueado)}), 1,
         "KOVRA WARNING - 1 of 2 databases in maintenance, 1 blocked; A: database in maintenance; B: blocked by "
         "its configuration | 'A_waiting'=0;;; 'A_copied'=0c;;; 'A_lag'=U;300;3600 'B_waiting'=0;;; "
         "'B_copied'=0c;;; 'B_lag'=U;300;3600"},
        {"a lag equal to the warning threshold is still within it",
         instancia({comAtraso(banco("M", TEstadoProcesso::Ocioso), 300)}), 0,
         "KOVRA OK - 1 of 1 databases idle | 'M_waiting'=0;;; 'M_copied'=0c;;; 'M_lag'=300s;300;3600"},
        {"a lag above the warning threshold", instancia({comAtraso(banco("M", TEstadoProcesso::Ocioso), 301)}), 1,
         "KOVRA WARNING - 1 of 1 databases idle; M: lag 301s (warning over 300s) | 'M_waiting'=0;;; "
         "'M_copied'=0c;;; 'M_lag'=301s;300;3600"},
        {"a lag above the critical threshold; the worst verdict wins",
         instancia({comAtraso(banco("M", TEstadoProcesso::Transferindo), 3601),
                    comAtraso(banco("F", TEstadoProcesso::Reconectando, 0, 0, -1), 400)}),
         2,
         "KOVRA CRITICAL - 1 of 2 databases transferring, 1 reconnecting; M: lag 3601s (critical over 3600s); F: "
         "reconnecting; F: lag 400s (warning over 300s) | 'M_waiting'=0;;; 'M_copied'=0c;;; "
         "'M_lag'=3601s;300;3600 'F_waiting'=U;;; 'F_copied'=0c;;; 'F_lag'=400s;300;3600"},
        {"thresholds of the caller's",
         instancia({comAtraso(banco("M", TEstadoProcesso::Ocioso), 100)}),
         1,
         "KOVRA WARNING - 1 of 1 databases idle; M: lag 100s (warning over 60s) | 'M_waiting'=0;;; "
         "'M_copied'=0c;;; 'M_lag'=100s;60;120",
         {60, 120}},
        {"entries of one description get labels apart",
         instancia({banco("Filial", TEstadoProcesso::Ocioso, 1), banco("Filial", TEstadoProcesso::Ocioso, 2),
                    banco("Filial#2", TEstadoProcesso::Ocioso, 3)}),
         0,
         "KOVRA OK - 3 of 3 databases idle | 'Filial_waiting'=0;;; 'Filial_copied'=1c;;; 'Filial_lag'=U;300;3600 "
         "'Filial#2_waiting'=0;;; 'Filial#2_copied'=2c;;; 'Filial#2_lag'=U;300;3600 'Filial#2#2_waiting'=0;;; "
         "'Filial#2#2_copied'=3c;;; 'Filial#2#2_lag'=U;300;3600"},
    };
    for (const auto& c : cases) {
        auto veredito = TRelatorioStatus::avaliar(c.instancia, c.limites);
        EXPECT_EQ(veredito.codigo, c.codigo) << c.what;
        EXPECT_EQ(veredito.primeiraLinha, c.linha) << c.what;
    }
    // These two verdicts are made without any instance data, so their lines carry no measurements.
    // The reason given to ilegivel is still cleaned of the pipe, which would otherwise start the
    // measurement half.
    EXPECT_EQ(TRelatorioStatus::naoRodando().codigo, 2);
    EXPECT_EQ(TRelatorioStatus::naoRodando().primeiraLinha, "KOVRA CRITICAL - service not running");
    EXPECT_EQ(TRelatorioStatus::ilegivel("x|y").codigo, 3);
    EXPECT_EQ(TRelatorioStatus::ilegivel("x|y").primeiraLinha, "KOVRA UNKNOWN - status could not be read: x/y");
}

TEST_F(StatusReportTest, EveryDatabaseGetsOneAlignedLineUnderTheFirst)
{
    // The second entry holds what could upset the table: a letter of more than one byte, an
    // unknown waiting count and an error text with a line break in it.
    auto dados = instancia({comSucesso(banco("Matriz", TEstadoProcesso::Ocioso, 12000, 345, 0), Hora),
                            comFalha(banco("Filial São Paulo", TEstadoProcesso::Reconectando, 7, 21, -1), 3,
                                     "Unable to complete network request to host \"10.0.0.9\".\nFailed to establish")});
    // An estimated count is printed with a tilde, so these values give ~12 in the WAITING column
    // and 42s under LAG.
    dados.bancos[0].pendentes = 12;
    dados.bancos[0].pendentesEstimado = true;
    dados.bancos[0].atraso = 42;
    const auto texto = linhas(TRelatorioStatus::texto(TRelatorioStatus::avaliar(dados), &dados));

    // Verdict, heading and one line per database make four. ASSERT stops the test here, because
    // the lines below index into the vector.
    ASSERT_EQ(texto.size(), 4u);
    EXPECT_EQ(texto[0], TRelatorioStatus::avaliar(dados).primeiraLinha);
    EXPECT_EQ(texto[1], "DATABASE          STATE         LAST SUCCESS         HEADERS  FIELDS  WAITING  LAG  FAILURES  "
                        "LAST ERROR");
    EXPECT_EQ(texto[2], "Matriz            idle          2026-12-13 14:02:11    12000     345      ~12  42s         0");
    // Padding goes by characters, not bytes: "Filial São Paulo" is 16 characters but 17 bytes in
    // UTF-8, and counting bytes would shift this row by one. The line break in the error has
    // become a space, which keeps the entry on one line.
    EXPECT_EQ(texto[3], "Filial São Paulo  reconnecting  never                      7      21        ?    ?         3  "
                        "Unable to complete network request to host \"10.0.0.9\". Failed to establish");
}

TEST_F(StatusReportTest, TheReportTravelsWithoutLoss)
{
    // Values picked to expose a lossy format: quotes, a line break and letters outside ASCII need
    // escaping or encoding, 1ull << 40 does not fit in 32 bits, and -1 has to come back as
    // unknown. Hora is a whole second, so no finer precision is asked of the format.
    auto s = comFalha(comSucesso(banco("Filial \"2\" — Ção", TEstadoProcesso::Falhou, 1ull << 40, 7, -1), Hora), 4,
                      "violation of PRIMARY or UNIQUE KEY\n\"PK_KOVRA_LOG\"");
    auto dados =
        instancia({s, comAtraso(banco("Matriz", TEstadoProcesso::Parando, 0, 0, 99), 86400 * 400)}, "csPaused");
    dados.bancos[1].pendentesEstimado = true;

    const auto lido = TRelatorioStatus::lerEnvio(TRelatorioStatus::envio(dados));
    EXPECT_EQ(lido.estadoServico, "csPaused");
    EXPECT_EQ(lido.pid, 4242);
    EXPECT_EQ(lido.programa, dados.programa);
    ASSERT_EQ(lido.bancos.size(), 2u);
    // Comparing by index also checks that the databases come back in the order in which they were
    // sent.
    for (size_t i = 0; i < 2; ++i) {
        const auto& a = dados.bancos[i];
        const auto& b = lido.bancos[i];
        EXPECT_EQ(b.descricao, a.descricao);
        EXPECT_EQ(b.estado, a.estado);
        EXPECT_EQ(b.ultimoSucesso, a.ultimoSucesso);
        EXPECT_EQ(b.cabecalhosCopiados, a.cabecalhosCopiados);
        EXPECT_EQ(b.camposCopiados, a.camposCopiados);
        EXPECT_EQ(b.pendentes, a.pendentes);
        EXPECT_EQ(b.pendentesEstimado, a.pendentesEstimado);
        EXPECT_EQ(b.falhasConsecutivas, a.falhasConsecutivas);
        EXPECT_EQ(b.ultimoErro, a.ultimoErro);
        EXPECT_EQ(b.atraso, a.atraso);
    }

    // An instance started from an older build sends no lag: unknown, not a malformed report.
    std::string antigo = TRelatorioStatus::envio(instancia({comAtraso(banco("M", TEstadoProcesso::Ocioso), 5)}));
    // The leading comma is part of the text, so that erasing it leaves valid JSON. The ASSERT
    // below stops the test if envio ever writes the field another way, since nothing could be cut
    // out then.
    const std::string campo = ",\"lag\":5";
    ASSERT_NE(antigo.find(campo), std::string::npos) << antigo;
    antigo.erase(antigo.find(campo), campo.size());
    EXPECT_EQ(TRelatorioStatus::lerEnvio(antigo).bancos.at(0).atraso, -1);
}

TEST_F(StatusReportTest, AMalformedReportIsRefusedWithTheReason)
{
    // One good report is the base, and most cases spoil a single thing in it, so that a refusal
    // can only come from that change.
    const std::string bom = TRelatorioStatus::envio(instancia({banco("Matriz", TEstadoProcesso::Ocioso)}));
    // Replaces the first occurrence only. If the text is not found, the failure is recorded and
    // the good report returned unchanged. EXPECT is used because ASSERT returns without a value
    // and cannot stand in a lambda that returns a string.
    auto trocar = [&](const std::string& de, const std::string& para) {
        std::string texto = bom;
        auto at = texto.find(de);
        EXPECT_NE(at, std::string::npos) << de;
        return at == std::string::npos ? texto : texto.replace(at, de.size(), para);
    };
    const std::string cases[] = {
        "",
        bom.substr(0, bom.size() / 2),
        "[]",
        trocar("\"state\":\"idle\"", "\"state\":\"sleeping\""),
        trocar("\"headersCopied\":0", "\"headersCopied\":\"0\""),
        trocar("\"databases\":[", "\"databases\":{\"x\":"),
        trocar("\"description\"", "\"name\""),
        trocar("\"lag\":null", "\"lag\":\"5\""),
    };
    for (const auto& texto : cases) {
        // Exceptions of the JSON library do not derive from std::runtime_error, so lerEnvio has to
        // translate them: one let through would miss this handler and fail the test. The rfind
        // with position 0 tests that the message starts with the prefix.
        try {
            TRelatorioStatus::lerEnvio(texto);
            ADD_FAILURE() << "accepted: " << texto;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("malformed status report: ", 0), 0u) << e.what();
        }
    }
}

TEST_F(StatusReportTest, TheJsonDocumentHoldsTheVerdictAndEveryDatabase)
{
    auto dados = instancia({comAtraso(comSucesso(banco("Matriz", TEstadoProcesso::Ocioso, 10, 30, 0), Hora), 61),
                            comFalha(banco("Filial", TEstadoProcesso::Reconectando, 0, 0, -1), 2, "lost")});
    // The lag of 61 is just over this warning limit of 60 and far below 600, and Filial is
    // reconnecting, so the verdict is a warning on two counts.
    const TLimites limites{60, 600};
    // The limits are passed twice, to avaliar for the verdict and to json for the thresholds it
    // prints. They must be the same, or the document would contradict itself.
    const auto j =
        nlohmann::json::parse(TRelatorioStatus::json(TRelatorioStatus::avaliar(dados, limites), &dados, limites));
    EXPECT_EQ(j["status"], "WARNING");
    EXPECT_EQ(j["exitCode"], 1);
    EXPECT_EQ(j["output"], TRelatorioStatus::avaliar(dados, limites).primeiraLinha);
    EXPECT_EQ(j["thresholds"], (nlohmann::json{{"lagWarning", 60}, {"lagCritical", 600}}));
    EXPECT_EQ(j["databases"][0]["lag"], 61);
    EXPECT_TRUE(j["databases"][1]["lag"].is_null());
    EXPECT_EQ(j["service"]["state"], "csRunning");
    ASSERT_EQ(j["databases"].size(), 2u);
    // The time is written with its offset from UTC, which is +0000 only because the fixture set
    // the zone.
    EXPECT_EQ(j["databases"][0]["lastSuccess"], "2026-12-13T14:02:11+0000");
    EXPECT_EQ(j["databases"][0]["headersCopied"], 10);
    EXPECT_EQ(j["databases"][1]["state"], "reconnecting");
    EXPECT_TRUE(j["databases"][1]["waiting"].is_null());
    EXPECT_TRUE(j["databases"][1]["lastSuccess"].is_null());
    EXPECT_EQ(j["databases"][1]["lastError"], "lost");

    // A null pointer means that there is no instance to describe: the verdict is still written,
    // with service as null and databases empty.
    const auto critico = nlohmann::json::parse(TRelatorioStatus::json(TRelatorioStatus::naoRodando(), nullptr));
    EXPECT_EQ(critico["status"], "CRITICAL");
    EXPECT_EQ(critico["exitCode"], 2);
    EXPECT_TRUE(critico["service"].is_null());
    EXPECT_TRUE(critico["databases"].empty());
}
