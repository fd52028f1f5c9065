#pragma once

#include <ibase.h>

#include <stdexcept>
#include <string>

namespace kovra::platform {

class TpFIBDatabase;

// The one error type of the Firebird layer. what() is the client's formatted status text (every
// line of the server's message, joined by "\n"), or the layer's own message for errors found
// before anything reaches the server (an unknown parameter name, a value that cannot be
// converted, a client library that cannot be loaded).
class EFIBError : public std::runtime_error {
public:
    explicit EFIBError(const std::string& Message, long ErrorCode = 0, std::string SQLState = {})
        : std::runtime_error(Message), FErrorCode(ErrorCode), FSQLState(std::move(SQLState))
    {
    }

    // The first ISC error code of the status vector (isc_...), 0 for the layer's own errors.
    long ErrorCode() const noexcept { return FErrorCode; }
    // Whether the server refused the work because the database is shut down (gfix -shut), or is
    // going down: what a refused attachment says first.
    bool DatabaseShutDown() const noexcept { return FErrorCode == isc_shutdown; }
    bool ShutdownInProgress() const noexcept { return FErrorCode == isc_shutinprog; }
    // The five-character SQLSTATE the server reported, empty when it gave none.
    const std::string& SQLState() const noexcept { return FSQLState; }

    // The connection whose statement, transaction or prepare failed; null for errors that
    // concern none. Lets a caller holding several connections tell which one failed. Only for
    // comparing: the connection may be gone by the time the error is read.
    const TpFIBDatabase* Database() const noexcept { return FDatabase; }
    void SetDatabase(const TpFIBDatabase* Database) noexcept { FDatabase = Database; }

    // Runs Body; an EFIBError that leaves it naming no connection leaves it naming Database, of
    // the same kind and with the same text.
    template <typename F> static decltype(auto) OnDatabase(const TpFIBDatabase* Database, F&& Body)
    {
        try {
            return Body();
        } catch (EFIBError& e) {
            if (!e.Database())
                e.SetDatabase(Database);
            throw;
        }
    }

private:
    long FErrorCode;
    std::string FSQLState;
    const TpFIBDatabase* FDatabase = nullptr;
};

} // namespace kovra::platform
