#pragma once

#include "configuration/defaultPassword.h"
#include "configuration/kovraConfiguracao.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace kovra::test {

// A value of the tests' own for the installation's default password.
inline const std::string kTestDefaultPassword = "Test-Fallback#77";

inline void useTestDefaultPassword() { TDefaultPassword::setForTest(kTestDefaultPassword); }

// A folder of its own under the system's temporary folder, removed with everything in it.
class TTempFolder {
public:
    TTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kovra-config-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(FPath, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The text, given in UTF-8, as ISO 8859-1 bytes (every character must be below 256).
std::string toLatin1(const std::string& utf8);
// LF line ends turned into CR LF, as Windows tools write them.
std::string toCrLf(const std::string& text);

// Every difference between two configurations, one per line; empty when they are equal. Times
// compare to the millisecond. The log settings of every entry are compared.
std::string differences(IKovraConfiguracao& expected, IKovraConfiguracao& actual);

}  // namespace kovra::test
