/*
 * Converts passwords between UTF-8 in memory and base64 of single-byte characters, with TTextUtil
 * doing the character work on both sides. encode narrows code points to bytes and packs them in
 * threes; decode unpacks groups of four and widens the bytes back to UTF-8. isWellFormed is a
 * separate strict check that decode does not call.
 */
#include "configuration/TPasswordBase64.h"

#include "configuration/TTextUtil.h"

#include <cstdint>
#include <vector>

namespace kovra {

namespace {

constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool inAlphabet(char c)
{
    return Alphabet.find(c) != std::string_view::npos;
}

std::uint32_t sextet(char16_t unit)
{
    if (unit >= u'A' && unit <= u'Z')
        return unit - u'A';
    if (unit >= u'a' && unit <= u'z')
        return unit - u'a' + 26;
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0' + 52;
    if (unit == u'+')
        return 62;
    if (unit == u'/')
        return 63;
    // "=" also ends here as 0, so decode can assemble a padded group first and drop the surplus
    // bytes afterwards.
    return 0;
}

} // namespace

std::string TPasswordBase64::encode(std::string_view password)
{
    std::vector<unsigned char> bytes;
    std::size_t pos = 0;
    while (pos < password.size()) {
        const char32_t cp = TTextUtil::nextCodePoint(password, pos);
        // Malformed UTF-8 arrives as U+FFFD, which is above 0xFF, and so becomes "?" too.
        bytes.push_back(cp <= 0xFF ? static_cast<unsigned char>(cp) : '?');
    }
    std::string result;
    result.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Missing bytes stay 0 in the group. For "é", the single byte 0xE9 gives 0xE90000, whose
        // top sextets 58 and 16 are "6" and "Q"; pads complete "6Q==".
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (left > 1)
            group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (left > 2)
            group |= bytes[i + 2];
        result += Alphabet[(group >> 18) & 0x3F];
        result += Alphabet[(group >> 12) & 0x3F];
        result += left > 1 ? Alphabet[(group >> 6) & 0x3F] : '=';
        result += left > 2 ? Alphabet[group & 0x3F] : '=';
    }
    return result;
}

std::string TPasswordBase64::decode(std::string_view encoded)
{
    // Groups are counted in UTF-16 code units, as the tools that share the file count them.
    const std::u16string units = TTextUtil::toUtf16(encoded);
    const std::size_t groups = units.size() / 4;
    std::string result;
    result.reserve(groups * 3);
    for (std::size_t g = 0; g < groups; ++g) {
        const char16_t* unit = units.data() + g * 4;
        const std::uint32_t value =
            (sextet(unit[0]) << 18) | (sextet(unit[1]) << 12) | (sextet(unit[2]) << 6) | sextet(unit[3]);
        std::size_t length = 3;
        // Pads shorten only the last whole group; an "=" in an earlier group counts as 0 and still
        // yields three bytes.
        if (g + 1 == groups) {
            if (unit[3] == u'=')
                --length;
            if (unit[3] == u'=' && unit[2] == u'=')
                --length;
        }
        const unsigned char bytes[3] = {static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(value)};
        // Bytes from 0x80 up take two bytes in UTF-8, so the result can outgrow the reserved size:
        // "6Q==" decodes to 0xE9, stored as C3 A9.
        for (std::size_t i = 0; i < length; ++i)
            TTextUtil::appendUtf8(result, bytes[i]);
    }
    return result;
}

bool TPasswordBase64::isWellFormed(std::string_view encoded)
{
    // This counts bytes where decode counts UTF-16 units; the two agree for accepted text, since a
    // non-ASCII byte fails the alphabet test.
    if (encoded.size() % 4 != 0)
        return false;
    std::size_t pads = 0;
    // Stops at two pads, so a third "=" is left for the loop below, which rejects it. Empty text
    // passes.
    while (pads < 2 && pads < encoded.size() && encoded[encoded.size() - 1 - pads] == '=')
        ++pads;
    for (std::size_t i = 0; i + pads < encoded.size(); ++i) {
        if (!inAlphabet(encoded[i]))
            return false;
    }
    return true;
}

} // namespace kovra
