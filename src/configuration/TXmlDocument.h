#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace kovra {

// One libxml2 document, owned. Parsing follows what the files of the sibling tools need: the
// declared encoding (UTF-8, UTF-16, ISO-8859-1, windows-1252 and whatever iconv knows) or a
// byte-order mark is honoured, no DTD or external entity is loaded, nothing is validated, and
// every text node made only of white space is dropped, also the one that is the only content of
// an element, so that indentation never forms a node of its own.
//
// Threads: any thread; one document is used by one thread at a time. initializeLibrary() must
// have run once before threads start.
class TXmlDocument {
public:
    // Process start, main thread: libxml2's own set-up, which is not safe to run lazily from
    // several threads at once. Later calls do nothing.
    static void initializeLibrary();

    // Fails with EConfiguracao carrying "<file>:<line>: <parser message>" for content that is not
    // well-formed (an empty file included), "<file>: <message>" for bytes that the declared
    // encoding cannot convert (no line is known for those), and "<file>: <reason>" when the file
    // cannot be read. The message is the parser's first error, on one line.
    static TXmlDocument parseFile(const std::string& fileName);
    // Same for content in memory; `name` stands in for the file name in messages.
    static TXmlDocument parseMemory(std::string_view content, const std::string& name);

    // A new document with the declaration version "1.0" and an empty document element.
    static TXmlDocument create(const std::string& rootName);

    xmlNodePtr root() const { return xmlDocGetRootElement(FDoc.get()); }

    // The document as UTF-8 text: declaration version "1.0" encoding "UTF-8", every element on
    // a line of its own, indented by two spaces per level.
    std::string toText() const;

private:
    struct Free {
        void operator()(xmlDocPtr doc) const noexcept { xmlFreeDoc(doc); }
    };
    explicit TXmlDocument(xmlDocPtr doc) : FDoc(doc) {}

    std::unique_ptr<xmlDoc, Free> FDoc;
};

} // namespace kovra
