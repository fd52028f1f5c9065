#pragma once

#include "platform/firebird/EFIBError.h"

namespace kovra::platform {

// An error that took the connection with it: the network failed, the server or the database was
// shut down, or the attachment was deleted or shut down. The client's error codes decide, never
// the text. Whatever the connection held is gone; the remedy is a new connection.
class EFIBConnectionLost : public EFIBError {
public:
    using EFIBError::EFIBError;
};

} // namespace kovra::platform
