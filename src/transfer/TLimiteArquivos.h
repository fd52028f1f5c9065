#pragma once

#include <cstdint>
#include <string>

namespace kovra {

// The process's limit of open descriptors against what its databases take: each served database
// keeps three sockets (its two attachments and the client's connection for events), and a
// service started by systemd gets a soft limit of 1024 unless its unit says otherwise, which
// would stop it at about three hundred databases with "Too many open files".
//
// Threads: any; elevar changes the process's limit. Never throws.
class TLimiteArquivos {
public:
    static constexpr std::uint64_t PorBanco = 3;
    // Descriptors for everything else: the log, the configuration, the status channel, the
    // client library's own, connection attempts under way.
    static constexpr std::uint64_t Reserva = 64;

    // Raises the soft limit to the hard one (the client library waits on its sockets with poll,
    // which has no ceiling of its own) and returns the soft limit then in force; 0 when unknown.
    static std::uint64_t elevar() noexcept;

    // The line to log when `limite` cannot hold `bancos` databases; empty when it can (or is
    // unknown).
    static std::string falta(std::uint64_t limite, std::uint64_t bancos);
};

} // namespace kovra
