/*
 * Runs one prepared Firebird statement: parameter values are packed into an input message, the
 * statement is executed or opened as a cursor, and the server's output message is turned back into
 * Variants. Each run first closes an open cursor, then binds, then calls the server. Output lands
 * in FOutBuffer, which whole-row and single-column reads both decode through the offsets taken at
 * construction. Descriptions of the inputs and the last message shape are kept in the prepared
 * statement, so they outlive this object when the statement goes back to the connection. An
 * exception inside guarded marks the statement failed and prevents that return.
 */
#include "platform/firebird/TFIBStatement.h"

#include "platform/firebird/EFIBConnectionLost.h"

#include "platform/firebird/Status.h"
#include "platform/firebird/TFIBInputMessage.h"
#include "platform/firebird/TIscDateTime.h"
#include "platform/firebird/TpFIBDatabase.h"
#include "platform/firebird/TpFIBTransaction.h"
#include "platform/firebird/powerOfTen.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace kovra::platform {

namespace {

constexpr unsigned CharsetOctets = 1;
// Together with the two-byte length in front of it, the longest text takes 32767 bytes of the
// message.
constexpr unsigned MaxVaryingLength = 32765;

// Values sit at byte offsets inside a plain byte buffer, so they are copied out with memcpy;
// casting the pointer would break the aliasing rules and could break alignment.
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

// How one input value travels: the message type and the bytes behind it.
struct TFIBStatement::InputSlot {
    // This is the type the value is sent as, which may differ from the one the server described:
    // text given for an INTEGER input has SQL_VARYING here.
    unsigned type = 0; // SQL type with the nullable bit
    unsigned length = 0;
    int scale = 0;
    unsigned charset = 0;
    int subType = 0;
    bool null = true;
    // Holds the bytes after conversion to the connection's character set, so its size is the
    // length on the wire and not a count of characters.
    std::string text;    // SQL_VARYING payload
    int64_t integer = 0; // SQL_INT64, SQL_BOOLEAN
    double real = 0;     // SQL_DOUBLE
    int iscDate = 0;
    unsigned iscTime = 0;
    ISC_QUAD blob{};
};

// Works on the scaled integer that readValue leaves in a row. NUMERIC with scale -2 and raw 12345
// gives factor 10^2 and Currency{1234500}, which is 123.45. With scale -6, raw 1234567 has more
// decimals than Currency holds and becomes the double 1.234567. Values of other types, and
// integers with scale 0, come back unchanged.
Variant ColumnValue(const TFIBColumnInfo& Column, const Variant& Stored)
{
    if (Stored.isNullOrEmpty())
        return Variant::Null();
    const bool scaled =
        Column.Scale < 0 && (Column.SQLType == SQL_SHORT || Column.SQLType == SQL_LONG || Column.SQLType == SQL_INT64);
    if (!scaled)
        return Stored;
    const int decimals = -Column.Scale;
    const int64_t raw = Stored.asInt64();
    if (decimals <= 4) {
        // Dividing the limits by the factor tests for overflow before the multiplication, since
        // signed overflow would be undefined. At four decimals the factor is 1 and any raw value
        // passes.
        const int64_t factor = powerOfTen(4 - decimals);
        // NUMERIC(18,d) values near the limit do not fit four decimals: they stay floating.
        if (raw <= INT64_MAX / factor && raw >= INT64_MIN / factor)
            return Variant(Currency{raw * factor});
    }
    return Variant(static_cast<double>(raw) / static_cast<double>(powerOfTen(decimals)));
}

// Reads the column descriptions once, so that fetching a row needs no further metadata calls. The
// offsets come from the same Output metadata that is later passed to execute and openCursor; they
// are valid for FOutBuffer only as long as the two stay the same object. A statement without
// columns leaves FColumns empty, and execute tests for that.
TFIBStatement::TFIBStatement(TpFIBDatabase& Database, TpFIBTransaction& Transaction, const std::string& ServerSQL)
    : FDatabase(Database), FPrepared(Database.PrepareStatement(ServerSQL, Transaction))
{
    fb::FBClient& client = FDatabase.Client();
    fb::Status status(client);
    Firebird::IMessageMetadata* out = FPrepared->Output.get();
    const unsigned count = out->getCount(&status);
    FColumns.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        TFIBColumnInfo& c = FColumns[i];
        c.Name = out->getAlias(&status, i);
        c.Relation = out->getRelation(&status, i);
        c.SQLType = out->getType(&status, i) & ~1u;
        c.SubType = out->getSubType(&status, i);
        c.Scale = out->getScale(&status, i);
        c.Length = out->getLength(&status, i);
        c.CharsetId = out->getCharSet(&status, i);
        // The length is in bytes, while padding has to be cut by characters: 40 bytes in a
        // character set of 4 bytes per character are 10 characters.
        if (c.SQLType == SQL_TEXT || c.SQLType == SQL_VARYING)
            c.CharLength = c.Length / TFBCharset::BytesPerCharOfId(c.CharsetId);
    }
    FColumnLayout.resize(count);
    for (unsigned i = 0; i < count; ++i)
        FColumnLayout[i] = {out->getOffset(&status, i), out->getNullOffset(&status, i)};
    FOutBuffer.assign(out->getMessageLength(&status), 0);
}

