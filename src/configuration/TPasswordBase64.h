#pragma once

#include <string>
#include <string_view>

namespace kovra {

// How passwords are kept in the configuration file, a form the sibling tools also read and
// write: base64 (RFC 4648 alphabet, "=" pads, no line breaks) of the password's ISO 8859-1
// bytes. Stateless; any thread.
class TPasswordBase64 {
public:
    TPasswordBase64() = delete;

    // Characters above code 255 have no ISO 8859-1 byte and are stored as "?".
    static std::string encode(std::string_view password);

    // Deliberately lenient, because files written by other tools must keep loading: the text is
    // taken in groups of four characters and a final short group is ignored; blanks, line breaks
    // and characters outside the alphabet are not skipped or rejected but count as the value 0;
    // one or two "=" at the end of the last group shorten the result by as many bytes. Each
    // decoded byte becomes the character of the same code. Never fails.
    static std::string decode(std::string_view encoded);

    // Whether decode reads the text as the encoder would have written it: whole groups of four
    // alphabet characters, with "=" only as the one or two pads at the end. Text that is not is
    // still decoded (see above), but what comes out is not the password that was meant.
    static bool isWellFormed(std::string_view encoded);
};

} // namespace kovra
