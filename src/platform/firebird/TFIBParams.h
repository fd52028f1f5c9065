#pragma once

#include "platform/variant/Variant.h"

#include <string>
#include <vector>

namespace kovra::platform {

// One input parameter of a statement: named (":NAME" in the SQL text) or positional ("?", empty
// name). Holds a Variant; Null and Empty both send SQL NULL. The value is converted to the
// parameter's SQL type when the statement runs (text to the connection's character set; an
// over-long text is the server's "string right truncation" error, never cut).
class TFIBParam {
public:
    explicit TFIBParam(std::string Name = {}) : FName(std::move(Name)) {}

    const std::string& Name() const noexcept { return FName; }
    bool IsNull() const { return FValue.isNullOrEmpty(); }
    void Clear() { FValue = Variant::Null(); }

    const Variant& Value() const noexcept { return FValue; }
    void SetValue(const Variant& Value) { FValue = Value; }
    Variant AsVariant() const { return FValue; }
    void SetAsVariant(const Variant& Value) { FValue = Value; }
    void SetAsInteger(int32_t Value) { FValue = Variant(Value); }
    void SetAsInt64(int64_t Value) { FValue = Variant(Value); }
    void SetAsFloat(double Value) { FValue = Variant(Value); }
    void SetAsString(const std::string& Value) { FValue = Variant(Value); }
    // An OLE date (days since 1899-12-30, time of day as the fraction).
    void SetAsDateTime(double Value) { FValue = Variant::Date(Value); }

private:
    std::string FName;
    Variant FValue;
};

// The parameters of one SQL text, in order of first appearance: every distinct ":NAME" once
// (names compare without regard to ASCII case, as Firebird's unquoted names do) and every "?"
// as a positional parameter of its own. Known as soon as the text is set, before any prepare.
//
// Errors: ByName and Items throw EFIBError for a name the text lacks or an index out of range.
class TFIBParams {
public:
    // Splits an SQL text into the text the server receives (every ":NAME" replaced by "?") and
    // the parameter list. Strings, quoted names and comments are left alone.
    void Parse(const std::string& SQL);

    int Count() const noexcept { return static_cast<int>(FParams.size()); }
    TFIBParam& Items(int Index);
    const TFIBParam& Items(int Index) const;
    TFIBParam& operator[](int Index) { return Items(Index); }
    TFIBParam& ByName(const std::string& Name);
    TFIBParam* FindParam(const std::string& Name);
    // Every parameter to NULL.
    void ClearValues();

    // For the layer: the text for the server, and for each "?" in it the index of its parameter.
    const std::string& ServerSQL() const noexcept { return FServerSQL; }
    const std::vector<int>& Slots() const noexcept { return FSlots; }

private:
    std::vector<TFIBParam> FParams;
    std::vector<int> FSlots;
    std::string FServerSQL;
};

} // namespace kovra::platform