// The cursor is closed before the statement is handed back, so the next borrower does not get one
// with a result set still open. After a failure the statement stays in FPrepared and is destroyed
// with this object.
TFIBStatement::~TFIBStatement()
{
    CloseCursor();
    if (!FFailed)
        FDatabase.ReleaseStatement(std::move(FPrepared));
}

// Counts the server's "?" places, so a name used twice in the text counts twice.
unsigned TFIBStatement::InputCount() const
{
    fb::Status status(FDatabase.Client());
    return FPrepared->Input->getCount(&status);
}

// Wraps the public operations that talk to the server or convert values. FFailed is set for an
// exception of any kind, including a value that could not be encoded, and nothing here resets it.
template <typename F> auto TFIBStatement::guarded(F&& body)
{
    try {
        return EFIBError::OnDatabase(&FDatabase, body);
    } catch (...) {
        FFailed = true;
        throw;
    }
}

// Creates the BLOB in the transaction that will run the statement and returns the id that stands
// for it in the message. 70000 bytes go out as segments of 32768, 32768 and 4464. An empty string
// writes no segment but still yields the id of an empty BLOB.
ISC_QUAD TFIBStatement::writeBlob(Firebird::ITransaction* transaction, const std::string& bytes)
{
    fb::Status status(FDatabase.Client());
    ISC_QUAD id{};
    fb::Ref<Firebird::IBlob> blob(FDatabase.Attachment()->createBlob(&status, transaction, &id, 0, nullptr));
    constexpr std::size_t Segment = 32768;
    for (std::size_t at = 0; at < bytes.size(); at += Segment) {
        std::size_t n = std::min(Segment, bytes.size() - at);
        blob->putSegment(&status, static_cast<unsigned>(n), bytes.data() + at);
    }
    blob->close(&status);
    blob.release(); // a successful close has released the interface
    return id;
}

// Joins the segments into one string. Character set conversion waits until the end, because a
// multi-byte character may be split between two reads.
std::string TFIBStatement::readBlob(Firebird::ITransaction* transaction, const ISC_QUAD& id, bool text)
{
    fb::Status status(FDatabase.Client());
    ISC_QUAD blobId = id;
    fb::Ref<Firebird::IBlob> blob(FDatabase.Attachment()->openBlob(&status, transaction, &blobId, 0, nullptr));
    std::string bytes;
    std::vector<char> chunk(32768);
    for (;;) {
        unsigned got = 0;
        int result = blob->getSegment(&status, static_cast<unsigned>(chunk.size()), chunk.data(), &got);
        // RESULT_SEGMENT means the segment was larger than the chunk and the rest follows at the
        // next call, so its bytes are kept just like those of a complete segment.
        if (result == Firebird::IStatus::RESULT_OK || result == Firebird::IStatus::RESULT_SEGMENT)
            bytes.append(chunk.data(), got);
        else
            break;
    }
    blob->close(&status);
    blob.release();
    return text ? FDatabase.Charset().FromConnection(bytes) : bytes;
}

