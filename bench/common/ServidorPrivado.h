#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace kovra::bench {

// A Firebird server of a benchmark's own: the packaged binary (/usr/sbin/firebird) with a
// temporary root (links to the packaged lib, plugins, intl, UDF and firebird.msg), its own
// firebird.conf on a free local port, its own lock folder and a copy of the security database,
// so that stopping it or loading it with many databases touches nobody else's. Needs root, as
// the packaged server's files do. The login is the local server's (the security database is a
// copy of its own).
//
// Owns the server process: the destructor stops it. One thread.
class ServidorPrivado {
public:
    // paginasCache: the page cache of each database, in pages (DefaultDbCachePages); 0 keeps the
    // server's default (2048 pages in SuperServer, 16 MB a database at 8 KB a page).
    explicit ServidorPrivado(const std::filesystem::path& pasta, int paginasCache = 0);
    ~ServidorPrivado();
    ServidorPrivado(const ServidorPrivado&) = delete;
    ServidorPrivado& operator=(const ServidorPrivado&) = delete;

    std::uint16_t porta() const { return FPorta; }
    // The running server's process; -1 while stopped.
    pid_t pid() const { return FPid; }
    // The connection string of a database file on this server.
    std::string url(const std::filesystem::path& arquivo) const;

    // Starts the server; returns once its port accepts connections. Throws when it does not
    // within 30 s, naming the file with the server's output.
    void iniciar();
    // SIGTERM, and SIGKILL when it has not ended within 3 s; true when SIGKILL was needed.
    // Stopping a stopped server does nothing.
    bool parar();

    // Creates a database file on this server (UTF8) and runs a schema script of the repository's
    // sql/ folder in it through isql-fb. Throws when either step fails.
    void criar(const std::filesystem::path& arquivo, const std::string& script) const;

    // Whether a TCP connection to 127.0.0.1:porta is accepted now.
    static bool aceita(std::uint16_t porta);

private:
    std::filesystem::path FRaiz;
    std::uint16_t FPorta;
    pid_t FPid = -1;
};

} // namespace kovra::bench
