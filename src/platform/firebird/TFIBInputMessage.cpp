/*
 * Builds a message layout from the server's description of a statement's inputs and writes typed
 * values straight into its buffer. The constructor fixes each slot's kind, type and offsets; the
 * setters then either store a value at those offsets or, when it does not suit the slot, put it in
 * FApartValues. FApart counts the slots in that second state, and Fits() rests on it. Value()
 * reads back from whichever place holds the current value, so a sender can rebuild the inputs as a
 * list.
 */
#include "platform/firebird/TFIBInputMessage.h"

#include "platform/firebird/EFIBConnectionLost.h"
#include "platform/firebird/Status.h"
#include "platform/firebird/TIscDateTime.h"
#include "platform/firebird/TpFIBDatabase.h"

#include <cstring>
#include <stdexcept>

namespace kovra::platform {

namespace {

constexpr unsigned CharsetOctets = 1;
// Bounds both the size of a text slot and the text SetString accepts, and stays within what the
// two-byte length prefix can hold.
constexpr unsigned MaxVaryingLength = 32765;

template <typename T> T load(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T> void store(unsigned char* p, T value)
{
    std::memcpy(p, &value, sizeof(T));
}

} // namespace

TFIBInputMessage::TFIBInputMessage(TpFIBDatabase& Database, const TFIBPreparedStatement& Prepared,
                                   std::vector<std::string> Names)
    : FDatabase(Database), FNames(std::move(Names))
{
    EFIBError::OnDatabase(&FDatabase, [&] {
        fb::Status status(FDatabase.Client());
        Firebird::IMessageMetadata* in = Prepared.Input.get();
        const unsigned count = in->getCount(&status);
        FSlots.resize(count);
        FApartValues.resize(count);
        fb::Ref<Firebird::IMetadataBuilder> builder(in->getBuilder(&status));
        for (unsigned i = 0; i < count; ++i) {
            TSlot& s = FSlots[i];
            // The lowest bit of an SQL type code only says that the value may be NULL. It is
            // removed for the comparisons below and set again for each input in the builder, so
            // that the null indicator counts.
            const unsigned type = in->getType(&status, i) & ~1u;
            unsigned length = in->getLength(&status, i);
            int scale = in->getScale(&status, i);
            s.charset = in->getCharSet(&status, i);
            s.type = type;
            switch (type) {
            case SQL_TEXT:
            case SQL_VARYING:
                s.kind = TKind::Text;
                s.type = SQL_VARYING;
                length = std::min(length, MaxVaryingLength);
                s.capacity = length;
                scale = 0;
                break;
            case SQL_SHORT:
            case SQL_LONG:
            case SQL_INT64:
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                s.kind = TKind::Integer;
                s.type = SQL_INT64;
                length = sizeof(int64_t);
                // Scale 0 makes the BIGINT a whole number whatever the input's own scale: 5 sent
                // to a NUMERIC(9,2) input means 5.00, where a kept scale of -2 would make it 0.05.
                scale = 0;
                break;
            case SQL_TIMESTAMP:
            case SQL_TYPE_DATE:
            case SQL_TYPE_TIME:
                s.kind = TKind::Moment;
                length = type == SQL_TIMESTAMP ? sizeof(ISC_TIMESTAMP) : sizeof(ISC_DATE);
                scale = 0;
                break;
            default: break;
            }
            builder->setType(&status, i, s.type | 1u);
            builder->setSubType(&status, i, in->getSubType(&status, i));
            builder->setLength(&status, i, length);
            builder->setScale(&status, i, scale);
            builder->setCharSet(&status, i, s.charset);
        }
        FShape.reset(builder->getMetadata(&status));
        // Offsets exist only once the builder has produced the finished metadata, hence a second
        // pass over the slots.
        for (unsigned i = 0; i < count; ++i) {
            FSlots[i].offset = FShape->getOffset(&status, i);
            FSlots[i].nullOffset = FShape->getNullOffset(&status, i);
        }
        FBuffer.assign(FShape->getMessageLength(&status), 0);
    });
    // The buffer was filled with zeros, and a zero indicator means "not NULL", so each slot has to
    // be marked NULL explicitly.
    for (TSlot& s : FSlots)
        present(s, false);
}

TFIBInputMessage::TSlot& TFIBInputMessage::slot(unsigned Index)
{
    if (Index >= FSlots.size())
        throw std::out_of_range("Parameter index out of bounds (" + std::to_string(Index) + ")");
    return FSlots[Index];
}

void TFIBInputMessage::present(TSlot& Slot, bool Present)
{
    store<short>(FBuffer.data() + Slot.nullOffset, Present ? 0 : -1);
}

// Expects an Index already checked by slot(). The count rises only when the slot was not apart
// before: two over-long texts in a row for one input leave FApart at 1, and a fitting one then
// brings it back to 0. The slot's bytes in the buffer are left as they were and must not be read
// while apart is set.
void TFIBInputMessage::keepApart(unsigned Index, Variant Value)
{
    TSlot& s = FSlots[Index];
    if (!s.apart)
        ++FApart;
    s.apart = true;
    FApartValues[Index] = std::move(Value);
}

// The old Variant stays in FApartValues, but it is not read again until keepApart has replaced it.
void TFIBInputMessage::rejoin(TSlot& Slot)
{
    if (!Slot.apart)
        return;
    Slot.apart = false;
    --FApart;
}

std::string TFIBInputMessage::label(unsigned Index) const
{
    // Counts from 1 for the reader, so Index 2 is shown as "Parameter 3".
    const std::string& name = Name(Index);
    return "Parameter " + std::to_string(Index + 1) + (name.empty() ? std::string() : " (" + name + ")");
}

const std::string& TFIBInputMessage::Name(unsigned Index) const
{
    // Static because the result is a reference, which must stay valid when there is no name for
    // Index.
    static const std::string none;
    return Index < FNames.size() ? FNames[Index] : none;
}

void TFIBInputMessage::SetNull(unsigned Index)
{
    TSlot& s = slot(Index);
    rejoin(s);
    // NULL suits a slot of any kind, so even an input of kind Other fits the message again.
    present(s, false);
    // An empty text in its place, so that the bytes of an earlier value do not travel with it.
    if (s.kind == TKind::Text)
        store<unsigned short>(FBuffer.data() + s.offset, 0);
}

void TFIBInputMessage::SetInteger(unsigned Index, int64_t Value)
{
    TSlot& s = slot(Index);
    if (s.kind != TKind::Integer)
        return keepApart(Index, Variant(Value));
    rejoin(s);
    store<int64_t>(FBuffer.data() + s.offset, Value);
    present(s, true);
}

void TFIBInputMessage::SetString(unsigned Index, std::string_view Utf8)
{
    TSlot& s = slot(Index);
    if (s.kind != TKind::Text)
        return keepApart(Index, Variant(std::string(Utf8)));
    // The view points either at the caller's text or into FScratch, so FScratch must not change
    // before the copy below. Both length checks count converted bytes: five "é" take 10 bytes in
    // UTF-8 but 5 in WIN1252, and so fit a capacity of 5. When a check or the conversion throws,
    // the input keeps its earlier value.
    std::string_view bytes = Utf8;
    if (s.charset != CharsetOctets) {
        try {
            bytes = FDatabase.Charset().ToConnection(Utf8, FScratch);
        } catch (const EFIBError& e) {
            EFIBError::OnDatabase(&FDatabase, [&] { RethrowWithContext(e, label(Index)); });
        }
    }
    if (bytes.size() > MaxVaryingLength) {
        EFIBError error(label(Index) + ": text of " + std::to_string(bytes.size()) +
                        " bytes is longer than a parameter can carry");
        error.SetDatabase(&FDatabase);
        throw error;
    }
    if (bytes.size() > s.capacity)
        // Sent at its own length, the server reports it as too long for its input in its own words.
        return keepApart(Index, Variant(std::string(Utf8)));
    rejoin(s);
    unsigned char* data = FBuffer.data() + s.offset;
    store<unsigned short>(data, static_cast<unsigned short>(bytes.size()));
    std::memcpy(data + 2, bytes.data(), bytes.size());
    present(s, true);
}

void TFIBInputMessage::SetDateTime(unsigned Index, double OleDate)
{
    TSlot& s = slot(Index);
    if (s.kind != TKind::Moment)
        return keepApart(Index, Variant::Date(OleDate));
    rejoin(s);
    // One OLE value serves the three types: 2.25 is 1 January 1900, 06:00, of which a timestamp
    // stores both parts, a date input the day and a time input 06:00.
    const TIscDateTime moment = TIscDateTime::fromOle(OleDate);
    unsigned char* data = FBuffer.data() + s.offset;
    if (s.type == SQL_TIMESTAMP) {
        store<ISC_DATE>(data, moment.date);
        store<ISC_TIME>(data + sizeof(ISC_DATE), moment.time);
    } else if (s.type == SQL_TYPE_DATE) {
        store<ISC_DATE>(data, moment.date);
    } else {
        store<ISC_TIME>(data, moment.time);
    }
    present(s, true);
}

Variant TFIBInputMessage::Value(unsigned Index) const
{
    if (Index >= FSlots.size())
        throw std::out_of_range("Parameter index out of bounds (" + std::to_string(Index) + ")");
    const TSlot& s = FSlots[Index];
    // Checked before the null indicator, which still describes the value stored before this one
    // was put apart.
    if (s.apart)
        return FApartValues[Index];
    if (load<short>(FBuffer.data() + s.nullOffset))
        return Variant::Null();
    const unsigned char* data = FBuffer.data() + s.offset;
    switch (s.kind) {
    case TKind::Text: {
        const std::string_view bytes(reinterpret_cast<const char*>(data + 2), load<unsigned short>(data));
        std::string text;
        if (s.charset == CharsetOctets)
            text.assign(bytes);
        else
            FDatabase.Charset().FromConnection(bytes, text);
        return Variant(std::move(text));
    }
    case TKind::Integer: return Variant(load<int64_t>(data));
    case TKind::Moment: {
        TIscDateTime moment;
        // A time input carries no day. Taking the OLE epoch as its day leaves just the fraction,
        // so 06:00 reads back as 0.25.
        if (s.type != SQL_TYPE_TIME)
            moment.date = load<ISC_DATE>(data);
        else
            moment.date = TIscDateTime::OleEpoch;
        if (s.type == SQL_TIMESTAMP)
            moment.time = load<ISC_TIME>(data + sizeof(ISC_DATE));
        else if (s.type == SQL_TYPE_TIME)
            moment.time = load<ISC_TIME>(data);
        return Variant::Date(moment.toOle());
    }
    case TKind::Other: break;
    }
    return Variant::Null(); // an input of another type holds a value only apart
}

} // namespace kovra::platform