// InputsKnown is a flag of its own because an empty list is also the right answer for a statement
// without parameters. It is set last, so an exception halfway leads to a fresh read the next time.
void TFIBStatement::describeInputs()
{
    if (FPrepared->InputsKnown)
        return;
    fb::Status status(FDatabase.Client());
    Firebird::IMessageMetadata* in = FPrepared->Input.get();
    auto& inputs = FPrepared->Inputs;
    inputs.resize(in->getCount(&status));
    for (unsigned i = 0; i < inputs.size(); ++i) {
        inputs[i].Type = in->getType(&status, i) & ~1u;
        inputs[i].Length = in->getLength(&status, i);
        inputs[i].Scale = in->getScale(&status, i);
        inputs[i].CharsetId = in->getCharSet(&status, i);
        inputs[i].SubType = in->getSubType(&status, i);
    }
    FPrepared->InputsKnown = true;
}

// A parameter value encoded as the message carries it, for the input the server describes.
// Text goes as VARYING in the connection's character set (OCTETS as it is), numbers as BIGINT
// (currency scaled by 4) or DOUBLE, dates as the server's date and time; a BLOB is written first
// through writeBlob and travels as its id. Errors do not name the parameter: the caller does.
TFIBStatement::InputSlot TFIBStatement::encodeValue(const TFIBPreparedStatement::InputDescriptor& input,
                                                    const Variant& v, const TFBCharset& charset,
                                                    const std::function<ISC_QUAD(const std::string&)>& writeBlob)
{
    InputSlot s;
    const unsigned target = input.Type;
    s.type = target;
    s.length = input.Length;
    s.scale = input.Scale;
    s.charset = input.CharsetId;
    s.subType = input.SubType;
    // A null keeps the type and length the server described and returns before the switch. It
    // therefore writes no BLOB and is accepted even for a type the switch rejects.
    s.null = v.isNullOrEmpty();
    if (s.null)
        return s;
    const VarType kind = v.type();
    const bool isText = kind == VarType::String;
    // Turns the slot into a VARYING whatever type the server described. The limit is checked after
    // conversion, since the connection's character set may need more or fewer bytes than the UTF-8
    // text. An empty string declares a length of 1, while the length stored in the message stays
    // 0.
    auto asVarying = [&](const std::string& utf8, unsigned charsetId) {
        s.type = SQL_VARYING;
        s.text = charsetId == CharsetOctets ? utf8 : charset.ToConnection(utf8);
        if (s.text.size() > MaxVaryingLength)
            throw EFIBError("text of " + std::to_string(s.text.size()) + " bytes is longer than a parameter can carry");
        s.length = static_cast<unsigned>(std::max<std::size_t>(s.text.size(), 1));
        s.scale = 0;
        s.charset = charsetId;
    };
    switch (target) {
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_NULL: asVarying(v.asString(), s.charset); break;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        // Text for a number is sent as text and the server does the conversion, so a malformed
        // number is reported by the server at execution and not here.
        if (isText) {
            asVarying(v.asString(), 0);
        } else if (kind == VarType::Int32 || kind == VarType::UInt8 || kind == VarType::Int64) {
            // The integer goes with scale 0 even to a NUMERIC input; the server rescales it to the
            // column's own scale.
            s.type = SQL_INT64;
            s.length = sizeof(int64_t);
            s.scale = 0;
            s.integer = v.asInt64();
        } else if (kind == VarType::Currency) {
            // Currency 12.5 travels as the integer 125000 with scale -4, which avoids rounding
            // through a double.
            s.type = SQL_INT64;
            s.length = sizeof(int64_t);
            s.scale = -4;
            s.integer = v.asCurrency().scaled;
        } else {
            s.type = SQL_DOUBLE;
            s.length = sizeof(double);
            s.scale = 0;
            s.real = v.asDouble();
        }
        break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
        if (isText) {
            asVarying(v.asString(), 0);
        } else {
            // Both halves are filled whatever the target; buildMessage stores the ones its type
            // needs. DATE and TIME share one length because ISC_DATE and ISC_TIME are both four
            // bytes.
            const TIscDateTime moment = TIscDateTime::fromOle(v.asDate());
            s.iscDate = moment.date;
            s.iscTime = moment.time;
            s.length = target == SQL_TIMESTAMP ? sizeof(ISC_TIMESTAMP) : sizeof(ISC_DATE);
        }
        break;
    case SQL_BOOLEAN:
        if (isText) {
            asVarying(v.asString(), 0);
        } else {
            s.integer = v.asInt64() != 0;
            s.length = 1;
        }
        break;
    case SQL_BLOB: {
        const std::string value = v.asString();
        // Subtype 1 is text and is converted to the connection's character set; other subtypes are
        // written byte for byte.
        const std::string bytes = s.subType == 1 ? charset.ToConnection(value) : value;
        s.blob = writeBlob(bytes);
        break;
    }
    default: throw EFIBError("parameters of SQL type " + std::to_string(target) + " are not supported");
    }
    return s;
}

