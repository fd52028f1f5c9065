/*
 * Pins down how configuration values travel between XML text and C++ types, and how passwords are
 * turned into Base64 and back. The reading tests parse small in-memory documents and compare
 * either the value or the exact EConfiguracao message, caught through errorOf. The writing tests
 * build a document, serialise it and parse it again, so escaping is covered along with formatting.
 * Most tests run a table of cases, and no state is shared between them. The lenient results, such
 * as 0 for bad integers, are expected behaviour here, so tightening a parser will break these
 * tables.
 */
#include "configuration/untXmlUtil.h"
#include "configuration/EConfiguracao.h"
#include "configuration/TPasswordBase64.h"
#include "configuration/TTimeUtil.h"
#include "configuration/TXmlDocument.h"
#include "support/errorOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kovra {
namespace {

using test::errorOf;

TEST(XmlUtil, ReadStringTakesOnlyASingleTextOrCDataNode)
{
    const auto document = TXmlDocument::parseMemory(
        "<r><empty/><text>value</text><cdata><![CDATA[x<y&z]]></cdata><nested><e/></nested>"
        "<split>x<!--c-->y</split><comment><!--c--></comment><blank>  \r\n\t</blank>"
        "<padded> a </padded><mixed><![CDATA[a]]>b</mixed><escaped>a&lt;b&amp;c</escaped></r>",
        "memory");
    xmlNodePtr root = document.root();

    struct Case {
        const char* name;
        std::optional<std::string> value; // nothing: fails for that element
    };
    // A missing element, an empty one and one holding only whitespace all read as "", while spaces
    // around real text are kept. The failures have a child element, a lone comment, or several
    // child nodes: "split" holds text, comment and text, and "mixed" holds CDATA followed by text.
    // Entities do not split a value, so "escaped" is still one node.
    const std::vector<Case> cases = {
        {"empty", ""},           {"text", "value"},         {"cdata", "x<y&z"}, {"nested", std::nullopt},
        {"split", std::nullopt}, {"comment", std::nullopt}, {"blank", ""},      {"padded", " a "},
        {"mixed", std::nullopt}, {"escaped", "a<b&c"},      {"missing", ""},
    };
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_EQ(TXmlUtil::readString(root, c.name), *c.value) << c.name;
        } else {
            EXPECT_EQ(errorOf<EConfiguracao>([&] { TXmlUtil::readString(root, c.name); }),
                      std::string("Element \"") + c.name + "\" does not contain a single text node");
        }
    }
    // Lookup is by exact, case-sensitive name, among elements only.
    EXPECT_EQ(TXmlUtil::findChild(root, "Text"), nullptr);
    EXPECT_EQ(TXmlUtil::findChild(root, "#comment"), nullptr);
    // A comment read as a value names itself as a DOM does.
    xmlNodePtr comment = TXmlUtil::findChild(root, "comment")->children;
    EXPECT_EQ(errorOf<EConfiguracao>([&] { TXmlUtil::readString(comment); }),
              "Element \"#comment\" does not contain a single text node");
}

