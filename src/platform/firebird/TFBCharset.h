#pragma once

#include <string>
#include <string_view>

namespace kovra::platform {

// The connection character set (lc_ctype) and the conversion of text between it and UTF-8, the
// encoding of every string inside the system. NONE and OCTETS pass bytes through unchanged.
//
// Threads: conversions may run on any thread at once (each opens its own converter).
class TFBCharset {
public:
    // Accepts Firebird's names (UTF8, WIN1252, ISO8859_1, ...; any case). An empty name is NONE.
    // Throws EFIBError for a character set the layer cannot convert.
    explicit TFBCharset(const std::string& FirebirdName = "NONE");

    const std::string& Name() const noexcept { return FName; }
    bool PassThrough() const noexcept { return FIconvName.empty(); }
    // The longest byte sequence of one character in this set.
    int BytesPerChar() const noexcept { return FBytesPerChar; }

    // Throws EFIBError naming the character set when the text holds a character it lacks or a
    // byte sequence that is not valid in the source encoding.
    std::string ToConnection(const std::string& Utf8) const;
    std::string FromConnection(const std::string& Bytes) const;
    // The same without a copy where none is needed: the text itself when it travels as it is,
    // else its conversion, made in Scratch.
    std::string_view ToConnection(std::string_view Utf8, std::string& Scratch) const;
    // Bytes in the connection's character set into Out, as UTF-8.
    void FromConnection(std::string_view Bytes, std::string& Out) const;

    // Cuts a fixed-length character value to CharLength characters by dropping trailing blanks
    // only: multi-byte sets pad CHAR(n) values with blanks to n * bytes-per-character bytes.
    // Utf8Text says whether characters are counted as UTF-8 sequences or as bytes.
    static std::string CutPadding(std::string Text, unsigned CharLength, bool Utf8Text);
    // Bytes per character of a Firebird character set id (RDB$CHARACTER_SET_ID).
    static unsigned BytesPerCharOfId(unsigned CharsetId) noexcept;
    // Whether text in the character set id travels as UTF-8.
    static bool IsUtf8Id(unsigned CharsetId) noexcept { return CharsetId == 3 || CharsetId == 4; }

private:
    void convert(std::string_view text, const char* from, const char* to, std::string& out) const;
    bool utf8() const noexcept { return FIconvName == "UTF-8"; }

    std::string FName;
    std::string FIconvName;
    int FBytesPerChar = 1;
};

} // namespace kovra::platform
