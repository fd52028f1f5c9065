#pragma once

#include "platform/firebird/TComponent.h"
#include "platform/firebird/TFIBStatement.h"
#include "platform/variant/Variant.h"

#include <memory>
#include <string>

namespace kovra::platform {

class TpFIBDataSet;

// Field types, in the order (and so with the ordinals) of the classic field type enumeration:
// ftString is 1.
enum TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint
};

// The field type a column gets: VARCHAR ftString, CHAR ftFixedChar, SMALLINT ftSmallint,
// INTEGER ftInteger, BIGINT ftLargeint, NUMERIC/DECIMAL ftBCD, FLOAT/DOUBLE PRECISION ftFloat,
// DATE ftDate, TIME ftTime, TIMESTAMP ftDateTime, BOOLEAN ftBoolean, text BLOB ftMemo, other
// BLOB ftBlob, anything else ftUnknown. (Text is UTF-8 throughout, so ftWideString is never a
// column's type here.)
TFieldType FieldTypeOf(const TFIBColumnInfo& Column) noexcept;

// A column of an open dataset, reading the dataset's current record. Created by the dataset
// when it opens (of the class its field-class choice gives) and freed when it closes.
//
// Reading a NULL (or with no current record): IsNull true, AsInteger 0, AsFloat 0, AsDateTime
// 0, AsString "", AsVariant Null. Conversions a value does not allow (text that is not a number
// read AsInteger) throw EVariantError.
class TField : public TComponent {
public:
    explicit TField(TComponent* AOwner = nullptr);

    const std::string& FieldName() const noexcept { return FColumn.Name; }
    TFieldType DataType() const noexcept { return FDataType; }
    // Characters of a string column, 0 for other types.
    int Size() const noexcept;
    int Index() const noexcept { return FIndex; }
    TpFIBDataSet* DataSet() const noexcept { return FDataSet; }
    const TFIBColumnInfo& Column() const noexcept { return FColumn; }

    bool IsNull() const;
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    double AsFloat() const;
    // An OLE date: days since 1899-12-30, time of day as the fraction.
    double AsDateTime() const;
    bool AsBoolean() const;
    virtual std::string AsString() const;
    virtual Variant AsVariant() const;

    // Format patterns for showing and editing the value; kept for callers, not applied by the
    // layer (it has no display).
    const std::string& DisplayFormat() const noexcept { return FDisplayFormat; }
    void SetDisplayFormat(const std::string& Value) { FDisplayFormat = Value; }
    const std::string& EditFormat() const noexcept { return FEditFormat; }
    void SetEditFormat(const std::string& Value) { FEditFormat = Value; }

    // For the dataset that creates the field.
    void Bind(TpFIBDataSet* ADataSet, int AIndex, const TFIBColumnInfo& AColumn);

protected:
    // The stored value of the current record (Null without one).
    const Variant& Cell() const;

private:
    TpFIBDataSet* FDataSet = nullptr;
    int FIndex = -1;
    TFIBColumnInfo FColumn;
    TFieldType FDataType = ftUnknown;
    std::string FDisplayFormat;
    std::string FEditFormat;
};

// VARCHAR and CHAR columns. With Transliterate on (the default) AsString is UTF-8; with it off
// it gives the bytes in the connection's character set, as they travelled.
class TFIBStringField : public TField {
public:
    explicit TFIBStringField(TComponent* AOwner = nullptr) : TField(AOwner) {}

    virtual bool Transliterate() const { return FTransliterate; }
    virtual void SetTransliterate(bool Value) { FTransliterate = Value; }
    std::string AsString() const override;
    bool FixedChar() const noexcept { return DataType() == ftFixedChar; }

protected:
    bool FTransliterate = true;
};

// FLOAT and DOUBLE PRECISION columns. Currency marks a money amount (display formats only).
class TFIBFloatField : public TField {
public:
    explicit TFIBFloatField(TComponent* AOwner = nullptr) : TField(AOwner) {}
    bool Currency() const noexcept { return FCurrency; }
    void SetCurrency(bool Value) { FCurrency = Value; }

private:
    bool FCurrency = false;
};

// NUMERIC and DECIMAL columns, held exactly as the scaled integer the server sends. AsVariant
// gives a Currency for up to four decimals and a Double beyond; AsString the exact decimal
// text with '.' ("12.50" for NUMERIC(9,2)). Currency is set for NUMERIC(18,4) columns, the
// shape of a money amount, and may be set by the caller.
class TFIBBCDField : public TField {
public:
    explicit TFIBBCDField(TComponent* AOwner = nullptr) : TField(AOwner) {}
    bool Currency() const noexcept { return FCurrency; }
    void SetCurrency(bool Value) { FCurrency = Value; }
    int Scale() const noexcept { return -Column().Scale; }

    std::string AsString() const override;
    // A scaled integer with this many decimals as exact decimal text, as AsString writes it.
    static std::string DecimalText(int64_t Scaled, int Decimals);

private:
    bool FCurrency = false;
};

// How a dataset makes a field of a class.
using TFieldClass = std::unique_ptr<TField> (*)(TComponent* AOwner);
template <typename T> std::unique_ptr<TField> NewField(TComponent* AOwner)
{
    return std::make_unique<T>(AOwner);
}

} // namespace kovra::platform
