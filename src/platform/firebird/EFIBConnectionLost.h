#pragma once

#include "platform/firebird/EFIBError.h"

#include <string>

namespace kovra::platform {

// An error that took the connection with it: the network failed, the server or the database was
// shut down, or the attachment was deleted or shut down; or one that leaves it of no further use:
// a cursor the server closed under it, an update refused because the database is read-only. The
// client's error codes decide, never the text. Whatever the connection held is gone; the remedy
// is a new connection.
class EFIBConnectionLost : public EFIBError {
public:
    using EFIBError::EFIBError;
};

// Throws Error again, of the same kind and naming the same connection, with "Context: " before
// its text.
[[noreturn]] inline void RethrowWithContext(const EFIBError& Error, const std::string& Context)
{
    const std::string message = Context + ": " + Error.what();
    if (dynamic_cast<const EFIBConnectionLost*>(&Error)) {
        EFIBConnectionLost lost(message, Error.ErrorCode(), Error.SQLState());
        lost.SetDatabase(Error.Database());
        throw lost;
    }
    EFIBError error(message, Error.ErrorCode(), Error.SQLState());
    error.SetDatabase(Error.Database());
    throw error;
}

} // namespace kovra::platform