TEST(XmlUtil, IntegersAndBooleansReadByTheIntegerRule)
{
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Leading spaces and a plus sign are accepted, but any trailing character, even a space, makes
    // the whole text 0. Values outside 32 bits also give 0 instead of being clamped: 2147483647 is
    // kept and 2147483648 becomes 0. A caller cannot tell a bad number from a real zero.
    const std::vector<Case> cases = {
        {"42", 42},
        {"-7", -7},
        {"0", 0},
        {"+5", 5},
        {" 8", 8},
        {"8 ", 0},
        {"", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", 0},
        {"0x10", 0},
        {"1.5", 0},
        {"abc", 0},
        {"--1", 0},
        {"+-1", 0},
        {"-", 0},
        {"+", 0},
        {"007", 7},
        {"1e3", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TXmlUtil::parseInteger(c.text), c.value) << c.text;

    const auto document = TXmlDocument::parseMemory(
        "<r><one>1</one><true>true</true><minus>-1</minus><two>2</two><empty/><padded>01</padded></r>", "memory");
    xmlNodePtr root = document.root();
    // A boolean is true only when its text parses to exactly 1, so "01" counts, while the word
    // "true" parses to 0 and -1 and 2 are not 1.
    EXPECT_TRUE(TXmlUtil::readBoolean(root, "one"));
    EXPECT_TRUE(TXmlUtil::readBoolean(root, "padded"));
    for (const char* name : {"true", "minus", "two", "empty", "missing"}) {
        EXPECT_FALSE(TXmlUtil::readBoolean(root, name)) << name;
    }
    EXPECT_EQ(TXmlUtil::readInteger(root, "two"), 2);
    EXPECT_EQ(TXmlUtil::readInteger(root, "missing"), 0);
}

TEST(XmlUtil, TimesReadLenientlyAndFailWithTheCompletedText)
{
    struct Case {
        const char* text;
        std::int64_t ms;   // when valid
        const char* error; // when not
    };
    // Surrounding spaces are dropped, and single digits are plain numbers: "7:3" is 7 h 3 min, or
    // 25,380 s. The error quotes the text after completion, so "24:00" is reported as 24:00:00,
    // whereas the six characters of "12::30" are quoted unchanged.
    const std::vector<Case> cases = {
        {"7:30", 27'000'000, nullptr},
        {"07:30", 27'000'000, nullptr},
        {"07:30:15", 27'015'000, nullptr},
        {"  07:30  ", 27'000'000, nullptr},
        {"7:3", 25'380'000, nullptr},
        {"1:02:03", 3'723'000, nullptr},
        // Any five-character text gets ":00", even one that already has seconds.
        {"1:2:3", 0, "''1:2:3:00'' is not a valid time"},
        {"23:59:59", 86'399'000, nullptr},
        {"00:00", 0, nullptr},
        {"24:00", 0, "''24:00:00'' is not a valid time"},
        {"12:60", 0, "''12:60:00'' is not a valid time"},
        {"7:30:60", 0, "''7:30:60'' is not a valid time"},
        {"-1:00", 0, "''-1:00:00'' is not a valid time"},
        {"abc", 0, "''abc'' is not a valid time"},
        {"12", 0, "''12'' is not a valid time"},
        {"12:30:00:00", 0, "''12:30:00:00'' is not a valid time"},
        {"12::30", 0, "''12::30'' is not a valid time"},
        {"123:00", 0, "''123:00'' is not a valid time"},
        {"7h30m", 0, "''7h30m:00'' is not a valid time"},
    };
    for (const auto& c : cases) {
        if (c.error == nullptr) {
            EXPECT_EQ(TTimeUtil::timeOfDayMs(TXmlUtil::parseHora(c.text)), c.ms) << c.text;
        } else {
            EXPECT_EQ(errorOf<EConfiguracao>([&] { TXmlUtil::parseHora(c.text); }), c.error);
        }
    }
    const auto document = TXmlDocument::parseMemory("<r><blank> </blank><h>24:00</h></r>", "memory");
    // Blank and missing times give 0.0, the same value as midnight, without raising an error.
    EXPECT_EQ(TXmlUtil::readHora(document.root(), "blank"), 0.0);
    EXPECT_EQ(TXmlUtil::readHora(document.root(), "missing"), 0.0);
    EXPECT_EQ(errorOf<EConfiguracao>([&] { TXmlUtil::readHora(document.root(), "h"); }),
              "''24:00:00'' is not a valid time");
}

TEST(XmlUtil, DateTimesReadDateAndTimeParts)
{
    struct Case {
        const char* text;
        double value;
        const char* error;
    };
    // Values count days from 1899-12-30, with the time as a fraction of a day: 10:30 is 10.5 / 24
    // = 0.4375. The -03:00 offset is not applied, so the local time stays as written. Without a
    // date before the T, only the fraction remains. An error names just the part that failed, date
    // or time.
    const std::vector<Case> cases = {
        {"", 0.0, nullptr},
        {"2024-03-15", 45366.0, nullptr},
        {"2024-03-15T10:30:00", 45366.4375, nullptr},
        {"2024-03-15T10:30:00.000-03:00", 45366.4375, nullptr},
        {"T06:00:00", 0.25, nullptr},
        {"1899-12-30", 0.0, nullptr},
        {"1900-01-01", 2.0, nullptr},
        {"2024-02-29", 45351.0, nullptr},
        {"2023-02-29", 0, "''2023-02-29'' is not a valid date"},
        {"2024-13-01", 0, "''2024-13-01'' is not a valid date"},
        {"2024-03-15T25:00:00", 0, "''25:00:00'' is not a valid time"},
    };
    for (const auto& c : cases) {
        const std::string xml = std::string("<r><d>") + c.text + "</d></r>";
        const auto document = TXmlDocument::parseMemory(xml, "memory");
        if (c.error == nullptr) {
            // The tolerance of 1e-9 day is under a tenth of a millisecond, enough to absorb
            // rounding in the fraction.
            EXPECT_NEAR(TXmlUtil::readDataHora(document.root(), "d"), c.value, 1e-9) << c.text;
        } else {
            EXPECT_EQ(errorOf<EConfiguracao>([&] { TXmlUtil::readDataHora(document.root(), "d"); }), c.error);
        }
    }
}

TEST(XmlUtil, WritersProduceTheFileForms)
{
    auto document = TXmlDocument::create("r");
    xmlNodePtr root = document.root();
    TXmlUtil::write(root, "text", "a<b&c>\"d\"");
    // In C++ a literal converts to bool in preference to std::string, so without an overload for
    // const char* this call would store "1".
    TXmlUtil::write(root, "literal", "abc"); // must not turn into a boolean
    TXmlUtil::write(root, "negative", -5);
    TXmlUtil::write(root, "yes", true);
    TXmlUtil::write(root, "no", false);
    TXmlUtil::write(root, "empty", std::string());
    TXmlUtil::writeHora(root, "hora", TTimeUtil::encodeTime(7, 5, 9));
    // The extra 0.9 s must be cut off, not rounded up to 07:05:10.
    TXmlUtil::writeHora(root, "fraction", TTimeUtil::encodeTime(7, 5, 9) + 0.9 / 86400);
    // Only the time of day is written: the 45366 days are dropped and 0.75 gives 18:00:00.
    TXmlUtil::writeHora(root, "dated", 45366.75);
    // A value with no time of day is written as a date alone, without the T part.
    TXmlUtil::writeDataHora(root, "day", 45366.0);
    TXmlUtil::writeDataHora(root, "moment", 45366.4375);
    // Before day zero the fraction still counts forward from midnight: -1 is 1899-12-29, and .25
    // adds six hours to it instead of taking them away.
    TXmlUtil::writeDataHora(root, "before", -1.25);
    // The sequence "]]>" ends a CDATA section in XML, so this checks that such text still comes
    // back whole.
    TXmlUtil::writeCData(root, "cdata", "x]]>y");

    const auto reread = TXmlDocument::parseMemory(document.toText(), "memory");
    xmlNodePtr r = reread.root();
    EXPECT_EQ(TXmlUtil::readString(r, "text"), "a<b&c>\"d\"");
    EXPECT_EQ(TXmlUtil::readString(r, "literal"), "abc");
    EXPECT_EQ(TXmlUtil::readString(r, "negative"), "-5");
    EXPECT_EQ(TXmlUtil::readString(r, "yes"), "1");
    EXPECT_EQ(TXmlUtil::readString(r, "no"), "0");
    EXPECT_EQ(TXmlUtil::readString(r, "empty"), "");
    EXPECT_EQ(TXmlUtil::readString(r, "hora"), "07:05:09");
    EXPECT_EQ(TXmlUtil::readString(r, "fraction"), "07:05:09");
    EXPECT_EQ(TXmlUtil::readString(r, "dated"), "18:00:00");
    EXPECT_EQ(TXmlUtil::readString(r, "day"), "2024-03-15");
    EXPECT_EQ(TXmlUtil::readString(r, "moment"), "2024-03-15T10:30:00");
    EXPECT_EQ(TXmlUtil::readString(r, "before"), "1899-12-29T06:00:00");
    EXPECT_EQ(TXmlUtil::readString(r, "cdata"), "x]]>y");
    // The node type is checked in the document as built, because readString accepts text and CDATA
    // alike and could not show the difference.
    EXPECT_EQ(TXmlUtil::findChild(root, "cdata")->children->type, XML_CDATA_SECTION_NODE);
}

TEST(XmlUtil, WritersRefuseTextThatAnXmlFileCannotHold)
{
    auto document = TXmlDocument::create("r");
    // The values are a control character, a UTF-8 sequence cut short, U+FFFF and an encoded
    // surrogate. The first literal is split in two because "\x01b" would be read as the single
    // escape 0x1B.
    for (const std::string& value : {std::string("a\x01"
                                                 "b"),
                                     std::string("\xC3"), std::string("\xEF\xBF\xBF"), std::string("\xED\xA0\x80")}) {
        EXPECT_EQ(errorOf<EConfiguracao>([&] { TXmlUtil::write(document.root(), "descricao", value); }),
                  "The value of \"descricao\" holds a character that an XML file cannot store");
    }
    // Tabs, line breaks and characters beyond the Basic Multilingual Plane are fine.
    TXmlUtil::write(document.root(), "ok", "a\tb\r\nc \xF0\x9F\x98\x80");
    // An XML parser turns a literal CR LF into LF, so the carriage return survives only if it is
    // written as a character reference.
    const auto reread = TXmlDocument::parseMemory(document.toText(), "memory");
    EXPECT_EQ(TXmlUtil::readString(reread.root(), "ok"), "a\tb\r\nc \xF0\x9F\x98\x80");
}

TEST(PasswordBase64, EncodesIso88591Bytes)
{
    struct Case {
        std::string password;
        std::string encoded;
    };
    // Passwords arrive as UTF-8 but are encoded as one byte per character, so the accented
    // letters, two bytes each in the source, count as one each in the Base64.
    const std::vector<Case> cases = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"S\xC3\xAA\xC3\xB1ha#2024", "U+rxaGEjMjAyNA=="},
        // U+20AC has no ISO 8859-1 byte and becomes '?'.
        {"\xC3\xBF\xE2\x82\xAC"
         "x",
         "/z94"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TPasswordBase64::encode(c.password), c.encoded) << c.password;
        // The replaced character cannot be recovered, so this case is left out of the round trip
        // and its decoded form is checked separately below.
        if (c.encoded != "/z94") {
            EXPECT_EQ(TPasswordBase64::decode(c.encoded), c.password);
        }
    }
    EXPECT_EQ(TPasswordBase64::decode("/z94"), "\xC3\xBF?x");

    std::string allLatin1;
    // Builds the UTF-8 form of codes 1 to 255: one byte below 0x80, otherwise two. For example,
    // 0xE9 becomes 0xC3 0xA9.
    for (int code = 1; code < 256; ++code) {
        std::string one;
        one += static_cast<char>(code < 0x80 ? code : 0xC0 | (code >> 6));
        if (code >= 0x80)
            one += static_cast<char>(0x80 | (code & 0x3F));
        allLatin1 += one;
    }
    EXPECT_EQ(TPasswordBase64::decode(TPasswordBase64::encode(allLatin1)), allLatin1);
}