// Encodes all values before building the message, because the message's shape depends on the type
// and length of each one. BLOBs are already written to the server during this step, in the given
// transaction.
void TFIBStatement::bind(TpFIBTransaction& Transaction, unsigned Count, const std::function<Variant(unsigned)>& Value,
                         const std::function<std::string(unsigned)>& Name)
{
    describeInputs();
    const auto& inputs = FPrepared->Inputs;
    const auto count = static_cast<unsigned>(inputs.size());
    if (Count != count)
        throw EFIBError("The statement has " + std::to_string(count) + " parameter(s) but its text names " +
                        std::to_string(Count));
    // With FInBuffer empty, inputMessage passes a null buffer. The shape is null as well, since
    // buildMessage does not run for a statement without inputs.
    if (count == 0) {
        FInBuffer.clear();
        return;
    }

    const auto blobWriter = [&](const std::string& bytes) { return writeBlob(Transaction.Handle(), bytes); };
    std::vector<InputSlot> values(count);
    for (unsigned i = 0; i < count; ++i) {
        const std::string name = Name(i);
        const std::string label =
            "Parameter " + std::to_string(i + 1) + (name.empty() ? std::string() : " (" + name + ")");
        // Both kinds of error get the position, counted from 1, and the name if there is one,
        // because encodeValue knows neither.
        try {
            values[i] = encodeValue(inputs[i], Value(i), FDatabase.Charset(), blobWriter);
        } catch (const EVariantError& e) {
            throw EFIBError(label + ": " + e.what());
        } catch (const EFIBError& e) {
            RethrowWithContext(e, label);
        }
    }
    buildMessage(values);
}

// Slots maps each "?" to its parameter. A text with :A, :B and :A again gives slots 0, 1, 0, so
// the value of A is encoded twice, and a BLOB value is written twice.
void TFIBStatement::bind(TpFIBTransaction& Transaction, const TFIBParams& Params)
{
    const auto& slots = Params.Slots();
    bind(
        Transaction, static_cast<unsigned>(slots.size()), [&](unsigned i) { return Params.Items(slots[i]).Value(); },
        [&](unsigned i) { return Params.Items(slots[i]).Name(); });
}

// A message whose values all fit its own shape goes as it is; one holding a value that does not
// (a text longer than its input, a value of another kind) is bound as a parameter list would be.
void TFIBStatement::bind(TpFIBTransaction& Transaction, const TFIBInputMessage& Inputs)
{
    if (Inputs.Fits())
        return;
    bind(
        Transaction, Inputs.Count(), [&](unsigned i) { return Inputs.Value(i); },
        [&](unsigned i) { return Inputs.Name(i); });
}

// Must make the same choice as bind did: a fitting typed message was not copied to FInBuffer, and
// any other was. The pointers are borrowed and hold until the next bind or a change of the typed
// message. The const_cast is there because the server interface takes a non-const input buffer.
std::pair<Firebird::IMessageMetadata*, unsigned char*> TFIBStatement::inputMessage(const TFIBInputMessage* Inputs)
{
    if (Inputs && Inputs->Fits())
        return {Inputs->Metadata(), const_cast<unsigned char*>(Inputs->Buffer())};
    return {FPrepared->LastInputShape.get(), FInBuffer.empty() ? nullptr : FInBuffer.data()};
}

