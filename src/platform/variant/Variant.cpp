/*
 * Converts a tagged value between integers, doubles, scaled currency, day-number dates and text.
 * The conversions switch on type() and either return the result or throw EVariantError, for a type
 * that has no conversion or a value that does not fit. Text is trimmed and read by the parse
 * helpers and written by the format helpers, while the integer targets share toInteger and differ
 * only in their bounds. Empty converts to zero or to empty text; Null is refused, except by
 * asStringOrEmpty.
 */
#include "platform/variant/Variant.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string_view>

namespace kovra::platform {

namespace {

// Currency is a whole number of ten-thousandths: 12.3456 is held as 123456.
constexpr int64_t CurrencyScale = 10000;
constexpr int64_t MillisecondsPerDay = 86400000;

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Succeeds only when the whole text is one integer that fits: "12.5" and "12a" fail, though out
// may then already hold 12. The plus sign is dropped first because from_chars does not accept one.
bool parseWhole(std::string_view text, int64_t& out)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parseFloating(std::string_view text, double& out)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars also reads "inf" and "nan"; isfinite turns them down, so text never yields a
    // non-finite number.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() && std::isfinite(out);
}

// Exact decimal text ("-12.34567") to currency, rounding half to even at the fifth decimal, so
// that text round-trips without passing through a binary fraction.
bool parseCurrency(std::string_view text, int64_t& scaled, bool& overflow)
{
    // The return value tells whether the text is a plain decimal number, and overflow whether it
    // is too large. Keeping them apart lets asCurrency report an overflow instead of trying the
    // text again as a double. On overflow scaled is left unset.
    overflow = false;
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // One side of the point may be missing, so "5." and ".5" pass, but "." or a lone sign does
    // not.
    if (whole.empty() && fraction.empty())
        return false;
    for (std::string_view part : {whole, fraction})
        for (char c : part)
            if (c < '0' || c > '9')
                return false;

    // Magnitudes up to 2^63 fit in uint64_t; the negative end of int64_t needs all of it.
    constexpr uint64_t Limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    uint64_t value = 0;
    for (char c : whole) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so that neither the next step's times ten nor the later
        // scaling can wrap. The largest whole part let through is 922337203685477.
        if (value > Limit / CurrencyScale) {
            overflow = true;
            return true;
        }
    }
    value *= CurrencyScale;
    // The first four decimals weigh 1000, 100, 10 and 1: "1.5" gives 10000 + 5 * 1000 = 15000.
    uint64_t digitScale = CurrencyScale / 10;
    for (size_t i = 0; i < fraction.size() && i < 4; ++i, digitScale /= 10)
        value += static_cast<unsigned>(fraction[i] - '0') * digitScale;
    if (fraction.size() > 4) {
        const std::string_view rest = fraction.substr(4);
        // The digits after the fourth decide the rounding. "0.00015" leaves value 1 and rest "5",
        // exactly half, and 1 is odd, so it becomes 2; "0.00005" leaves 0, which is even and
        // stays. "0.000051" is above half and becomes 1.
        const bool aboveHalf =
            rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string_view::npos);
        const bool exactlyHalf = rest[0] == '5' && !aboveHalf;
        if (aboveHalf || (exactlyHalf && value % 2 == 1))
            ++value;
    }
    // The negative range reaches one step further: "-922337203685477.5808" is exactly Limit and
    // fits, while the same number without the sign overflows.
    if (value > Limit || (value == Limit && !negative)) {
        overflow = true;
        return true;
    }
    // Unsigned negation wraps modulo 2^64, which C++20 defines to give the two's complement value.
    scaled = static_cast<int64_t>(negative ? 0 - value : value);
    return true;
}

// Round half to even, as Delphi's Round does under the default rounding mode.
int64_t roundHalfEvenDivide(int64_t value, int64_t divisor)
{
    // Division truncates toward zero, so the correction moves away from zero, by the sign of value
    // because the quotient may be 0. With divisor 10000, 25000 stays 2, 35000 becomes 4 and -6000
    // becomes -1. The divisor must be positive and small enough for twice the remainder to fit.
    int64_t quotient = value / divisor;
    const int64_t remainder = value % divisor;
    const int64_t twice = 2 * (remainder < 0 ? -remainder : remainder);
    if (twice > divisor || (twice == divisor && quotient % 2 != 0))
        quotient += value < 0 ? -1 : 1;
    return quotient;
}

