/*
 * Turns a dataset's current cell into the type a caller asks for. Bind ties a field to its
 * dataset, column position and description; reads then fetch the cell afresh, so values follow the
 * current record. The base getters check for null first and convert what AsVariant returns, while
 * the string and decimal fields format the stored cell directly.
 */
#include "platform/firebird/TField.h"

#include "platform/firebird/TpFIBDataSet.h"
#include "platform/firebird/powerOfTen.h"

#include <cmath>

namespace kovra::platform {

namespace {

const Variant& nullValue()
{
    // Static because Cell returns a reference, which must outlive the call.
    static const Variant value = Variant::Null();
    return value;
}

} // namespace

TFieldType FieldTypeOf(const TFIBColumnInfo& Column) noexcept
{
    switch (Column.SQLType) {
    case SQL_VARYING: return ftString;
    case SQL_TEXT: return ftFixedChar;
    // A scaled integer is a decimal: SQL_LONG with Scale -2 gives ftBCD, with Scale 0 ftInteger.
    case SQL_SHORT: return Column.Scale == 0 ? ftSmallint : ftBCD;
    case SQL_LONG: return Column.Scale == 0 ? ftInteger : ftBCD;
    case SQL_INT64: return Column.Scale == 0 ? ftLargeint : ftBCD;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return ftFloat;
    case SQL_TYPE_DATE: return ftDate;
    case SQL_TYPE_TIME: return ftTime;
    case SQL_TIMESTAMP: return ftDateTime;
    case SQL_BOOLEAN: return ftBoolean;
    case SQL_BLOB: return Column.SubType == 1 ? ftMemo : ftBlob;
    default: return ftUnknown;
    }
}

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

void TField::Bind(TpFIBDataSet* ADataSet, int AIndex, const TFIBColumnInfo& AColumn)
{
    FDataSet = ADataSet;
    FIndex = AIndex;
    FColumn = AColumn;
    FDataType = FieldTypeOf(AColumn);
}

int TField::Size() const noexcept
{
    return (FDataType == ftString || FDataType == ftFixedChar) ? static_cast<int>(FColumn.CharLength) : 0;
}

const Variant& TField::Cell() const
{
    return FDataSet ? FDataSet->CurrentValue(FIndex) : nullValue();
}

bool TField::IsNull() const
{
    return Cell().isNullOrEmpty();
}

Variant TField::AsVariant() const
{
    return ColumnValue(FColumn, Cell());
}

int32_t TField::AsInteger() const
{
    return IsNull() ? 0 : AsVariant().asInt32();
}

int64_t TField::AsLargeInt() const
{
    return IsNull() ? 0 : AsVariant().asInt64();
}

double TField::AsFloat() const
{
    return IsNull() ? 0.0 : AsVariant().asDouble();
}

double TField::AsDateTime() const
{
    return IsNull() ? 0.0 : AsVariant().asDate();
}

bool TField::AsBoolean() const
{
    return !IsNull() && AsVariant().asInt64() != 0;
}

std::string TField::AsString() const
{
    return IsNull() ? std::string() : AsVariant().asString();
}

std::string TFIBStringField::AsString() const
{
    if (IsNull())
        return {};
    const std::string& text = Cell().asString();
    // Only Transliterate off leads to conversion; without a dataset, or for character set 1, the
    // stored text is returned unchanged.
    if (Transliterate() || !DataSet() || Column().CharsetId == 1)
        return text;
    return DataSet()->Charset().ToConnection(text);
}

std::string TFIBBCDField::AsString() const
{
    if (IsNull())
        return {};
    // Formats the raw scaled integer, because AsVariant gives a Double beyond four decimals, which
    // may not be exact.
    return DecimalText(Cell().asInt64(), Scale());
}

std::string TFIBBCDField::DecimalText(int64_t Scaled, int Decimals)
{
    if (Decimals <= 0)
        return std::to_string(Scaled);
    const int64_t unit = powerOfTen(Decimals);
    // Negating as unsigned also works for the lowest int64_t, whose positive counterpart does not
    // fit the signed type.
    const uint64_t magnitude = Scaled < 0 ? 0 - static_cast<uint64_t>(Scaled) : static_cast<uint64_t>(Scaled);
    std::string fraction = std::to_string(magnitude % static_cast<uint64_t>(unit));
    // Restores leading zeros: 1205 with 2 decimals leaves remainder 5, padded to 05, giving 12.05.
    fraction.insert(0, static_cast<std::size_t>(Decimals) - fraction.size(), '0');
    // Written separately, as a whole part of zero carries no sign: -5 with 2 decimals gives -0.05.
    std::string text = Scaled < 0 ? "-" : "";
    text.append(std::to_string(magnitude / static_cast<uint64_t>(unit)));
    text.push_back('.');
    text.append(fraction);
    return text;
}

} // namespace kovra::platform
