/*
 * Converts text between UTF-8 and the character set of a Firebird connection. The constructor
 * looks the set up by name in a fixed table and keeps its iconv name and character width for the
 * later calls. Pass-through sets leave bytes as they are, UTF-8 is only checked on its way to the
 * connection, and the other sets go through convert(), which borrows an iconv descriptor from a
 * cache kept per thread. Failures are thrown as EFIBError.
 */
#include "platform/firebird/TFBCharset.h"

#include "platform/firebird/EFIBError.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <map>

namespace kovra::platform {

namespace {

struct CharsetInfo {
    const char* firebird;
    const char* iconv; // empty: bytes pass through
    // The most bytes one character may take in this set, not the usual number.
    int bytesPerChar;
};

// Names stand in upper case without spaces, because the constructor brings its argument to that
// form before comparing.
constexpr CharsetInfo Charsets[] = {
    {"NONE", "", 1},
    {"OCTETS", "", 1},
    {"ASCII", "ASCII", 1},
    {"UTF8", "UTF-8", 4},
    {"UNICODE_FSS", "UTF-8", 3},
    {"WIN1250", "WINDOWS-1250", 1},
    {"WIN1251", "WINDOWS-1251", 1},
    {"WIN1252", "WINDOWS-1252", 1},
    {"WIN1253", "WINDOWS-1253", 1},
    {"WIN1254", "WINDOWS-1254", 1},
    {"WIN1255", "WINDOWS-1255", 1},
    {"WIN1256", "WINDOWS-1256", 1},
    {"WIN1257", "WINDOWS-1257", 1},
    {"WIN1258", "WINDOWS-1258", 1},
    {"ISO8859_1", "ISO-8859-1", 1},
    {"ISO8859_2", "ISO-8859-2", 1},
    {"ISO8859_3", "ISO-8859-3", 1},
    {"ISO8859_4", "ISO-8859-4", 1},
    {"ISO8859_5", "ISO-8859-5", 1},
    {"ISO8859_6", "ISO-8859-6", 1},
    {"ISO8859_7", "ISO-8859-7", 1},
    {"ISO8859_8", "ISO-8859-8", 1},
    {"ISO8859_9", "ISO-8859-9", 1},
    {"ISO8859_13", "ISO-8859-13", 1},
    {"DOS437", "CP437", 1},
    {"DOS850", "CP850", 1},
    {"DOS852", "CP852", 1},
    {"DOS860", "CP860", 1},
    {"KOI8R", "KOI8-R", 1},
    {"KOI8U", "KOI8-U", 1},
};

// iconv descriptors of this thread, opened once per pair of encodings: opening one costs more
// than converting a short text, and the transfer converts several texts per row.
class ConverterCache {
public:
    ~ConverterCache()
    {
        for (auto& [key, cd] : FOpen)
            ::iconv_close(cd);
    }

    // Null when the pair is not available.
    iconv_t get(const char* to, const char* from)
    {
        // The direction is part of the key: "UTF-8>CP850" and "CP850>UTF-8" are separate
        // descriptors.
        std::string key = std::string(from) + '>' + to;
        auto it = FOpen.find(key);
        if (it == FOpen.end()) {
            iconv_t cd = ::iconv_open(to, from);
            // iconv_open reports failure as -1, not null. A failed pair is not stored, so a later
            // call tries it again.
            if (cd == reinterpret_cast<iconv_t>(-1))
                return nullptr;
            it = FOpen.emplace(std::move(key), cd).first;
        }
        ::iconv(it->second, nullptr, nullptr, nullptr, nullptr); // back to the initial state
        return it->second;
    }

private:
    std::map<std::string, iconv_t> FOpen;
};

iconv_t converter(const char* to, const char* from)
{
    // One cache per thread, since a descriptor carries conversion state that two threads must not
    // mix. Its descriptors are closed when the thread ends.
    thread_local ConverterCache cache;
    return cache.get(to, from);
}

// Offset of the first byte that does not begin a well-formed UTF-8 sequence, or npos.
std::size_t invalidUtf8At(std::string_view text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len;
        // The smallest code that needs len bytes; anything lower was written in a longer form than
        // UTF-8 allows.
        unsigned min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            min = 0x10000;
        } else {
            return i;
        }
        // The text ends in the middle of a sequence; checked before the bytes after the first are
        // read.
        if (i + len > n)
            return i;
        // The mask keeps the lead byte's own bits. For C3 A9, len is 2 and the mask 0x1F, which
        // leaves 3; the loop then makes 3 << 6 | 0x29 = 0xE9.
        unsigned code = c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return i;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms, codes past the end of Unicode and surrogates. C0 80, for one,
        // decodes to 0, below its minimum of 0x80.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return i;
        i += len;
    }
    return std::string::npos;
}