bool doubleFitsInt64(double value)
{
    // 2^63 is exact as a double; anything at or above it does not fit.
    return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

std::string formatDouble(double value)
{
    char buffer[64];
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 is written as 0.3. Doubles that
    // differ only beyond that give the same text.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

std::string formatCurrency(int64_t scaled)
{
    const bool negative = scaled < 0;
    // Negated as unsigned, because the lowest int64_t has no positive counterpart.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    const uint64_t whole = magnitude / CurrencyScale;
    auto fraction = static_cast<unsigned>(magnitude % CurrencyScale);
    std::string text = negative ? "-" : "";
    text += std::to_string(whole);
    if (fraction != 0) {
        char digits[8];
        // The leading zeros carry the value: 10500 has fraction 500, padded to "0500" and trimmed
        // to "05", which gives 1.05 and not 1.5.
        std::snprintf(digits, sizeof digits, "%04u", fraction);
        std::string decimals(digits);
        decimals.erase(decimals.find_last_not_of('0') + 1);
        text += '.' + decimals;
    }
    return text;
}

using namespace std::chrono;

// Day 0 of the date numbers, so 1900-01-01 is day 2.
constexpr sys_days OleEpoch = sys_days{year{1899} / December / 30};

std::string formatDate(double oleDate)
{
    if (!std::isfinite(oleDate))
        return formatDouble(oleDate);
    // The whole part counts days (also below zero); the fraction is the time of day whatever the sign.
    auto day = static_cast<int64_t>(std::trunc(oleDate));
    // For -1.25 the day is -1 and the time 0.25 of a day, or 21600000 ms, which is written as
    // 1899-12-29 06:00:00.
    auto ms = static_cast<int64_t>(std::llround(std::fabs(oleDate - std::trunc(oleDate)) * MillisecondsPerDay));
    // Rounding to milliseconds can fill up the day: 0.9999999999 gives 86400000 ms, which must
    // become midnight of the next day, not hour 24.
    if (ms >= MillisecondsPerDay) {
        ms -= MillisecondsPerDay;
        ++day;
    }
    const year_month_day date{OleEpoch + days{day}};
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                               static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    // Midnight is written as the date alone, and milliseconds appear only when they are not zero.
    if (ms != 0) {
        const auto hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60, millis = ms % 1000;
        length += std::snprintf(buffer + length, sizeof buffer - static_cast<size_t>(length), " %02lld:%02lld:%02lld",
                                static_cast<long long>(hours), static_cast<long long>(minutes),
                                static_cast<long long>(seconds));
        if (millis != 0)
            std::snprintf(buffer + length, sizeof buffer - static_cast<size_t>(length), ".%03lld",
                          static_cast<long long>(millis));
    }
    return buffer;
}

// Reads between minCount and maxCount digits at pos.
bool readDigits(std::string_view text, size_t& pos, size_t minCount, size_t maxCount, int& out)
{
    // Digits beyond maxCount stay unread, so the caller's next check rejects them: in "123:00" the
    // hour takes 12 and the colon test then meets 3. On failure pos may have moved.
    size_t digits = 0;
    out = 0;
    while (pos < text.size() && digits < maxCount && text[pos] >= '0' && text[pos] <= '9') {
        out = out * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits >= minCount;
}

bool readChar(std::string_view text, size_t& pos, char expected)
{
    // pos moves only on a match, so callers can also use this to test for an optional separator.
    if (pos < text.size() && text[pos] == expected) {
        ++pos;
        return true;
    }
    return false;
}

// "hh:nn[:ss[.zzz]]" from pos to the end of text, as a fraction of a day.
bool parseTimeOfDay(std::string_view text, size_t pos, double& fraction)
{
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    if (!readDigits(text, pos, 1, 2, hours) || !readChar(text, pos, ':') || !readDigits(text, pos, 2, 2, minutes))
        return false;
    if (readChar(text, pos, ':')) {
        if (!readDigits(text, pos, 2, 2, seconds))
            return false;
        if (readChar(text, pos, '.')) {
            const size_t start = pos;
            if (!readDigits(text, pos, 1, 3, millis))
                return false;
            // The digits are a decimal fraction, so short ones are scaled up: ".5" reads 5 and
            // becomes 500 ms.
            for (size_t n = pos - start; n < 3; ++n)
                millis *= 10;
        }
    }
    // Requiring the end of the text refuses trailing characters. 24:00 and a leap second are
    // refused too.
    if (pos != text.size() || hours > 23 || minutes > 59 || seconds > 59)
        return false;
    // At most 86399999 ms, which fits an int. "06:00" gives 21600000 / 86400000 = 0.25.
    fraction = static_cast<double>(((hours * 60 + minutes) * 60 + seconds) * 1000 + millis) / MillisecondsPerDay;
    return true;
}

bool parseDate(std::string_view text, double& oleDate)
{
    size_t pos = 0;
    int first = 0, second = 0, third = 0;
    year_month_day date{};
    if (!readDigits(text, pos, 1, 4, first))
        return false;
    // The length of the first number and the separator choose the form: "2024-03-05" is year
    // first, "05/03/2024" is day first, and both mean 5 March. Anything else is read again from
    // the start as a time alone, which falls on day 0.
    if (pos == 4 && readChar(text, pos, '-')) {
        if (!readDigits(text, pos, 1, 2, second) || !readChar(text, pos, '-') || !readDigits(text, pos, 1, 2, third))
            return false;
        date = year{first} / month{static_cast<unsigned>(second)} / day{static_cast<unsigned>(third)};
    } else if (pos <= 2 && readChar(text, pos, '/')) {
        if (!readDigits(text, pos, 1, 2, second) || !readChar(text, pos, '/') || !readDigits(text, pos, 4, 4, third))
            return false;
        date = year{third} / month{static_cast<unsigned>(second)} / day{static_cast<unsigned>(first)};
    } else {
        double fraction = 0;
        if (!parseTimeOfDay(text, 0, fraction))
            return false;
        oleDate = fraction;
        return true;
    }
    // Refuses dates such as 2023-02-29 or month 13 before they are turned into a day number.
    if (!date.ok())
        return false;
    double fraction = 0;
    if (pos < text.size()) {
        if (text[pos] != ' ' && text[pos] != 'T')
            return false;
        if (!parseTimeOfDay(text, pos + 1, fraction))
            return false;
    }
    // The inverse of formatDate: "1899-12-29 06:00" has day -1 and fraction 0.25 and becomes
    // -1.25.
    const auto dayNumber = static_cast<double>((sys_days{date} - OleEpoch).count());
    // Before the epoch the fraction still moves forward within the day, so it is subtracted.
    oleDate = dayNumber < 0 && fraction != 0 ? dayNumber - fraction : dayNumber + fraction;
    return true;
}

} // namespace

Variant::Variant() = default;

Variant Variant::Null()
{
    Variant value;
    value.FValue = NullTag{};
    return value;
}

Variant::Variant(int32_t value) : FValue(value) {}
Variant::Variant(uint8_t value) : FValue(value) {}
Variant::Variant(int64_t value) : FValue(value) {}
Variant::Variant(double value) : FValue(value) {}
Variant::Variant(Currency value) : FValue(value) {}
Variant::Variant(std::string value) : FValue(std::move(value)) {}
// A null pointer becomes an empty string, since std::string must not be built from one.
Variant::Variant(const char* value) : FValue(std::string(value != nullptr ? value : "")) {}
Variant::Variant(std::vector<Variant> elements) : FValue(std::move(elements)) {}

Variant Variant::Date(double oleDate)
{
    Variant value;
    // Wrapped in DateValue to stay distinct from a plain number; the double constructor would give
    // type Double.
    value.FValue = DateValue{oleDate};
    return value;
}

VarType Variant::type() const
{
    // Relies on the enumerators of VarType having the same order as the alternatives of FValue; a
    // new type has to go to the same place in both.
    return static_cast<VarType>(FValue.index());
}

bool Variant::isEmpty() const
{
    return type() == VarType::Empty;
}

bool Variant::isNull() const
{
    return type() == VarType::Null;
}

bool Variant::isNullOrEmpty() const
{
    return isEmpty() || isNull();
}

const char* Variant::typeName(VarType type)
{
    switch (type) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::Int32: return "Integer";
    case VarType::UInt8: return "Byte";
    case VarType::Int64: return "Int64";
    case VarType::Double: return "Double";
    case VarType::Currency: return "Currency";
    case VarType::Date: return "Date";
    case VarType::String: return "String";
    case VarType::Array: return "Array";
    }
    return "Unknown";
}

void Variant::failConversion(VarType target) const
{
    // Always throws. The switches that call it as their last case depend on that, because no
    // return follows.
    throw EVariantError(std::string("Could not convert variant of type (") + typeName(type()) + ") into type (" +
                        typeName(target) + ")");
}

int64_t Variant::toInteger(VarType target, int64_t min, int64_t max) const
{
    const auto overflow = [&](const std::string& shown) -> EVariantError {
        return EVariantError("Variant overflow: " + shown + " does not fit into type (" + typeName(target) + ")");
    };
    const auto fromDouble = [&](double value) {
        // Under the default rounding mode halves go to even, as in roundHalfEvenDivide: 2.5 gives
        // 2 and 3.5 gives 4.
        const double rounded = std::nearbyint(value);
        // The bounds alone are not enough: as a double the int64_t maximum rounds up to 2^63,
        // which would pass and then not fit the cast. NaN fails the first test and is reported as
        // an overflow.
        if (!doubleFitsInt64(rounded) || rounded < static_cast<double>(min) || rounded > static_cast<double>(max))
            throw overflow(formatDouble(value));
        return static_cast<int64_t>(rounded);
    };
    int64_t result = 0;
    switch (type()) {
    case VarType::Empty: return 0;
    case VarType::Int32: result = std::get<int32_t>(FValue); break;
    case VarType::UInt8: result = std::get<uint8_t>(FValue); break;
    case VarType::Int64: result = std::get<int64_t>(FValue); break;
    case VarType::Double: return fromDouble(std::get<double>(FValue));
    case VarType::Date: return fromDouble(std::get<DateValue>(FValue).oleDate);
    case VarType::Currency: result = roundHalfEvenDivide(std::get<Currency>(FValue).scaled, CurrencyScale); break;
    case VarType::String: {
        const std::string_view text = trimmed(std::get<std::string>(FValue));
        double floating = 0;
        // Whole numbers are read directly, because a double would turn 9007199254740993 into
        // 9007199254740992. Other forms go through a double: "2.5" gives 2 and "1e3" gives 1000.
        if (!parseWhole(text, result)) {
            if (!parseFloating(text, floating))
                failConversion(target);
            return fromDouble(floating);
        }
        break;
    }
    default: failConversion(target);
    }
    // Reached by the sources that gave a whole number; 300 asked for as a Byte is refused here,
    // not cut down to 44.
    if (result < min || result > max)
        throw overflow(std::to_string(result));
    return result;
}

int32_t Variant::asInt32() const
{
    return static_cast<int32_t>(
        toInteger(VarType::Int32, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint8_t Variant::asUInt8() const
{
    return static_cast<uint8_t>(toInteger(VarType::UInt8, 0, 255));
}

int64_t Variant::asInt64() const
{
    return toInteger(VarType::Int64, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

double Variant::asDouble() const
{
    switch (type()) {
    case VarType::Empty: return 0.0;
    case VarType::Int32: return std::get<int32_t>(FValue);
    case VarType::UInt8: return std::get<uint8_t>(FValue);
    // Beyond 2^53 in magnitude an Int64 may be rounded to the nearest double.
    case VarType::Int64: return static_cast<double>(std::get<int64_t>(FValue));
    case VarType::Double: return std::get<double>(FValue);
    case VarType::Date: return std::get<DateValue>(FValue).oleDate;
    case VarType::Currency: return static_cast<double>(std::get<Currency>(FValue).scaled) / CurrencyScale;
    case VarType::String: {
        double value = 0;
        if (!parseFloating(trimmed(std::get<std::string>(FValue)), value))
            failConversion(VarType::Double);
        return value;
    }
    default: failConversion(VarType::Double);
    }
}

Currency Variant::asCurrency() const
{
    const auto overflow = [](const std::string& shown) {
        return EVariantError("Variant overflow: " + shown + " does not fit into type (Currency)");
    };
    const auto fromWhole = [&](int64_t value) {
        // Tested before multiplying, since signed overflow is undefined. Whole values up to
        // 922337203685477 on either side of zero pass.
        if (value > std::numeric_limits<int64_t>::max() / CurrencyScale ||
            value < std::numeric_limits<int64_t>::min() / CurrencyScale)
            throw overflow(std::to_string(value));
        return Currency{value * CurrencyScale};
    };
    const auto fromDouble = [&](double value) {
        const double scaled = std::nearbyint(value * CurrencyScale);
        if (!doubleFitsInt64(scaled))
            throw overflow(formatDouble(value));
        return Currency{static_cast<int64_t>(scaled)};
    };
    switch (type()) {
    case VarType::Empty: return Currency{0};
    case VarType::Int32: return fromWhole(std::get<int32_t>(FValue));
    case VarType::UInt8: return fromWhole(std::get<uint8_t>(FValue));
    case VarType::Int64: return fromWhole(std::get<int64_t>(FValue));
    case VarType::Double: return fromDouble(std::get<double>(FValue));
    case VarType::Date: return fromDouble(std::get<DateValue>(FValue).oleDate);
    case VarType::Currency: return std::get<Currency>(FValue);
    case VarType::String: {
        const std::string_view text = trimmed(std::get<std::string>(FValue));
        int64_t scaled = 0;
        bool tooLarge = false;
        // Plain decimals stay exact this way. Text with an exponent is no plain decimal and goes
        // through a double: "1e3" ends as 10000000 ten-thousandths.
        if (parseCurrency(text, scaled, tooLarge)) {
            if (tooLarge)
                throw overflow(std::string(text));
            return Currency{scaled};
        }
        double value = 0;
        if (!parseFloating(text, value))
            failConversion(VarType::Currency);
        return fromDouble(value);
    }
    default: failConversion(VarType::Currency);
    }
}

double Variant::asDate() const
{
    if (type() == VarType::String) {
        const std::string_view text = trimmed(std::get<std::string>(FValue));
        double value = 0;
        // Text that is no date or time may still be a day number: "45000" fails parseDate and is
        // then taken as day 45000.
        if (parseDate(text, value) || parseFloating(text, value))
            return value;
        failConversion(VarType::Date);
    }
    // Caught here so that the error names Date; asDouble would name Double.
    if (type() == VarType::Null || type() == VarType::Array)
        failConversion(VarType::Date);
    return asDouble();
}

std::string Variant::asString() const
{
    switch (type()) {
    case VarType::Empty: return {};
    case VarType::Int32: return std::to_string(std::get<int32_t>(FValue));
    case VarType::UInt8: return std::to_string(std::get<uint8_t>(FValue));
    case VarType::Int64: return std::to_string(std::get<int64_t>(FValue));
    case VarType::Double: return formatDouble(std::get<double>(FValue));
    case VarType::Date: return formatDate(std::get<DateValue>(FValue).oleDate);
    case VarType::Currency: return formatCurrency(std::get<Currency>(FValue).scaled);
    case VarType::String: return std::get<std::string>(FValue);
    default: failConversion(VarType::String);
    }
}

std::string Variant::asStringOrEmpty() const
{
    // Differs from asString only for Null, which asString refuses.
    return isNullOrEmpty() ? std::string() : asString();
}

const std::vector<Variant>& Variant::asArray() const
{
    if (type() != VarType::Array)
        failConversion(VarType::Array);
    // Refers to the elements inside this variant, so it is valid only while the variant lives and
    // keeps its value.
    return std::get<std::vector<Variant>>(FValue);
}

bool Variant::operator==(const Variant& other) const
{
    // The type counts as well as the value: an Int32 of 1 and an Int64 of 1 are not equal.
    return FValue == other.FValue;
}

std::ostream& operator<<(std::ostream& out, const Variant& value)
{
    // Writes the type with the value, such as Integer(5) or Array[Integer(1), String("a")]. Empty
    // and Null stop at the name, since asString would throw for Null.
    out << Variant::typeName(value.type());
    switch (value.type()) {
    case VarType::Empty:
    case VarType::Null: return out;
    case VarType::Array: {
        out << '[';
        const char* separator = "";
        for (const Variant& element : value.asArray()) {
            out << separator << element;
            separator = ", ";
        }
        return out << ']';
    }
    case VarType::String: return out << "(\"" << value.asString() << "\")";
    default: return out << '(' << value.asString() << ')';
    }
}

} // namespace kovra::platform
