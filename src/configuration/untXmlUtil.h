#pragma once

#include <libxml/tree.h>

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovra {

// Reading and writing single values of the configuration file. Every routine that takes `raiz`
// and `nodeName` looks up the first direct child element of `raiz` with exactly that name and
// then behaves as the routine that takes the node, applied to that child or to nothing.
//
// Stateless; any thread, as long as one document is used by one thread at a time. Readers throw
// EConfiguracao as stated; writers throw EConfiguracao for text that XML 1.0 cannot hold and
// std::bad_alloc when libxml2 runs out of memory.
class TXmlUtil {
public:
    TXmlUtil() = delete;

    // The first direct child element of raiz named nodeName (case-sensitive), or null.
    static xmlNodePtr findChild(xmlNodePtr raiz, std::string_view nodeName);
    // The node's name as a DOM names it: the qualified name of an element, "#text",
    // "#cdata-section", "#comment" and so on for the other kinds.
    static std::string nodeName(xmlNodePtr node);

    // No node: empty. An element without children: empty. An element whose only child is a text
    // or CDATA node: that text. A text or CDATA node: its own text. Anything else fails with
    // "Element "<name>" does not contain a single text node".
    static std::string readString(xmlNodePtr node);
    static std::string readString(xmlNodePtr raiz, std::string_view nodeName);
    // No node: 0. Otherwise the text read by parseInteger.
    static std::int32_t readInteger(xmlNodePtr node);
    static std::int32_t readInteger(xmlNodePtr raiz, std::string_view nodeName);
    // True exactly when the text reads as the integer 1.
    static bool readBoolean(xmlNodePtr node);
    static bool readBoolean(xmlNodePtr raiz, std::string_view nodeName);
    // No node or blank text: 00:00:00. Otherwise parseHora of the trimmed text.
    static double readHora(xmlNodePtr node);
    static double readHora(xmlNodePtr raiz, std::string_view nodeName);
    // A date "yyyy-mm-dd" at the start of the text and a time "Thh:nn:ss" anywhere in it; a
    // missing part counts as 1899-12-30 or 00:00:00. Fails with "''<date>'' is not a valid date"
    // or "''<time>'' is not a valid time" for an impossible value.
    static double readDataHora(xmlNodePtr node);
    static double readDataHora(xmlNodePtr raiz, std::string_view nodeName);

    // Each write appends an element nodeName as the last child of raiz, with the value as its
    // text, and returns it.
    static xmlNodePtr write(xmlNodePtr raiz, std::string_view nodeName, std::string_view value);
    static xmlNodePtr write(xmlNodePtr raiz, std::string_view nodeName, const char* value)
    {
        return write(raiz, nodeName, std::string_view(value));
    }
    static xmlNodePtr write(xmlNodePtr raiz, std::string_view nodeName, std::int32_t value);
    // Only a real bool lands here ("1" or "0"); pointers and other integers do not convert.
    template <std::same_as<bool> Bool> static xmlNodePtr write(xmlNodePtr raiz, std::string_view nodeName, Bool value)
    {
        return write(raiz, nodeName, std::string_view(value ? "1" : "0"));
    }
    // A time of day as "hh:nn:ss".
    static xmlNodePtr writeHora(xmlNodePtr raiz, std::string_view nodeName, double value);
    // "yyyy-mm-dd", followed by "T" and "hh:nn:ss" when the value has a time of day.
    static xmlNodePtr writeDataHora(xmlNodePtr raiz, std::string_view nodeName, double value);
    // An element whose only child is a CDATA section holding value.
    static xmlNodePtr writeCData(xmlNodePtr raiz, std::string_view nodeName, std::string_view value);

    // An element with everything inside it as XML text, namespaces it uses declared on it.
    static std::string toXml(xmlNodePtr element);
    // Appends the element that xml holds (as toXml gives it) as the last child of raiz, with the
    // indentation of the whole document once it is written. Throws EConfiguracao when xml is not
    // one well-formed element.
    static xmlNodePtr writeXml(xmlNodePtr raiz, std::string_view xml);

    // The integer rule of the file: optional blanks, an optional sign and decimal digits that fit
    // in 32 bits; anything else, empty text and trailing blanks included, gives 0.
    static std::int32_t parseInteger(std::string_view text);
    // Whether the text reads as an integer under that rule, rather than falling back to 0.
    static bool isInteger(std::string_view text);
    // A time of day "h:n" or "h:n:s", one or two decimal digits each, hours 0-23, minutes and
    // seconds 0-59. Trims, completes a five-character text by ":00", and fails with
    // "''<completed text>'' is not a valid time".
    static double parseHora(std::string_view text);
    static std::string formatHora(double value);
    static std::string formatDataHora(double value);
};

} // namespace kovra
