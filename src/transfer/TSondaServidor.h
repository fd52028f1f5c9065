#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kovra {

// Whether a database server's port accepts TCP connections, found by connecting and closing at
// once: between connection attempts, a worker waits for a server that was down to come back
// this way, which costs a server that is down nothing (its system refuses at once) and one
// accepted connection when it is back.
//
// Results are shared by every caller in the process: a server's port is probed by one caller at
// a time, and callers that need a result no older than a given moment take that probe's.
//
// Threads: any. Never throws: a host that does not resolve, or any failure, reads as refused.
class TSondaServidor {
public:
    // How long a probe waits for the connection before it counts as refused (a host that does
    // not answer at all).
    static constexpr std::chrono::milliseconds Prazo{1000};

    // Whether host:porta accepted a connection at a probe made at or after `desde`; probes now
    // when no such probe was made, or waits for one that another caller is making.
    static bool aceita(const std::string& host, std::uint16_t porta, std::chrono::steady_clock::time_point desde);

    // Probes made so far in this process (for tests that check they are shared).
    static std::uint64_t sondagens() noexcept;
};

} // namespace kovra
