/*
 * Creates a uniquely named folder on construction and deletes it on destruction, ignoring errors
 * there.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace kovra::test {

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kovra-test-XXXXXX").string();
    // mkdtemp replaces the X's in place and creates the folder with mode 0700, hence the chmod
    // below.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("Cannot create a temporary folder under " + pattern);
    FPath = pattern;
    ::chmod(FPath.c_str(), 0777);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

} // namespace kovra::test
