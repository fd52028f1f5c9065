#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kovra::test {

// Replaces a file's content with these bytes; throws when the file cannot be written.
inline void writeFile(const std::filesystem::path& file, const std::string& content)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace kovra::test
