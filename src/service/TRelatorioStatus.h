#pragma once

#include "transfer/TSituacaoProcesso.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kovra {

// What a running instance tells a status command: the service's own status and every worker's
// record, at one moment.
struct TStatusInstancia {
    std::string estadoServico; // csRunning, csPaused, ...
    long pid = 0;
    std::string programa;
    std::vector<TSituacaoProcesso> bancos;
};

// A status command's verdict, in the monitoring-plugin convention: 0 OK, 1 WARNING, 2 CRITICAL,
// 3 UNKNOWN.
struct TVeredito {
    int codigo = 3;
    std::string primeiraLinha;
};

// The thresholds on a database's lag, in seconds: above aviso it is a WARNING, above critico
// CRITICAL (the plugin convention: a value equal to a threshold is still within it).
struct TLimites {
    static constexpr std::int64_t AvisoPadrao = 300;
    static constexpr std::int64_t CriticoPadrao = 3600;
    std::int64_t aviso = AvisoPadrao;
    std::int64_t critico = CriticoPadrao;
};

// The texts made of the workers' records: the line systemd shows, the report that travels from
// the service to a status command, and what that command prints. Stateless; any thread. Times are
// shown in local time.
class TRelatorioStatus {
public:
    TRelatorioStatus() = delete;

    // "3 bancos: 2 ativos, 1 reconectando; 12.345 linhas copiadas; último sucesso 14:02:11".
    // Active workers are those connected and idle or transferring; the last success shows its
    // date too when it was not today (as of agora).
    static std::string resumo(const std::vector<TSituacaoProcesso>& bancos,
                              std::chrono::system_clock::time_point agora);

    // The report as the service sends it, and back. lerEnvio throws std::runtime_error naming
    // what is missing or malformed.
    static std::string envio(const TStatusInstancia& instancia);
    static TStatusInstancia lerEnvio(const std::string& texto);

    // The first line says how many databases are in each state ("2 of 3 databases idle, 1
    // transferring"), then each problem. OK while every database is connecting, idle,
    // transferring or stopping within the lag's thresholds; WARNING when one is reconnecting, its
    // last run failed or its lag is above limites.aviso, and when no database is enabled at all;
    // CRITICAL when a lag is above limites.critico. The first line carries the performance data
    // of every database (waiting headers, rows copied, lag with the thresholds).
    static TVeredito avaliar(const TStatusInstancia& instancia, const TLimites& limites = {});
    static TVeredito naoRodando();
    static TVeredito ilegivel(const std::string& motivo);
    static TVeredito opcaoInvalida(const std::string& motivo);

    // What -status prints: the verdict's first line, then one aligned line per database.
    static std::string texto(const TVeredito& veredito, const TStatusInstancia* instancia);
    // What -status -json prints: the same as one JSON document, with the thresholds applied.
    static std::string json(const TVeredito& veredito, const TStatusInstancia* instancia, const TLimites& limites = {});

    // A state as reports name it ("idle", "stopping", ...).
    static const char* nomeEstado(TEstadoProcesso estado);
    // Every state a database may be in, in the order the first line counts them.
    static std::vector<TEstadoProcesso> estados();
    // Each database's name in performance data and metric labels: its description, with "#2",
    // "#3"... after a description already taken, so that no two are alike.
    static std::vector<std::string> nomesUnicos(const std::vector<TSituacaoProcesso>& bancos);
};

} // namespace kovra
