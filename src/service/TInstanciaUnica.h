#pragma once

#include "platform/file/TFileHandle.h"

#include <filesystem>

namespace kovra {

// One running instance per program file: two instances would run two sets of workers on the same
// databases, each failing on the other's rows, in one shared log.
//
// The guard is an exclusive flock on a lock file named after the program's real path, in the
// service's runtime folder (platform::TRuntimeFolder), where only root and the service's user can
// create files: no other local user can take the lock first or plant a file in its place. The
// kernel drops the lock when the process ends, however it ends, so a killed instance never
// blocks the next start; the file stays and is reused, whatever it holds.
//
// Threads: the main thread, before the service's threads start. Releases the lock when destroyed.
class TInstanciaUnica final {
public:
    // Takes the lock for the program file aPrograma (resolved to its real path, so a link to it
    // counts as the same program) in aPasta. When another process holds it, throws
    // platform::EServiceStartRefused with platform::ExitAlreadyRunning: "Outra instância de
    // <program> já está em execução (processo <pid>): ..." and what to do. When the lock file
    // cannot be opened or locked, std::runtime_error naming it and what to do.
    TInstanciaUnica(const std::filesystem::path& aPrograma, const std::filesystem::path& aPasta);

    TInstanciaUnica(const TInstanciaUnica&) = delete;
    TInstanciaUnica& operator=(const TInstanciaUnica&) = delete;

    // "<aPasta>/<program's file name>-<hash of its real path>.lock".
    static std::filesystem::path arquivoTrava(const std::filesystem::path& aProgramaReal,
                                              const std::filesystem::path& aPasta);

private:
    platform::TFileHandle Ftrava;
};

} // namespace kovra
