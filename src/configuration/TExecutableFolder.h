#pragma once

#include <filesystem>
#include <string>

namespace kovra {

// The folder of the running executable, with a trailing "/". The configuration file lies there
// and the default log folder is derived from it. Computed once while the process starts.
class TExecutableFolder {
public:
    TExecutableFolder() = delete;

    // Process start, main thread, before any other thread exists: the folder of the real path of
    // the executable (/proc/self/exe, symbolic links resolved). Later calls do nothing. Throws
    // std::filesystem::filesystem_error when the path cannot be read.
    static void initialize();
    // Same, for a given executable path (tools and tests that place the file elsewhere).
    // Replaces an earlier value; only while no other thread reads it.
    static void initialize(const std::filesystem::path& executable);

    // The folder; initialises it first if needed. Any thread once initialised.
    static const std::string& get();

    // The running program's own path as /proc/self/exe reads now, empty when it cannot be read.
    // The status channel names its instance by it. Any thread.
    static std::string executable();
};

} // namespace kovra