// Counts the bytes that are not continuation bytes (10xxxxxx): 61 C3 A9 is three bytes but two
// characters. Expects well-formed text.
std::size_t utf8Length(const std::string& text)
{
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

TFBCharset::TFBCharset(const std::string& FirebirdName)
{
    std::string name;
    // Whitespace is dropped wherever it stands and case is ignored, so " win1252 " finds WIN1252.
    for (char c : FirebirdName)
        if (!std::isspace(static_cast<unsigned char>(c)))
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.empty())
        name = "NONE";
    for (const auto& info : Charsets) {
        if (name == info.firebird) {
            FName = name;
            FIconvName = info.iconv;
            FBytesPerChar = info.bytesPerChar;
            // Opening the descriptor here makes a conversion the system lacks fail at
            // construction, not at the first text read.
            if (!FIconvName.empty() && !converter("UTF-8", FIconvName.c_str()))
                throw EFIBError("Character set " + name + " is not available for conversion on this system");
            return;
        }
    }
    throw EFIBError("Unsupported connection character set \"" + FirebirdName + "\"");
}

void TFBCharset::convert(std::string_view text, const char* from, const char* to, std::string& out) const
{
    iconv_t cd = converter(to, from);
    if (!cd)
        throw EFIBError(std::string("Cannot convert text from ") + from + " to " + to);
    // Starts with room for four bytes per input byte and some spare: 10 bytes of text get 56.
    // Empty text skips the loop and gives an empty result.
    out.resize(text.size() * 4 + 16);
    // iconv does not write through its input pointer.
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        if (::iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                // Growing may move the buffer, so the write position is kept as an offset and the
                // pointer rebuilt from it. The input pointer stays where iconv stopped, and the
                // next round goes on from there.
                std::size_t used = static_cast<std::size_t>(outPtr - out.data());
                out.resize(out.size() * 2);
                outPtr = out.data() + used;
                outLeft = out.size() - used;
                continue;
            }
            // iconv stops in front of the bytes it cannot convert, so the count consumed is their
            // offset: 20 bytes with 5 left means byte 15.
            std::size_t at = text.size() - inLeft;
            throw EFIBError("Text cannot be converted from " + std::string(from) + " to " + to + " (at byte " +
                            std::to_string(at) + " of \"" + std::string(text.substr(0, 64)) + "\") for the " + FName +
                            " connection character set");
        }
    }
    out.resize(static_cast<std::size_t>(outPtr - out.data()));
}

std::string TFBCharset::ToConnection(const std::string& Utf8) const
{
    std::string scratch;
    const std::string_view bytes = ToConnection(std::string_view(Utf8), scratch);
    // The view points into scratch only when a conversion took place; otherwise it still shows the
    // caller's own bytes.
    return bytes.data() == scratch.data() ? scratch : Utf8;
}

std::string TFBCharset::FromConnection(const std::string& Bytes) const
{
    if (PassThrough() || utf8())
        return Bytes;
    std::string out;
    convert(Bytes, FIconvName.c_str(), "UTF-8", out);
    return out;
}

// The result is a view of either Utf8 or Scratch, so both must outlive it, and the next call with
// the same Scratch may overwrite it.
std::string_view TFBCharset::ToConnection(std::string_view Utf8, std::string& Scratch) const
{
    if (PassThrough())
        return Utf8;
    if (utf8()) {
        // Checked here: the server would reject a malformed sequence with a less helpful message.
        if (std::size_t at = invalidUtf8At(Utf8); at != std::string::npos)
            throw EFIBError("Text is not valid UTF-8 (at byte " + std::to_string(at) + " of \"" +
                            std::string(Utf8.substr(0, 64)) + "\") for the " + FName + " connection character set");
        return Utf8;
    }
    convert(Utf8, "UTF-8", FIconvName.c_str(), Scratch);
    return Scratch;
}

// Replaces what Out held and can reuse its storage from call to call. Bytes must not be a view
// into Out, which is resized before the input is read.
void TFBCharset::FromConnection(std::string_view Bytes, std::string& Out) const
{
    if (PassThrough() || utf8())
        Out.assign(Bytes);
    else
        convert(Bytes, FIconvName.c_str(), "UTF-8", Out);
}

// Drops trailing spaces only while the text has more than CharLength characters. With CharLength
// 3, "ab" and ten spaces count 12 characters, so nine spaces go and "ab " stays. A last character
// other than a space ends the cutting, even if the text is still too long.
std::string TFBCharset::CutPadding(std::string Text, unsigned CharLength, bool Utf8Text)
{
    std::size_t chars = Utf8Text ? utf8Length(Text) : Text.size();
    while (chars > CharLength && !Text.empty() && Text.back() == ' ') {
        Text.pop_back();
        --chars;
    }
    return Text;
}

// Works from the numeric character set id, not a name, so it also answers for sets the Charsets
// table does not list, such as 69.
unsigned TFBCharset::BytesPerCharOfId(unsigned CharsetId) noexcept
{
    switch (CharsetId) {
    case 3: return 3; // UNICODE_FSS
    case 4:
    case 69: return 4; // UTF8, GB18030
    case 5:
    case 6:
    case 44:
    case 56:
    case 57:
    case 67:
    case 68: return 2; // the double-byte Asian sets
    default: return 1;
    }
}

} // namespace kovra::platform