// Lays the encoded values out in FInBuffer, building new metadata if the cached shape does not
// match.
void TFIBStatement::buildMessage(const std::vector<InputSlot>& values)
{
    fb::Status status(FDatabase.Client());
    const auto count = static_cast<unsigned>(values.size());
    // The message's shape follows the values' types; it is built again only when they change.
    std::vector<unsigned> key;
    key.reserve(count * 5);
    // Five numbers describe each value. The length is among them, so sending "abc" and then "abcd"
    // to the same input builds a new shape, while two integers in a row reuse it.
    for (const InputSlot& s : values)
        key.insert(key.end(),
                   {s.type, s.length, static_cast<unsigned>(s.scale), s.charset, static_cast<unsigned>(s.subType)});
    if (!FPrepared->LastInputShape || key != FPrepared->LastInputKey) {
        fb::Ref<Firebird::IMetadataBuilder> builder(FPrepared->Input->getBuilder(&status));
        for (unsigned i = 0; i < count; ++i) {
            const InputSlot& s = values[i];
            // Bit 1 marks the input as nullable, so that the null indicator stored below is valid
            // for it whether or not the server described it so.
            builder->setType(&status, i, s.type | 1u);
            builder->setSubType(&status, i, s.subType);
            builder->setLength(&status, i, s.length);
            builder->setScale(&status, i, s.scale);
            builder->setCharSet(&status, i, s.charset);
        }
        fb::Ref<Firebird::IMessageMetadata> shape(builder->getMetadata(&status));
        FPrepared->LastInputLayout.resize(count);
        for (unsigned i = 0; i < count; ++i)
            FPrepared->LastInputLayout[i] = {shape->getOffset(&status, i), shape->getNullOffset(&status, i)};
        FPrepared->LastInputLength = shape->getMessageLength(&status);
        FPrepared->LastInputShape = std::move(shape);
        FPrepared->LastInputKey = key;
    }

    // Zeroing the whole buffer keeps bytes of an earlier execution out of null values and unused
    // space.
    FInBuffer.assign(FPrepared->LastInputLength, 0);
    for (unsigned i = 0; i < count; ++i) {
        const InputSlot& s = values[i];
        const auto [offset, nullOffset] = FPrepared->LastInputLayout[i];
        unsigned char* data = FInBuffer.data() + offset;
        // The indicator is a short: -1 for null, 0 for a value present.
        store<short>(FInBuffer.data() + nullOffset, s.null ? -1 : 0);
        if (s.null)
            continue;
        switch (s.type) {
        case SQL_VARYING:
            // The two-byte length comes first and the text follows directly. The cast cannot cut
            // the size, as encodeValue has limited it to 32765.
            store<unsigned short>(data, static_cast<unsigned short>(s.text.size()));
            std::memcpy(data + 2, s.text.data(), s.text.size());
            break;
        case SQL_INT64: store<int64_t>(data, s.integer); break;
        case SQL_DOUBLE: store<double>(data, s.real); break;
        case SQL_TIMESTAMP:
            store<ISC_DATE>(data, s.iscDate);
            store<ISC_TIME>(data + sizeof(ISC_DATE), s.iscTime);
            break;
        case SQL_TYPE_DATE: store<ISC_DATE>(data, s.iscDate); break;
        case SQL_TYPE_TIME: store<ISC_TIME>(data, s.iscTime); break;
        case SQL_BOOLEAN: *data = static_cast<unsigned char>(s.integer); break;
        case SQL_BLOB: store<ISC_QUAD>(data, s.blob); break;
        default: break;
        }
    }
}

// Converts all columns of the row in FOutBuffer, which includes reading each non-null BLOB in full
// from the server.
void TFIBStatement::readRow(TFIBRow& Row, Firebird::ITransaction* transaction)
{
    Row.resize(FColumns.size());
    for (unsigned i = 0; i < FColumns.size(); ++i)
        Row[i] = readValue(i, transaction);
}

