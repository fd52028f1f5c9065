/*
 * Converts UTF-8 text into ISO 8859-1 bytes and LF line ends into CR LF.
 */
#include "RealisticBody.h"

#include "configuration/TTextUtil.h"

#include <stdexcept>

namespace kovra::test {

std::string toLatin1(const std::string& utf8)
{
    std::string result;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // nextCodePoint moves pos past the character it reads, which is what ends the loop.
        const char32_t cp = TTextUtil::nextCodePoint(utf8, pos);
        if (cp > 0xFF)
            throw std::invalid_argument("not ISO 8859-1");
        result += static_cast<char>(cp);
    }
    return result;
}

// Expects bare LF; a CR LF already in the text would become CR CR LF.
std::string toCrLf(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

} // namespace kovra::test
