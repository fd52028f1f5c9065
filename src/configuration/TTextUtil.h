#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kovra {

// Text helpers shared by the configuration units. Text is UTF-8 inside the program; these
// routines give the views that the file format and the orderings are defined on (UTF-16 code
// units, ISO 8859-1 bytes). Stateless; any thread.
class TTextUtil {
public:
    TTextUtil() = delete;

    // The value with every leading and trailing character of code 32 or less removed.
    static std::string trimControl(std::string_view value);
    // True when nothing but characters of code 32 or less is left after trimming.
    static bool isBlank(std::string_view value);

    // Decodes the code point that starts at pos and moves pos past it. A byte that does not
    // start a well-formed sequence gives U+FFFD and moves pos by one byte.
    static char32_t nextCodePoint(std::string_view utf8, std::size_t& pos);
    static void appendUtf8(std::string& target, char32_t codePoint);

    // The UTF-16 code units of the text (malformed bytes become U+FFFD).
    static std::u16string toUtf16(std::string_view utf8);
    static std::string fromUtf16(std::u16string_view utf16);

    // True when the text is well-formed UTF-8 and every character may stand in XML 1.0 content.
    static bool isXmlText(std::string_view utf8);
};

} // namespace kovra