TEST(PasswordBase64, DecodesMalformedTextWithoutFailing)
{
    struct Case {
        std::string encoded;
        std::string decoded;
    };
    // Characters outside the alphabet count as zero bits. In the last case the second group is CR,
    // LF, Z, G, or 0, 0, 25, 6, which gives the bytes 00 06 46. Expected values holding NUL bytes
    // need an explicit length, or the string would stop at the first one.
    const std::vector<Case> cases = {
        {"YWJ", ""},       // a short group alone is ignored
        {"YWJjZA", "abc"}, // and so is a final short group
        {"YQ", ""},
        {"YQ==YWJj", std::string("a\0\0abc", 6)}, // pads only shorten the last group
        {"====", std::string("\0", 1)},
        {"YWJj\r\nZG", std::string("abc\0\x06"
                                   "F",
                                   6)}, // line breaks are not skipped
    };
    for (const auto& c : cases)
        EXPECT_EQ(TPasswordBase64::decode(c.encoded), c.decoded) << c.encoded;
    // Characters outside the alphabet give bytes, not an error; groups count UTF-16 units.
    EXPECT_EQ(TPasswordBase64::decode("Y\xE2\x82\xAC=="), "\x60");
    // The emoji takes two UTF-16 units, so with "YQ" it fills one group of four and gives three
    // bytes. Counted as one character it would leave a short group, which is ignored.
    EXPECT_EQ(TPasswordBase64::decode("\xF0\x9F\x98\x80YQ").size(), 3u);
}

} // namespace
} // namespace kovra
