#pragma once

#include "platform/firebird/EFIBError.h"

#include <firebird/Interface.h>

#include <string>

// Plumbing shared by the components (with Status, Ref and Disposable); not for use outside
// the layer.
namespace kovra::platform::fb {

// One loaded Firebird client library. Loaded libraries stay loaded for the life of the process
// (the client keeps threads and caches of its own that do not survive an unload).
class FBClient {
public:
    // Loads the library by file name (dlopen's search rules), or returns the one already loaded
    // under that name. Throws EFIBError when it cannot be loaded or lacks the object API.
    // Any thread.
    static FBClient& load(const std::string& libraryName);

    Firebird::IMaster* master() const noexcept { return FMaster; }
    Firebird::IUtil* util() const noexcept { return FUtil; }

    // Throws the status of a failed call as EFIBError, or as EFIBConnectionLost when its codes say
    // the connection is gone.
    [[noreturn]] void raise(const Firebird::IStatus* status) const;

private:
    using SqlStateFunction = void (*)(char*, const ISC_STATUS*);

    FBClient(Firebird::IMaster* master, SqlStateFunction sqlState)
        : FMaster(master), FUtil(master->getUtilInterface()), FSqlState(sqlState)
    {
    }

    Firebird::IMaster* FMaster;
    Firebird::IUtil* FUtil;
    SqlStateFunction FSqlState; // the client's own mapping of error codes to SQLSTATE, may be null
};

} // namespace kovra::platform::fb
