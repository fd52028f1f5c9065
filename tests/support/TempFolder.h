#pragma once

#include <filesystem>

namespace kovra::test {

// A fresh folder under the system's temporary folder, open to the server's own user (the server
// runs as "firebird" and creates the database files), removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

} // namespace kovra::test
