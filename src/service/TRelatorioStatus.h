#pragma once

#include "transfer/TSituacaoProcesso.h"

#include <chrono>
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

    // OK while every worker is connecting, idle or transferring; WARNING when one is reconnecting
    // or its last run failed; the first line carries the performance data of every database.
    static TVeredito avaliar(const TStatusInstancia& instancia);
    static TVeredito naoRodando();
    static TVeredito ilegivel(const std::string& motivo);

    // What -status prints: the verdict's first line, then one aligned line per database.
    static std::string texto(const TVeredito& veredito, const TStatusInstancia* instancia);
    // What -status -json prints: the same as one JSON document.
    static std::string json(const TVeredito& veredito, const TStatusInstancia* instancia);
};

} // namespace kovra
