#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kovra::test {

// The whole content of a file as bytes; "" for a file that cannot be read.
inline std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace kovra::test
