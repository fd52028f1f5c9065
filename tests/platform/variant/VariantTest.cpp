/*
 * Pins down the rules of Variant, mostly with tables of input and expected result: which kind a
 * value gets, when two are equal, how each kind converts to numbers, dates, currency and text, and
 * what the error says when it cannot. Each loop names its current row in a trace, so a failure
 * points to the case. Rounding and range limits are tested at their exact edges, since a detour
 * through double would go wrong there.
 */
#include "platform/variant/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

namespace kovra::platform {
namespace {

TEST(VariantTest, ConstructorsKeepTheirKind)
{
    struct Case {
        Variant value;
        VarType expected;
    };
    // Dates have a named constructor because they are carried as doubles: plain Variant(45000.0)
    // is a Double, not a Date.
    const Case cases[] = {
        {Variant(), VarType::Empty},
        {Variant::Null(), VarType::Null},
        {Variant(int32_t{7}), VarType::Int32},
        {Variant(uint8_t{1}), VarType::UInt8},
        {Variant(int64_t{7}), VarType::Int64},
        {Variant(7.0), VarType::Double},
        {Variant(Currency{70000}), VarType::Currency},
        {Variant::Date(45000.0), VarType::Date},
        {Variant(std::string("x")), VarType::String},
        {Variant("x"), VarType::String},
        {Variant(std::vector<Variant>{Variant(int32_t{1})}), VarType::Array},
    };
    for (const auto& c : cases) {
        // The trace prints the value through the stream output of Variant, which shows the kind as
        // well.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.value.type(), c.expected);
        EXPECT_EQ(c.value.isEmpty(), c.expected == VarType::Empty);
        EXPECT_EQ(c.value.isNull(), c.expected == VarType::Null);
        EXPECT_EQ(c.value.isNullOrEmpty(), c.expected == VarType::Empty || c.expected == VarType::Null);
    }
}

TEST(VariantTest, EqualityNeedsTheSameKindAndValue)
{
    EXPECT_EQ(Variant(int32_t{1}), Variant(int32_t{1}));
    EXPECT_NE(Variant(int32_t{1}), Variant(int32_t{2}));
    // Equality does not convert: a 1 held as Int32, UInt8 or Double gives three different values.
    EXPECT_NE(Variant(int32_t{1}), Variant(uint8_t{1}));
    EXPECT_NE(Variant(int32_t{1}), Variant(1.0));
    EXPECT_NE(Variant(45000.0), Variant::Date(45000.0));
    EXPECT_EQ(Variant::Date(45000.5), Variant::Date(45000.5));
    EXPECT_NE(Variant(), Variant::Null());
    EXPECT_NE(Variant(""), Variant());
    EXPECT_EQ(Variant(std::vector<Variant>{Variant::Null(), Variant("a")}),
              Variant(std::vector<Variant>{Variant::Null(), Variant("a")}));
    // Elements follow the same rule as single values, so Null against Empty in the first place
    // makes the arrays differ.
    EXPECT_NE(Variant(std::vector<Variant>{Variant::Null(), Variant("a")}),
              Variant(std::vector<Variant>{Variant(), Variant("a")}));
}

TEST(VariantTest, ConvertsToIntegers)
{
    struct Case {
        Variant value;
        int32_t expected;
    };
    // Fractions round to the nearest integer and exact halves to the even one: 2.5 gives 2, 3.5
    // gives 4. Currency is scaled by 10000, so -35001 is -3.5001, just past the half, and gives
    // -4. Text may have blanks around it, a sign, a fraction or an exponent. Empty counts as 0,
    // while Null is an error, tested further down.
    const Case cases[] = {
        {Variant(), 0},
        {Variant(int32_t{-5}), -5},
        {Variant(uint8_t{255}), 255},
        {Variant(int64_t{-2147483648LL}), std::numeric_limits<int32_t>::min()},
        {Variant(2.5), 2}, // half to even
        {Variant(3.5), 4},
        {Variant(-2.5), -2},
        {Variant(2.4999), 2},
        {Variant(Currency{25000}), 2}, // 2.5
        {Variant(Currency{35000}), 4}, // 3.5
        {Variant(Currency{-35001}), -4},
        {Variant::Date(45000.75), 45001},
        {Variant(" 42 "), 42},
        {Variant("+42"), 42},
        {Variant("-7"), -7},
        {Variant("3.7"), 4},
        {Variant("1e3"), 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.value.asInt32(), c.expected);
        EXPECT_EQ(c.value.asInt64(), c.expected);
    }
    // The largest int64 has no exact double, the nearest being one higher and out of range, so
    // integer text must be read without going through floating point.
    EXPECT_EQ(Variant("9223372036854775807").asInt64(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Variant(int32_t{200}).asUInt8(), 200);
}

TEST(VariantTest, ConvertsToFloatingAndDate)
{
    struct Case {
        Variant value;
        double expected;
    };
    const Case cases[] = {
        {Variant(), 0.0},
        {Variant(int32_t{-5}), -5.0},
        {Variant(uint8_t{3}), 3.0},
        {Variant(int64_t{1} << 40), 1099511627776.0},
        {Variant(0.1), 0.1},
        {Variant(Currency{12345}), 1.2345},
        {Variant::Date(45000.25), 45000.25},
        {Variant(" 1.5 "), 1.5},
        {Variant("-2.5e-1"), -0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_DOUBLE_EQ(c.value.asDouble(), c.expected);
        // A date is the same number as the double, so both conversions share one expectation.
        EXPECT_DOUBLE_EQ(c.value.asDate(), c.expected);
    }
}

TEST(VariantTest, ReadsDatesFromText)
{
    struct Case {
        const char* text;
        double expected;
    };
    // Day 0 is 1899-12-30 and the fraction is the time of day, so 06:00 adds 0.25. Before day 0
    // the fraction still counts forward from midnight but is written with the day's sign:
    // 1899-12-29 06:00 is day -1 and a quarter, -1.25 and not -0.75. With slashes the day comes
    // first. A time alone falls on day 0, and plain numeric text is taken as the day number
    // itself.
    const Case cases[] = {
        {"1899-12-30", 0.0},
        {"1900-01-01", 2.0},
        {"2023-03-15", 45000.0},
        {"2023-03-15 06:00", 45000.25},
        {"2023-03-15T18:00:00", 45000.75},
        {"2023-03-15 12:00:00.5", 45000.5 + 0.5 / 86400},
        {"15/03/2023", 45000.0},
        {"15/03/2023 12:00:00", 45000.5},
        {"12:00", 0.5},
        {"1899-12-29 06:00", -1.25},
        {"45000.5", 45000.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The tolerance of 1e-9 days is about 86 microseconds, well below the half second tested
        // above.
        EXPECT_NEAR(Variant(c.text).asDate(), c.expected, 1e-9);
    }
}

TEST(VariantTest, ConvertsToCurrencyExactly)
{
    struct Case {
        Variant value;
        int64_t expectedScaled;
    };
    // Expected values are in units of 1/10000. Rounding to the unit takes halves to even: 0.00015
    // is 1.5 units and gives 2, 0.00025 is 2.5 units and also gives 2, but 0.000251 is 2.51 units
    // and gives 3. The int64 row is the largest whole amount that fits. The lowest amount is
    // exactly the int64 minimum, whose magnitude has no positive int64, so reading the digits
    // first and negating afterwards would overflow.
    const Case cases[] = {
        {Variant(), 0},
        {Variant(int32_t{-3}), -30000},
        {Variant(uint8_t{1}), 10000},
        {Variant(int64_t{922337203685477}), 9223372036854770000},
        {Variant(0.1), 1000},
        {Variant(1.23456), 12346},
        {Variant("12.3456"), 123456},
        {Variant("-0.00005"), 0}, // half to even at the fifth decimal
        {Variant("0.00015"), 2},
        {Variant("0.000150001"), 2},
        {Variant("0.00025"), 2},
        {Variant("0.000251"), 3},
        {Variant("-922337203685477.5808"), std::numeric_limits<int64_t>::min()},
        {Variant("1e2"), 1000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.value.asCurrency().scaled, c.expectedScaled);
    }
}

TEST(VariantTest, ConvertsToText)
{
    struct Case {
        Variant value;
        std::string expected;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold. Currency drops trailing zeros and
    // must keep the sign when the whole part is 0, as in -0.0005. A date shows its time only when
    // it is not midnight, and milliseconds only when there are some. 0.99999999999 lies under a
    // microsecond before midnight, so it rounds up into the next day, 1899-12-31, and loses its
    // time part.
    const Case cases[] = {
        {Variant(), ""},
        {Variant(int32_t{-12}), "-12"},
        {Variant(uint8_t{0}), "0"},
        {Variant(int64_t{9007199254740993}), "9007199254740993"},
        {Variant(1.5), "1.5"},
        {Variant(0.1), "0.1"},
        {Variant(100.0), "100"},
        {Variant(Currency{123400}), "12.34"},
        {Variant(Currency{-5}), "-0.0005"},
        {Variant(Currency{std::numeric_limits<int64_t>::min()}), "-922337203685477.5808"},
        {Variant::Date(45000.0), "2023-03-15"},
        {Variant::Date(45000.5), "2023-03-15 12:00:00"},
        {Variant::Date(45000.5 + 0.25 / 86400), "2023-03-15 12:00:00.250"},
        {Variant::Date(-1.25), "1899-12-29 06:00:00"},
        {Variant::Date(0.99999999999), "1899-12-31"},
        {Variant("  keeps blanks  "), "  keeps blanks  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.value.asString(), c.expected);
    }
    // Unlike asString, which throws on Null, this form turns Null into empty text.
    EXPECT_EQ(Variant::Null().asStringOrEmpty(), "");
    EXPECT_EQ(Variant().asStringOrEmpty(), "");
    EXPECT_EQ(Variant(int32_t{3}).asStringOrEmpty(), "3");
}

TEST(VariantTest, ImpossibleConversionsNameBothKinds)
{
    const Variant array(std::vector<Variant>{Variant(int32_t{1})});
    struct Case {
        const char* what;
        // Each conversion is wrapped in a function so that it throws inside the loop's try block
        // and not while the table is being built.
        std::function<void()> convert;
        const char* message;
    };
    // There are two forms of message: a kind or text that cannot convert names both kinds, and a
    // number out of range names the value and the target. The range rows sit just past the limits:
    // 2147483648 is one above the Int32 maximum, and 922337203685477.5808 is one unit above the
    // largest Currency although its negative fits. NaN counts as out of range too.
    const Case cases[] = {
        {"Null to Integer", [] { (void)Variant::Null().asInt32(); },
         "Could not convert variant of type (Null) into type (Integer)"},
        {"Null to String", [] { (void)Variant::Null().asString(); },
         "Could not convert variant of type (Null) into type (String)"},
        {"Null to Date", [] { (void)Variant::Null().asDate(); },
         "Could not convert variant of type (Null) into type (Date)"},
        {"Null to Currency", [] { (void)Variant::Null().asCurrency(); },
         "Could not convert variant of type (Null) into type (Currency)"},
        {"text to Integer", [] { (void)Variant("abc").asInt32(); },
         "Could not convert variant of type (String) into type (Integer)"},
        {"empty text to Double", [] { (void)Variant("").asDouble(); },
         "Could not convert variant of type (String) into type (Double)"},
        {"partly numeric text", [] { (void)Variant("12abc").asInt64(); },
         "Could not convert variant of type (String) into type (Int64)"},
        {"text with a comma", [] { (void)Variant("1,5").asCurrency(); },
         "Could not convert variant of type (String) into type (Currency)"},
        {"invalid date", [] { (void)Variant("2023-02-30").asDate(); },
         "Could not convert variant of type (String) into type (Date)"},
        {"array to String", [array] { (void)array.asString(); },
         "Could not convert variant of type (Array) into type (String)"},
        {"array to Double", [array] { (void)array.asDouble(); },
         "Could not convert variant of type (Array) into type (Double)"},
        {"Integer to Array", [] { (void)Variant(int32_t{1}).asArray(); },
         "Could not convert variant of type (Integer) into type (Array)"},
        {"Empty to Array", [] { (void)Variant().asArray(); },
         "Could not convert variant of type (Empty) into type (Array)"},
        {"Int64 to Integer", [] { (void)Variant(int64_t{2147483648LL}).asInt32(); },
         "Variant overflow: 2147483648 does not fit into type (Integer)"},
        {"Double to Integer", [] { (void)Variant(3e9).asInt32(); },
         "Variant overflow: 3000000000 does not fit into type (Integer)"},
        {"Double to Int64", [] { (void)Variant(1e19).asInt64(); },
         "Variant overflow: 1e+19 does not fit into type (Int64)"},
        {"NaN to Int64", [] { (void)Variant(std::nan("")).asInt64(); },
         "Variant overflow: nan does not fit into type (Int64)"},
        {"Integer to Byte", [] { (void)Variant(int32_t{256}).asUInt8(); },
         "Variant overflow: 256 does not fit into type (Byte)"},
        {"negative to Byte", [] { (void)Variant(int32_t{-1}).asUInt8(); },
         "Variant overflow: -1 does not fit into type (Byte)"},
        {"Int64 to Currency", [] { (void)Variant(int64_t{922337203685478}).asCurrency(); },
         "Variant overflow: 922337203685478 does not fit into type (Currency)"},
        {"text to Currency", [] { (void)Variant("922337203685477.5808").asCurrency(); },
         "Variant overflow: 922337203685477.5808 does not fit into type (Currency)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.convert();
            // ADD_FAILURE records the error and lets the remaining rows run, where FAIL would
            // leave the test.
            ADD_FAILURE() << "no error";
        } catch (const EVariantError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(VariantTest, ArraysHoldCopiesOfTheirElements)
{
    std::vector<Variant> elements{Variant(int32_t{1}), Variant::Null(), Variant("x")};
    const Variant array(elements);
    // Changing the source vector afterwards must not show in the array built from it.
    elements[0] = Variant(int32_t{99});
    ASSERT_EQ(array.asArray().size(), 3u);
    EXPECT_EQ(array.asArray()[0], Variant(int32_t{1}));
    EXPECT_TRUE(array.asArray()[1].isNull());

    Variant copy = array;
    // Giving the copy a new value must leave the original's elements alone, even if the two shared
    // storage until then.
    copy = Variant("replaced");
    EXPECT_EQ(array.asArray()[2], Variant("x"));
}

TEST(VariantTest, PrintsKindAndValue)
{
    std::ostringstream out;
    out << Variant(std::vector<Variant>{Variant(int32_t{7}), Variant::Null(), Variant("a")});
    // Text is quoted inside its kind, and Null has no value to print.
    EXPECT_EQ(out.str(), "Array[Integer(7), Null, String(\"a\")]");
}

} // namespace
} // namespace kovra::platform
