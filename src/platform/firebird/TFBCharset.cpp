#include "platform/firebird/TFBCharset.h"

#include "platform/firebird/EFIBError.h"

#include <iconv.h>

#include <cerrno>
#include <cctype>

namespace kovra::platform {

namespace {

struct CharsetInfo {
    const char* firebird;
    const char* iconv;   // empty: bytes pass through
    int bytesPerChar;
};

constexpr CharsetInfo charsets[] = {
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

// Owner of one iconv descriptor.
class Converter {
public:
    Converter(const char* to, const char* from) : FHandle(::iconv_open(to, from)) {}
    ~Converter()
    {
        if (FHandle != reinterpret_cast<iconv_t>(-1))
            ::iconv_close(FHandle);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return FHandle; }

private:
    iconv_t FHandle;
};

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
    for (char c : FirebirdName)
        if (!std::isspace(static_cast<unsigned char>(c)))
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.empty())
        name = "NONE";
    for (const auto& info : charsets) {
        if (name == info.firebird) {
            FName = name;
            FIconvName = info.iconv;
            FBytesPerChar = info.bytesPerChar;
            Converter probe("UTF-8", FIconvName.empty() ? "UTF-8" : FIconvName.c_str());
            if (!probe.valid())
                throw EFIBError("Character set " + name + " is not available for conversion on this system");
            return;
        }
    }
    throw EFIBError("Unsupported connection character set \"" + FirebirdName + "\"");
}

std::string TFBCharset::convert(const std::string& text, const char* from, const char* to) const
{
    Converter cd(to, from);
    if (!cd.valid())
        throw EFIBError(std::string("Cannot convert text from ") + from + " to " + to);
    std::string out;
    out.resize(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        if (::iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                std::size_t used = static_cast<std::size_t>(outPtr - out.data());
                out.resize(out.size() * 2);
                outPtr = out.data() + used;
                outLeft = out.size() - used;
                continue;
            }
            std::size_t at = text.size() - inLeft;
            throw EFIBError("Text cannot be converted from " + std::string(from) + " to " + to + " (at byte "
                            + std::to_string(at) + " of \"" + text.substr(0, 64) + "\") for the " + FName
                            + " connection character set");
        }
    }
    out.resize(static_cast<std::size_t>(outPtr - out.data()));
    return out;
}

std::string TFBCharset::ToConnection(const std::string& Utf8) const
{
    if (PassThrough() || FIconvName == "UTF-8") {
        // UTF-8 connections still get their text checked: the server would reject a malformed
        // sequence with a less helpful message.
        if (!PassThrough())
            convert(Utf8, "UTF-8", "UTF-8");
        return Utf8;
    }
    return convert(Utf8, "UTF-8", FIconvName.c_str());
}

std::string TFBCharset::FromConnection(const std::string& Bytes) const
{
    if (PassThrough() || FIconvName == "UTF-8")
        return Bytes;
    return convert(Bytes, FIconvName.c_str(), "UTF-8");
}

std::string TFBCharset::CutPadding(std::string Text, unsigned CharLength, bool Utf8Text)
{
    std::size_t chars = Utf8Text ? utf8Length(Text) : Text.size();
    while (chars > CharLength && !Text.empty() && Text.back() == ' ') {
        Text.pop_back();
        --chars;
    }
    return Text;
}

unsigned TFBCharset::BytesPerCharOfId(unsigned CharsetId) noexcept
{
    switch (CharsetId) {
    case 3: return 3;                                      // UNICODE_FSS
    case 4: case 69: return 4;                             // UTF8, GB18030
    case 5: case 6: case 44: case 56: case 57: case 67: case 68: return 2; // the double-byte Asian sets
    default: return 1;
    }
}

} // namespace kovra::platform
