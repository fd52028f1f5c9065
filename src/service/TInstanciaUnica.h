#pragma once

#include "platform/file/TFileHandle.h"

#include <filesystem>

namespace kovra {

// One running instance per program file: two instances would run two sets of workers on the same
// databases, each failing on the other's rows, in one shared log.
//
// The guard is an exclusive flock on a lock file named after the program's real path, in
// /run/lock, the system's folder for lock files, which every user may write whether systemd or a
// shell starts the program. The kernel drops the lock when the process ends, however it ends, so
// a killed instance never blocks the next start; the file itself stays and is reused.
//
// Threads: the main thread, before the service's threads start. Releases the lock when destroyed.
class TInstanciaUnica final {
public:
    static constexpr const char* Pasta = "/run/lock";

    // Takes the lock for the program file aPrograma (resolved to its real path, so a link to it
    // counts as the same program) in aPasta. Throws std::runtime_error "Outra instância de
    // <program> já está em execução (processo <pid>)" when another process holds it, or a message
    // naming the lock file when that cannot be opened or locked.
    explicit TInstanciaUnica(const std::filesystem::path& aPrograma, const std::filesystem::path& aPasta = Pasta);

    TInstanciaUnica(const TInstanciaUnica&) = delete;
    TInstanciaUnica& operator=(const TInstanciaUnica&) = delete;

    // "<aPasta>/<program's file name>-<hash of its real path>.lock".
    static std::filesystem::path arquivoTrava(const std::filesystem::path& aProgramaReal,
                                              const std::filesystem::path& aPasta);

private:
    platform::TFileHandle Ftrava;
};

} // namespace kovra
