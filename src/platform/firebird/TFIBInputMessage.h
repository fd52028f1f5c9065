#pragma once

#include "platform/firebird/Ref.h"
#include "platform/firebird/TFIBPreparedStatement.h"
#include "platform/variant/Variant.h"

#include <firebird/Interface.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::platform {

class TpFIBDatabase;

// The input message of one prepared statement, filled by position with typed values and sent as
// it is: nothing is looked up by name, converted to a Variant or laid out again per execution.
//
// Its shape follows what the server described for each input, once: a text input travels as
// VARYING of the input's declared length in bytes, in the connection's character set (OCTETS as
// it is); a numeric input as BIGINT; a date, time or timestamp input as itself. A value that does
// not fit that shape (a text longer than its input, a number for a text input, anything for an
// input of another type) is kept aside, and the statement then sends the whole message as a
// parameter list would travel (TFIBStatement), so the server converts and checks it exactly as it
// does for a list, with the same errors. Every input starts NULL.
//
// Owns its buffer and shape; refers to the connection for its character set, and must not outlive
// it. Threads: one at a time. Errors: EFIBError naming the input ("Parameter 3 (NOME): ...") for a
// text the connection's character set cannot carry or longer than a parameter can carry; the
// error names the connection. An index out of range throws std::out_of_range.
class TFIBInputMessage {
public:
    // Names, when given, name each input in errors (empty for a positional one).
    TFIBInputMessage(TpFIBDatabase& Database, const TFIBPreparedStatement& Prepared,
                     std::vector<std::string> Names = {});
    TFIBInputMessage(const TFIBInputMessage&) = delete;
    TFIBInputMessage& operator=(const TFIBInputMessage&) = delete;

    unsigned Count() const noexcept { return static_cast<unsigned>(FSlots.size()); }

    void SetNull(unsigned Index);
    void SetInteger(unsigned Index, int64_t Value);
    // Utf8 is converted to the connection's character set here.
    void SetString(unsigned Index, std::string_view Utf8);
    // An OLE date (days since 1899-12-30, the time of day as the fraction); a date input keeps
    // the day, a time input the time.
    void SetDateTime(unsigned Index, double OleDate);

    // For the statement that sends it.

    // Whether every value fits the message's own shape, so that Metadata and Buffer are the
    // message to send.
    bool Fits() const noexcept { return FApart == 0; }
    Firebird::IMessageMetadata* Metadata() const noexcept { return FShape.get(); }
    const unsigned char* Buffer() const noexcept { return FBuffer.data(); }
    // The value at Index as a parameter list would hold it, and the input's name.
    Variant Value(unsigned Index) const;
    const std::string& Name(unsigned Index) const;

private:
    enum class TKind { Text, Integer, Moment, Other };
    struct TSlot {
        TKind kind = TKind::Other;
        unsigned type = 0; // as the message carries it, without the nullable bit
        unsigned charset = 0;
        unsigned capacity = 0; // bytes of a text
        unsigned offset = 0;
        unsigned nullOffset = 0;
        bool apart = false; // the value is in FApartValues
    };

    TSlot& slot(unsigned Index);
    void present(TSlot& Slot, bool Present);
    void keepApart(unsigned Index, Variant Value);
    void rejoin(TSlot& Slot);
    std::string label(unsigned Index) const;

    TpFIBDatabase& FDatabase;
    std::vector<std::string> FNames;
    std::vector<TSlot> FSlots;
    fb::Ref<Firebird::IMessageMetadata> FShape;
    std::vector<unsigned char> FBuffer;
    std::vector<Variant> FApartValues;
    unsigned FApart = 0;
    std::string FScratch;
};

} // namespace kovra::platform
