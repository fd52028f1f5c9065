/*
 * Reads and appends single typed values in a libxml2 tree, with a plain string as the form in
 * between. A lookup by name goes through findChild to the reader that takes a node; that reader
 * gets its text from readString and hands it to a parser, so a missing child arrives as a null
 * node and ends in a default value. Writers go the other way: they format the value, check it
 * against XML 1.0, append an element and hang the text below it. Dates and times are doubles that
 * count days from 1899-12-30, with the time of day as the fraction. No state is kept between
 * calls.
 */
#include "configuration/untXmlUtil.h"

#include "configuration/EConfiguracao.h"
#include "configuration/TTextUtil.h"
#include "configuration/TTimeUtil.h"
#include "configuration/TXmlDocument.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>

namespace kovra {

namespace {

const xmlChar* xml(const std::string& text)
{
    // The result borrows the buffer of text, so the string has to outlive its use. Callers that
    // hold a string_view copy it into a local std::string first, which also supplies the closing
    // zero byte.
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

std::string fromXml(const xmlChar* text)
{
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

bool isDigit(char c)
{
    // The plain range test does not depend on the locale, and bytes of multi-byte characters
    // simply fail it.
    return c >= '0' && c <= '9';
}

// One or two decimal digits, nothing else.
std::optional<int> smallNumber(std::string_view part)
{
    // Two digits at most keep the value at 99 or below, so overflow cannot occur. The limits for
    // hours, minutes and seconds are left to parseHora.
    if (part.empty() || part.size() > 2)
        return std::nullopt;
    int value = 0;
    for (char c : part) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

[[noreturn]] void invalid(const char* format, const std::string& text)
{
    // The format must hold "%s": without it find gives npos and replace throws std::out_of_range
    // instead. The text is inserted as it stands, so percent signs in it have no effect.
    std::string message = format;
    message.replace(message.find("%s"), 2, text);
    throw EConfiguracao(message);
}

// Days from 1899-12-30 to the given date; false for an impossible date.
bool encodeDate(int year, int month, int day, double& result)
{
    static constexpr int DaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    // Century years are leap years only when divisible by 400: 2000 has a 29 February, 1900 has
    // not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays = DaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > monthDays)
        return false;
    // Days since 0001-01-01, then moved to the 1899-12-30 origin (693593 days later).
    const long y = year - 1;
    // For 1900-01-01, y is 1899 and this gives 693135 + 474 - 18 + 4 = 693595; less the origin of
    // 693593 the result is 2.
    long days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m)
        days += DaysInMonth[m - 1] + (m == 2 && leap ? 1 : 0);
    days += day - 1;
    result = static_cast<double>(days - 693593);
    return true;
}

void decodeDate(double value, int& year, int& month, int& day)
{
    // Civil date from a day count (days since 1970-01-01 algorithm, shifted from 1899-12-30).
    long z = static_cast<long>(std::trunc(value)) - 25569 + 719468;
    // An era is a 400-year cycle of 146097 days. Integer division rounds towards zero, so a
    // negative z is lowered by 146096 first to make it round down.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years are counted from 1 March here, which puts the leap day at the end; mp 0 is March and
    // mp 11 is February.
    const long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next civil year, hence the extra 1. For 45000, z is
    // 738899, era 5, doe 8414, yoe 23, doy 14 and mp 0, which gives 2023-03-15.
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::optional<std::int32_t> integerOf(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // std::from_chars accepts a minus sign but no plus sign, so the plus is taken off by hand. The
    // digit test after it keeps "+-5" from passing as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || !isDigit(text.front()))
            return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end has to be reached as well, so "12a" and "12 " are refused; 2147483648 is refused
    // through the error code.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

xmlNodePtr appendElement(xmlNodePtr raiz, std::string_view nodeName)
{
    const std::string name(nodeName);
    // With a null namespace argument libxml2 lets the child inherit the namespace of raiz, so
    // below a prefixed parent nodeName reports the new element with that prefix.
    xmlNodePtr node = xmlNewChild(raiz, nullptr, xml(name), nullptr);
    if (node == nullptr)
        throw std::bad_alloc();
    return node;
}

void checkWritable(std::string_view nodeName, std::string_view value)
{
    // libxml2 would write such a value as a character reference that no XML 1.0 parser accepts
    // back, and the whole file would stop loading.
    if (!TTextUtil::isXmlText(value)) {
        throw EConfiguracao("The value of \"" + std::string(nodeName) +
                            "\" holds a character that an XML file cannot store");
    }
}

} // namespace

xmlNodePtr TXmlUtil::findChild(xmlNodePtr raiz, std::string_view name)
{
    if (raiz == nullptr)
        return nullptr;
    for (xmlNodePtr child = raiz->children; child != nullptr; child = child->next) {
        // The comparison uses the qualified name, so an element with a prefix is found only when
        // name includes it, as in "p:item".
        if (child->type == XML_ELEMENT_NODE && nodeName(child) == name)
            return child;
    }
    return nullptr;
}

std::string TXmlUtil::nodeName(xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
        if (node->ns != nullptr && node->ns->prefix != nullptr) {
            return fromXml(node->ns->prefix) + ":" + fromXml(node->name);
        }
        return fromXml(node->name);
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    default: return fromXml(node->name);
    }
}

std::string TXmlUtil::readString(xmlNodePtr node)
{
    if (node == nullptr)
        return {};
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        return fromXml(node->content);
    }
    if (node->type == XML_ELEMENT_NODE) {
        xmlNodePtr child = node->children;
        if (child == nullptr)
            return {};
        // Text split by a comment, or text next to a CDATA section, makes more than one child and
        // falls through to the exception instead of being joined or cut short.
        if (child->next == nullptr && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)) {
            return fromXml(child->content);
        }
    }
    throw EConfiguracao("Element \"" + nodeName(node) + "\" does not contain a single text node");
}

std::string TXmlUtil::readString(xmlNodePtr raiz, std::string_view name)
{
    return readString(findChild(raiz, name));
}

std::int32_t TXmlUtil::readInteger(xmlNodePtr node)
{
    // Text that is not a number gives 0 as well, so a caller that must tell the cases apart needs
    // isInteger. A node with nested elements still throws, from readString.
    return node == nullptr ? 0 : parseInteger(readString(node));
}

std::int32_t TXmlUtil::readInteger(xmlNodePtr raiz, std::string_view name)
{
    return readInteger(findChild(raiz, name));
}

bool TXmlUtil::readBoolean(xmlNodePtr node)
{
    // Going through the integer rule means "01" and "+1" are true, while "true" parses to 0 and is
    // therefore false.
    return readInteger(node) == 1;
}

bool TXmlUtil::readBoolean(xmlNodePtr raiz, std::string_view name)
{
    return readBoolean(findChild(raiz, name));
}

double TXmlUtil::readHora(xmlNodePtr node)
{
    if (node == nullptr)
        return 0.0;
    const std::string text = TTextUtil::trimControl(readString(node));
    // Blank text is caught here because parseHora would reject it as an invalid time.
    return text.empty() ? 0.0 : parseHora(text);
}

double TXmlUtil::readHora(xmlNodePtr raiz, std::string_view name)
{
    return readHora(findChild(raiz, name));
}

double TXmlUtil::readDataHora(xmlNodePtr node)
{
    // A null node needs no test of its own: readString turns it into empty text, which gives 0.0
    // below.
    const std::string text = TTextUtil::trimControl(readString(node));
    if (text.empty())
        return 0.0;

    double date = 0.0;
    // Only the shape is tested here. Text of another shape, such as "06/05/2024", leaves the date
    // at 0.0 without an error, whereas "2024-02-30" has the shape and fails in encodeDate.
    if (text.size() >= 10 && isDigit(text[0]) && isDigit(text[1]) && isDigit(text[2]) && isDigit(text[3]) &&
        text[4] == '-' && isDigit(text[5]) && isDigit(text[6]) && text[7] == '-' && isDigit(text[8]) &&
        isDigit(text[9])) {
        const std::string datePart = text.substr(0, 10);
        const int year = std::stoi(datePart.substr(0, 4));
        const int month = std::stoi(datePart.substr(5, 2));
        const int day = std::stoi(datePart.substr(8, 2));
        if (!encodeDate(year, month, day, date))
            invalid("''%s'' is not a valid date", datePart);
    }

    std::string timePart = "00:00:00";
    // Adding 9 to i instead of subtracting from the unsigned size keeps texts shorter than nine
    // characters out of the loop. The first match wins and what follows it is ignored:
    // "2024-05-06T07:08:09.123" yields 07:08:09.
    for (std::size_t i = 0; i + 9 <= text.size(); ++i) {
        const std::string_view candidate(text.data() + i, 9);
        if (candidate[0] == 'T' && isDigit(candidate[1]) && isDigit(candidate[2]) && candidate[3] == ':' &&
            isDigit(candidate[4]) && isDigit(candidate[5]) && candidate[6] == ':' && isDigit(candidate[7]) &&
            isDigit(candidate[8])) {
            timePart = std::string(candidate.substr(1));
            break;
        }
    }
    // The pattern above admits digits such as "25:00:00"; parseHora is what rejects them.
    return date + parseHora(timePart);
}

double TXmlUtil::readDataHora(xmlNodePtr raiz, std::string_view name)
{
    return readDataHora(findChild(raiz, name));
}

xmlNodePtr TXmlUtil::write(xmlNodePtr raiz, std::string_view name, std::string_view value)
{
    // The check comes before the element is appended, so a refused value leaves the tree as it
    // was.
    checkWritable(name, value);
    xmlNodePtr node = appendElement(raiz, name);
    if (!value.empty()) {
        const std::string content(value);
        // The text gets a node of its own because the content argument of xmlNewChild is parsed
        // for entity references, and a bare "&" would be misread. Here it is stored literally and
        // escaped when the document is written.
        xmlNodePtr text = xmlNewDocTextLen(raiz->doc, xml(content), static_cast<int>(content.size()));
        if (text == nullptr || xmlAddChild(node, text) == nullptr)
            throw std::bad_alloc();
    }
    return node;
}

xmlNodePtr TXmlUtil::write(xmlNodePtr raiz, std::string_view name, std::int32_t value)
{
    return write(raiz, name, std::string_view(std::to_string(value)));
}

xmlNodePtr TXmlUtil::writeHora(xmlNodePtr raiz, std::string_view name, double value)
{
    return write(raiz, name, std::string_view(formatHora(value)));
}

xmlNodePtr TXmlUtil::writeDataHora(xmlNodePtr raiz, std::string_view name, double value)
{
    return write(raiz, name, std::string_view(formatDataHora(value)));
}

xmlNodePtr TXmlUtil::writeCData(xmlNodePtr raiz, std::string_view name, std::string_view value)
{
    checkWritable(name, value);
    xmlNodePtr node = appendElement(raiz, name);
    const std::string content(value);
    // Unlike write, an empty value still gets its child node here, an empty CDATA section.
    xmlNodePtr cdata = xmlNewCDataBlock(raiz->doc, xml(content), static_cast<int>(content.size()));
    if (cdata == nullptr || xmlAddChild(node, cdata) == nullptr)
        throw std::bad_alloc();
    return node;
}

std::string TXmlUtil::toXml(xmlNodePtr element)
{
    // A copy in a document of its own carries the declarations of the namespaces it uses, which
    // may stand on an ancestor in the original.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")), xmlFreeDoc);
    if (!doc)
        throw std::bad_alloc();
    xmlNodePtr copy = xmlDocCopyNode(element, doc.get(), 1);
    if (copy == nullptr)
        throw std::bad_alloc();
    // From here on the document owns the copy, so the exception below frees both.
    xmlDocSetRootElement(doc.get(), copy);
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
    // Level 0 and format 0 add no indentation, so the text holds no white space that the element
    // did not have.
    if (!buffer || xmlNodeDump(buffer.get(), doc.get(), copy, 0, 0) < 0)
        throw std::bad_alloc();
    return fromXml(xmlBufferContent(buffer.get()));
}

xmlNodePtr TXmlUtil::writeXml(xmlNodePtr raiz, std::string_view xml)
{
    // Parsing comes before any change to raiz, so malformed text leaves the tree untouched. The
    // source document is freed on return, which is why its root is copied into the document of
    // raiz.
    const TXmlDocument source = TXmlDocument::parseMemory(xml, nodeName(raiz));
    xmlNodePtr copy = xmlDocCopyNode(source.root(), raiz->doc, 1);
    if (copy == nullptr)
        throw std::bad_alloc();
    if (xmlAddChild(raiz, copy) == nullptr) {
        // Until xmlAddChild succeeds nothing owns the copy, so it has to be freed by hand.
        xmlFreeNode(copy);
        throw std::bad_alloc();
    }
    return copy;
}

std::int32_t TXmlUtil::parseInteger(std::string_view text)
{
    return integerOf(text).value_or(0);
}

bool TXmlUtil::isInteger(std::string_view text)
{
    return integerOf(text).has_value();
}

double TXmlUtil::parseHora(std::string_view raw)
{
    std::string text = TTextUtil::trimControl(raw);
    // The length is counted in UTF-16 units, not bytes. "12:30" becomes "12:30:00"; "7:05" has
    // four characters, stays as it is and gets its zero seconds at the end.
    if (TTextUtil::toUtf16(text).size() == 5)
        text += ":00";

    std::optional<int> parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    bool wellFormed = true;
    for (;;) {
        const auto colon = text.find(':', start);
        // A fourth part is detected before it is stored, which keeps the index within parts.
        if (count == 3) {
            wellFormed = false;
            break;
        }
        // After the last colon, colon is npos and the length becomes huge; substr cuts it to the
        // rest of the text. An empty part, as in "12:", gives no number and fails below.
        parts[count++] = smallNumber(std::string_view(text).substr(start, colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    wellFormed = wellFormed && count >= 2 && parts[0] && parts[1] && (count == 2 || parts[2]);
    // The short-circuit order matters: the parts are dereferenced only once wellFormed has shown
    // that they hold numbers.
    if (!wellFormed || *parts[0] > 23 || *parts[1] > 59 || (count == 3 && *parts[2] > 59)) {
        invalid("''%s'' is not a valid time", text);
    }
    return TTimeUtil::encodeTime(*parts[0], *parts[1], count == 3 ? *parts[2] : 0);
}

std::string TXmlUtil::formatHora(double value)
{
    // Milliseconds are cut off, not rounded: 45296789 ms gives 45296 seconds, written as 12:34:56.
    const std::int64_t seconds = TTimeUtil::timeOfDayMs(value) / 1000;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return buffer;
}

std::string TXmlUtil::formatDataHora(double value)
{
    // Beyond the years 1 to 9999 there is no date to write; such a value is written as the origin.
    if (!std::isfinite(value) || value < -693594.0 || value > 2958466.0)
        value = 0.0;
    int year = 0;
    int month = 0;
    int day = 0;
    decodeDate(value, year, month, day);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    std::string result = buffer;
    // The test is in milliseconds while the text stops at seconds, so half a second past midnight
    // is written with "T00:00:00".
    if (TTimeUtil::timeOfDayMs(value) > 0) {
        result += 'T';
        result += formatHora(value);
    }
    return result;
}

} // namespace kovra
