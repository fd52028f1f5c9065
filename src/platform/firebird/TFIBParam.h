#pragma once

#include "platform/variant/Variant.h"

#include <cstdint>
#include <string>
#include <utility>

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

} // namespace kovra::platform
