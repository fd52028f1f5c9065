/*
 * Text helpers for trimming, converting between UTF-8 and UTF-16, and checking what XML can carry.
 * nextCodePoint is the one UTF-8 decoder: toUtf16 and isXmlText step through their input with it,
 * and it turns malformed input into U+FFFD instead of failing. appendUtf8 is its counterpart for
 * writing, used by fromUtf16.
 */
#include "configuration/TTextUtil.h"

namespace kovra {

namespace {

constexpr char32_t Replacement = 0xFFFD;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::string TTextUtil::trimControl(std::string_view value)
{
    std::size_t first = 0;
    std::size_t last = value.size();
    // The unsigned cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and be trimmed as blanks.
    while (first < last && static_cast<unsigned char>(value[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(value[last - 1]) <= 32)
        --last;
    return std::string(value.substr(first, last - first));
}

bool TTextUtil::isBlank(std::string_view value)
{
    for (char c : value) {
        if (static_cast<unsigned char>(c) > 32)
            return false;
    }
    return true;
}

// The caller must pass pos below utf8.size(). pos moves forward on every path, so loops over the
// text always end.
char32_t TTextUtil::nextCodePoint(std::string_view utf8, std::size_t& pos)
{
    const auto lead = static_cast<unsigned char>(utf8[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        // The smallest code point that needs this length; a lower result means an overlong form.
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return Replacement;
    }
    if (pos + length > utf8.size()) {
        ++pos;
        return Replacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(utf8[pos + i]);
        if (!isContinuation(byte)) {
            // Skips the lead byte only, so the byte that broke the sequence is read afresh: C3 41
            // gives U+FFFD and then "A".
            ++pos;
            return Replacement;
        }
        // Adds six bits per byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
        value = (value << 6) | (byte & 0x3F);
    }
    // Overlong forms, surrogate halves and values past U+10FFFF are not UTF-8.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return Replacement;
    }
    pos += length;
    return value;
}

void TTextUtil::appendUtf8(std::string& target, char32_t cp)
{
    // Writes the shortest form and does not check cp, so callers must keep surrogates and values
    // past U+10FFFF out.
    if (cp < 0x80) {
        target += static_cast<char>(cp);
    } else if (cp < 0x800) {
        target += static_cast<char>(0xC0 | (cp >> 6));
        target += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        target += static_cast<char>(0xE0 | (cp >> 12));
        target += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        target += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        target += static_cast<char>(0xF0 | (cp >> 18));
        target += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        target += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        target += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u16string TTextUtil::toUtf16(std::string_view utf8)
{
    std::u16string result;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    result.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = nextCodePoint(utf8, pos);
        if (cp >= 0x10000) {
            // U+1F600 leaves the offset 0xF600, split into its upper and lower ten bits: D83D
            // DE00.
            const char32_t offset = cp - 0x10000;
            result += static_cast<char16_t>(0xD800 + (offset >> 10));
            result += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        } else {
            result += static_cast<char16_t>(cp);
        }
    }
    return result;
}

std::string TTextUtil::fromUtf16(std::u16string_view utf16)
{
    std::string result;
    result.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            // The low half was consumed with the high one; without this step it would be read
            // again as a lone surrogate.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form and becomes U+FFFD.
            unit = Replacement;
        }
        appendUtf8(result, unit);
    }
    return result;
}

bool TTextUtil::isXmlText(std::string_view utf8)
{
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const std::size_t start = pos;
        const char32_t cp = nextCodePoint(utf8, pos);
        // U+FFFD decoded from anything but its own three bytes marks a malformed sequence.
        if (cp == Replacement && pos - start != 3)
            return false;
        // Of the control characters below 0x20, XML 1.0 allows only tab, line feed and carriage
        // return.
        if (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D)
            return false;
        if (cp == 0xFFFE || cp == 0xFFFF)
            return false;
    }
    return true;
}

} // namespace kovra
