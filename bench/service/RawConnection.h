#pragma once

#include <cstdint>
#include <string>

namespace Firebird {
class IAttachment;
class IStatement;
class IStatus;
class ITransaction;
} // namespace Firebird

namespace kovra::bench {

// One attachment over the client's object API with nothing of ours in between, kept open so that
// a poll costs one round trip: a read-only read-committed transaction stays open for the counts
// and sees every commit made before each call.
// Single-threaded. Every failure throws std::runtime_error with the server's text.
class RawConnection {
public:
    RawConnection(const std::string& url, const std::string& user, const std::string& password);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Runs sql in a transaction of its own; returns once the commit has returned.
    void execute(const std::string& sql);
    // How many headers (KOVRA_LOG) with an ID in [from, to] the database holds.
    int64_t headersBetween(int from, int to);

private:
    void close() noexcept;

    Firebird::IStatus* FStatus;
    Firebird::IAttachment* FAttachment = nullptr;
    Firebird::ITransaction* FReader = nullptr;
    Firebird::IStatement* FCount = nullptr;
};

} // namespace kovra::bench
