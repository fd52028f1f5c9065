#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kovra::platform {

// The kinds a Variant can hold. Parameter assignment converts by kind, so a value keeps the kind
// it was made with until something asks for another.
enum class VarType { Empty, Null, Int32, UInt8, Int64, Double, Currency, Date, String, Array };

// A fixed-point number with four decimals: the value times 10000.
struct Currency {
    int64_t scaled;
    bool operator==(const Currency&) const = default;
};

// Raised by every conversion that cannot be made. what() reads
// "Could not convert variant of type (X) into type (Y)", with the kind names of typeName(); a value
// that has the right kind but does not fit reads "Variant overflow: ..." instead.
class EVariantError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A tagged value: the parameter values of SQL statements and the values read back from them.
//
// Conversions follow Delphi variants:
//   - Empty converts to 0, 0.0, a zero currency, date 0 and "" (an unassigned value reads as zero).
//   - Null converts to nothing: every as*() on Null throws. Use asStringOrEmpty() or check
//     isNull()/isNullOrEmpty() first where NULL should read as a default.
//   - Numbers convert to each other; floating values and currency round half to even when an
//     integer is asked for; a value outside the target range throws "Variant overflow".
//   - Dates are numbers (days since 1899-12-30, time of day as the fraction) for every numeric
//     conversion; asString writes them as "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss" or with ".zzz"
//     milliseconds when there are any.
//   - Strings are parsed with '.' as the decimal separator whatever the locale, surrounding
//     blanks ignored; asDate also reads "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]" (or 'T' between) and
//     "dd/mm/yyyy[ hh:nn[:ss]]". Text that is not a number throws.
//   - Arrays convert only to arrays, and nothing else converts to one.
//
// A Variant is a plain value: copied on assignment, no sharing. Any thread may use its own copies.
class Variant {
public:
    Variant(); // Empty
    static Variant Null();
    Variant(int32_t value);
    Variant(uint8_t value);
    Variant(int64_t value);
    Variant(double value);
    Variant(Currency value);
    // days since 1899-12-30, time of day as the fraction
    static Variant Date(double oleDate);
    Variant(std::string value);
    Variant(const char* value);             // a null pointer gives ""
    Variant(std::vector<Variant> elements); // array, bounds 0..n-1

    VarType type() const;
    bool isEmpty() const;
    bool isNull() const; // Null only
    bool isNullOrEmpty() const;

    int32_t asInt32() const;
    uint8_t asUInt8() const;
    int64_t asInt64() const;
    double asDouble() const;
    Currency asCurrency() const;
    double asDate() const;
    std::string asString() const;
    // Null and Empty give "", everything else as asString.
    std::string asStringOrEmpty() const;
    const std::vector<Variant>& asArray() const;

    // Same kind and same value (arrays element by element). An integer 1 and a floating 1.0 are
    // different: callers rely on the kind a value was stored with.
    bool operator==(const Variant& other) const;

    // The kind's name as the error messages spell it: Empty, Null, Integer, Byte, Int64, Double,
    // Currency, Date, String, Array.
    static const char* typeName(VarType type);

private:
    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };
    struct DateValue {
        double oleDate;
        bool operator==(const DateValue&) const = default;
    };
    // Index order matches VarType.
    using Storage = std::variant<std::monostate, NullTag, int32_t, uint8_t, int64_t, double, Currency, DateValue,
                                 std::string, std::vector<Variant>>;

    [[noreturn]] void failConversion(VarType target) const;
    // Integer conversions share one path; target names the kind asked for in error messages.
    int64_t toInteger(VarType target, int64_t min, int64_t max) const;

    Storage FValue;
};

// A readable form for test failure messages and logs: kind and value, e.g. Integer(7), Null.
std::ostream& operator<<(std::ostream& out, const Variant& value);

} // namespace kovra::platform
