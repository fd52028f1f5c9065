/*
 * Keeps the executable's folder in one global, filled on first use through a once_flag that both
 * initialize overloads share.
 */
#include "configuration/TExecutableFolder.h"

#include <mutex>

namespace kovra {

namespace {

std::once_flag gInitialized;
std::string gFolder;

std::string folderOf(const std::filesystem::path& executable)
{
    std::string folder = executable.parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

void TExecutableFolder::initialize()
{
    // If canonical throws, call_once leaves the flag unset and the next call tries again.
    std::call_once(gInitialized, [] { gFolder = folderOf(std::filesystem::canonical("/proc/self/exe")); });
}

void TExecutableFolder::initialize(const std::filesystem::path& executable)
{
    // Marks the flag as used, so a later get() cannot replace this folder with the real one.
    std::call_once(gInitialized, [] {});
    gFolder = folderOf(std::filesystem::weakly_canonical(std::filesystem::absolute(executable)));
}

const std::string& TExecutableFolder::get()
{
    initialize();
    return gFolder;
}

std::string TExecutableFolder::executable()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

} // namespace kovra