Variant TFIBStatement::readValue(unsigned Column, Firebird::ITransaction* transaction)
{
    const TFIBColumnInfo& c = FColumns[Column];
    if (IsNull(Column))
        return Variant::Null();
    const unsigned char* data = ColumnData(Column);
    const TFBCharset& charset = FDatabase.Charset();
    const bool raw = c.CharsetId == CharsetOctets;
    switch (c.SQLType) {
    case SQL_TEXT: {
        std::string bytes(reinterpret_cast<const char*>(data), c.Length);
        std::string text = raw ? bytes : charset.FromConnection(bytes);
        // After conversion the text is UTF-8. If the connection passes bytes through unconverted,
        // it is UTF-8 only when the column's own character set is. CutPadding needs to know this
        // to count characters: a CHAR(3) at 4 bytes per character arrives as 12 bytes with a
        // CharLength of 3.
        bool utf8 = !raw && (!charset.PassThrough() || TFBCharset::IsUtf8Id(c.CharsetId));
        return Variant(raw ? text : TFBCharset::CutPadding(std::move(text), c.CharLength, utf8));
    }
    case SQL_VARYING: {
        std::string bytes(reinterpret_cast<const char*>(data + 2), load<unsigned short>(data));
        return Variant(raw ? bytes : charset.FromConnection(bytes));
    }
    // A scaled SMALLINT is widened to Int64 and left unscaled: NUMERIC 12.34 is returned as 1234,
    // and ColumnValue applies the scale later. INTEGER below follows the same rule.
    case SQL_SHORT: return c.Scale == 0 ? Variant(int32_t{load<int16_t>(data)}) : Variant(int64_t{load<int16_t>(data)});
    case SQL_LONG: return c.Scale == 0 ? Variant(load<int32_t>(data)) : Variant(int64_t{load<int32_t>(data)});
    case SQL_INT64: return Variant(load<int64_t>(data));
    case SQL_FLOAT: return Variant(double{load<float>(data)});
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Variant(load<double>(data));
    case SQL_TIMESTAMP:
        return Variant::Date(TIscDateTime{load<ISC_DATE>(data), load<ISC_TIME>(data + sizeof(ISC_DATE))}.toOle());
    case SQL_TYPE_DATE: return Variant::Date(TIscDateTime{load<ISC_DATE>(data), 0}.toOle());
    // A TIME carries no date, so it is paired with the OLE epoch day; a DATE above is paired with
    // time zero.
    case SQL_TYPE_TIME: return Variant::Date(TIscDateTime{TIscDateTime::OleEpoch, load<ISC_TIME>(data)}.toOle());
    case SQL_BOOLEAN: return Variant(int32_t{*data != 0});
    case SQL_BLOB: return Variant(readBlob(transaction, load<ISC_QUAD>(data), c.SubType == 1));
    case SQL_NULL: return Variant::Null();
    default:
        throw EFIBError("Column \"" + c.Name + "\" has SQL type " + std::to_string(c.SQLType) +
                        ", which this layer cannot read");
    }
}

// A column out of range throws std::out_of_range from at(), outside guarded, so the statement is
// not marked as failed. Before anything has been fetched the buffer is all zeros and columns read
// as not null.
bool TFIBStatement::IsNull(unsigned Column) const
{
    return load<short>(FOutBuffer.data() + FColumnLayout.at(Column).second) != 0;
}

// Does not look at the null indicator, so ask IsNull first. The pointer leads into FOutBuffer,
// whose contents the next fetch or execution overwrites.
const unsigned char* TFIBStatement::ColumnData(unsigned Column) const
{
    return FOutBuffer.data() + FColumnLayout.at(Column).first;
}

// A BLOB is read through the transaction of the open cursor, so such a column has to be read
// before the cursor is closed.
Variant TFIBStatement::ReadValue(unsigned Column)
{
    return guarded([&] { return readValue(Column, FCursorTransaction); });
}

const TFBCharset& TFIBStatement::Charset() const noexcept
{
    return FDatabase.Charset();
}

// A cursor left open is closed first, since it belongs to the same statement and its rows share
// FOutBuffer with this execution's output.
void TFIBStatement::Execute(TpFIBTransaction& Transaction, const TFIBParams& Params, TFIBRow& Row)
{
    guarded([&] {
        CloseCursor();
        bind(Transaction, Params);
        execute(Transaction, nullptr, Row);
    });
}

