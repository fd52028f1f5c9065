#pragma once

#include "service/TRelatorioStatus.h"

#include <string>

namespace kovra {

// What -status -openmetrics prints: the figures of -status in the OpenMetrics text format, for a
// collector that reads text files (node_exporter's textfile collector, say). Every family has its
// HELP and TYPE lines; a sample with an unknown value is left out; the text ends with "# EOF".
// The families, each database labelled database="<description>" (see nomesUnicos):
//   kovra_up, kovra_check_status, kovra_service_paused, kovra_lag_warning_seconds,
//   kovra_lag_critical_seconds;
//   kovra_database_state{state=...} (1 for the state the database is in, 0 for the others),
//   kovra_lag_seconds, kovra_waiting_headers, kovra_headers_copied_total,
//   kovra_fields_copied_total, kovra_consecutive_failures,
//   kovra_last_success_timestamp_seconds.
// Stateless; any thread.
class TMetricasStatus {
public:
    TMetricasStatus() = delete;

    // instancia is null when no instance answered (kovra_up 0).
    static std::string texto(const TVeredito& veredito, const TStatusInstancia* instancia, const TLimites& limites);

    // A label's value as the format writes it: backslash, double quote and line feed escaped.
    static std::string valorDeRotulo(const std::string& valor);
};

} // namespace kovra
