#pragma once

#include "log/untLog.h"

#include <optional>
#include <string>

namespace kovra {

// The configuration file holds the databases' passwords: one readable by every user of the
// machine is worth an error line at every load, though the service goes on with it (the
// sibling tools may need it so, and the administrator decides).
class TPermissaoConfiguracao {
public:
    TPermissaoConfiguracao() = delete;

    // Writes one error line naming arquivo and its mode when others may read it; nothing when
    // they may not or the file cannot be examined (a load that fails says why). Any thread.
    static void verificar(ILog& aLog, const std::string& arquivo);

    // That line, or nothing when there is nothing to say. Any thread.
    static std::optional<std::string> problema(const std::string& arquivo);
};

} // namespace kovra
