#pragma once

#include "platform/file/TUserAccess.h"

#include <optional>
#include <string>

namespace kovra {

// The system user the installed service runs as, as -INSTALL names it: KOVRA_SERVICE_USER when
// set, otherwise kovralog. The commands that prepare or check what the service reads and writes
// ask for it. Any thread (reads the environment).
class TUsuarioServico {
public:
    TUsuarioServico() = delete;

    static std::string nome();
    // That user, or nothing when the system has none (the service is not installed).
    static std::optional<platform::TUserAccount> conta();
};

} // namespace kovra