void TFIBStatement::Execute(TpFIBTransaction& Transaction, const TFIBInputMessage& Inputs)
{
    guarded([&] {
        CloseCursor();
        bind(Transaction, Inputs);
        // The converted row is dropped, but the raw output stays in FOutBuffer, where IsNull and
        // ColumnData can read it.
        TFIBRow row;
        execute(Transaction, &Inputs, row);
    });
}

// The caller must have bound the inputs already. Without columns the output metadata and buffer
// are null, and Row is emptied so that no values of an earlier run remain in it.
void TFIBStatement::execute(TpFIBTransaction& Transaction, const TFIBInputMessage* Inputs, TFIBRow& Row)
{
    fb::FBClient& client = FDatabase.Client();
    fb::Status status(client);
    Firebird::ITransaction* handle = Transaction.Handle();
    const bool hasOutput = !FColumns.empty();
    const auto [shape, message] = inputMessage(Inputs);
    FPrepared->Statement->execute(&status, handle, shape, message, hasOutput ? FPrepared->Output.get() : nullptr,
                                  hasOutput ? FOutBuffer.data() : nullptr);
    if (hasOutput)
        readRow(Row, handle);
    else
        Row.clear();
}

void TFIBStatement::OpenCursor(TpFIBTransaction& Transaction, const TFIBParams& Params)
{
    guarded([&] {
        CloseCursor();
        bind(Transaction, Params);
        openCursor(Transaction, nullptr);
    });
}

void TFIBStatement::OpenCursor(TpFIBTransaction& Transaction, const TFIBInputMessage& Inputs)
{
    guarded([&] {
        CloseCursor();
        bind(Transaction, Inputs);
        openCursor(Transaction, &Inputs);
    });
}

void TFIBStatement::openCursor(TpFIBTransaction& Transaction, const TFIBInputMessage* Inputs)
{
    fb::FBClient& client = FDatabase.Client();
    fb::Status status(client);
    Firebird::ITransaction* handle = Transaction.Handle();
    const auto [shape, message] = inputMessage(Inputs);
    FCursor.reset(FPrepared->Statement->openCursor(&status, handle, shape, message, FPrepared->Output.get(), 0));
    // Kept for reading BLOBs while fetching. It is a borrowed pointer, so the transaction has to
    // stay active as long as the cursor is read.
    FCursorTransaction = handle;
}

// Once the end is reached FCursor is empty, so further calls return false without asking the
// server.
bool TFIBStatement::Fetch(TFIBRow& Row)
{
    if (!FCursor)
        return false;
    return guarded([&] {
        fb::FBClient& client = FDatabase.Client();
        fb::Status status(client);
        if (FCursor->fetchNext(&status, FOutBuffer.data()) != Firebird::IStatus::RESULT_OK) {
            CloseCursor();
            return false;
        }
        readRow(Row, FCursorTransaction);
        return true;
    });
}

// Advances the same cursor as Fetch but leaves the row unconverted, so a BLOB column costs no
// server call unless ReadValue asks for it.
bool TFIBStatement::FetchNext()
{
    if (!FCursor)
        return false;
    return guarded([&] {
        fb::Status status(FDatabase.Client());
        if (FCursor->fetchNext(&status, FOutBuffer.data()) != Firebird::IStatus::RESULT_OK) {
            CloseCursor();
            return false;
        }
        return true;
    });
}

// Does nothing when no cursor is open, so callers need not check. An error from the server is
// swallowed because the destructor relies on this not throwing.
void TFIBStatement::CloseCursor() noexcept
{
    if (!FCursor)
        return;
    try {
        fb::Status status(FDatabase.Client());
        FCursor->close(&status);
        FCursor.release(); // a successful close has released the interface
    } catch (...) {
        // After a failed close the interface is still held here, so reset releases it, where
        // release after a successful close just gives up the pointer.
        FCursor.reset();
    }
    FCursorTransaction = nullptr;
}

} // namespace kovra::platform
