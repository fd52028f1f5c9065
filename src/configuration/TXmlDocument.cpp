#include "configuration/TXmlDocument.h"

#include "configuration/EConfiguracao.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>

namespace kovra {

namespace {

// No network, no DTD loading, no entity substitution: a configuration file never needs them and
// they would let a file pull in other files. Errors are collected, not printed.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct FreeParser {
    void operator()(xmlParserCtxtPtr context) const noexcept { xmlFreeParserCtxt(context); }
};

struct FreeXmlChar {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};

bool isXmlBlank(const xmlChar* text)
{
    if (text == nullptr)
        return true;
    for (; *text != 0; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n')
            return false;
    }
    return true;
}

void dropBlankText(xmlNodePtr node)
{
    xmlNodePtr child = node->children;
    while (child != nullptr) {
        xmlNodePtr next = child->next;
        if (child->type == XML_TEXT_NODE && isXmlBlank(child->content)) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        } else if (child->type == XML_ELEMENT_NODE) {
            dropBlankText(child);
        }
        child = next;
    }
}

// The first error of a parse: libxml2 keeps only the last one, which after a real fault is often
// a follow-up such as "Premature end of data".
struct TFirstError {
    bool taken = false;
    std::string message;
    int line = 0;
};

void keepFirstError(void* userData, xmlErrorPtr error)
{
    auto* context = static_cast<xmlParserCtxtPtr>(userData);
    auto* first = static_cast<TFirstError*>(context->_private);
    if (first == nullptr || first->taken || error == nullptr || error->level < XML_ERR_ERROR)
        return;
    first->taken = true;
    first->message = error->message != nullptr ? error->message : "";
    // Errors of the encoding layer carry no line: libxml2 converts the input ahead of the
    // parser, so no line is known for them and none is made up.
    first->line = error->line;
}

// One line, as the log writes one line per message.
std::string singleLine(std::string message)
{
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    for (char& c : message) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return message;
}

std::string located(const std::string& name, int line, const std::string& message)
{
    std::string result = name;
    if (line > 0) {
        result += ':';
        result += std::to_string(line);
    }
    result += ": ";
    result += singleLine(message);
    return result;
}

std::string describe(const TFirstError& first, const xmlError* error, const std::string& name)
{
    if (first.taken)
        return located(name, first.line, first.message);
    if (error == nullptr || error->message == nullptr)
        return name + ": the file is not an XML document";
    return located(name, error->line, error->message);
}

void ignoreMessage(void*, const char*, ...) {}

// libxml2's encoding and input layers report through the thread's global handlers rather than the
// parser's, and by default print straight to standard error. While a parse runs, this thread's
// handlers are pointed at the parse's own first-error record, so those errors are reported to
// the caller like any other and nothing is printed.
class TCaptureGlobalErrors {
public:
    explicit TCaptureGlobalErrors(xmlParserCtxtPtr context)
        : FGeneric(xmlGenericError), FGenericContext(xmlGenericErrorContext), FStructured(xmlStructuredError),
          FStructuredContext(xmlStructuredErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, ignoreMessage);
        xmlSetStructuredErrorFunc(context, keepFirstError);
    }
    ~TCaptureGlobalErrors()
    {
        xmlSetStructuredErrorFunc(FStructuredContext, FStructured);
        xmlSetGenericErrorFunc(FGenericContext, FGeneric);
    }
    TCaptureGlobalErrors(const TCaptureGlobalErrors&) = delete;
    TCaptureGlobalErrors& operator=(const TCaptureGlobalErrors&) = delete;

private:
    xmlGenericErrorFunc FGeneric;
    void* FGenericContext;
    xmlStructuredErrorFunc FStructured;
    void* FStructuredContext;
};

} // namespace

void TXmlDocument::initializeLibrary()
{
    static std::once_flag initialized;
    std::call_once(initialized, [] { xmlInitParser(); });
}

TXmlDocument TXmlDocument::parseFile(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        throw EConfiguracao(fileName + ": " + std::strerror(errno));
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        throw EConfiguracao(fileName + ": the file cannot be read");
    return parseMemory(content, fileName);
}

TXmlDocument TXmlDocument::parseMemory(std::string_view content, const std::string& name)
{
    initializeLibrary();
    if (content.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw EConfiguracao(name + ": the file is too large");
    }
    // libxml2 reports nothing for empty input; say what an empty file is.
    if (content.empty())
        throw EConfiguracao(name + ":1: Document is empty");

    std::unique_ptr<xmlParserCtxt, FreeParser> context(xmlNewParserCtxt());
    if (!context)
        throw std::bad_alloc();
    TFirstError firstError;
    context->_private = &firstError;
    context->sax->serror = keepFirstError;
    TCaptureGlobalErrors capture(context.get());
    xmlDocPtr doc = xmlCtxtReadMemory(context.get(), content.data(), static_cast<int>(content.size()), name.c_str(),
                                      nullptr, ParseOptions);
    if (doc == nullptr || !context->wellFormed) {
        xmlFreeDoc(doc);
        throw EConfiguracao(describe(firstError, xmlCtxtGetLastError(context.get()), name));
    }
    TXmlDocument result(doc);
    if (result.root() == nullptr)
        throw EConfiguracao(name + ": the document has no element");
    dropBlankText(result.root());
    return result;
}

TXmlDocument TXmlDocument::create(const std::string& rootName)
{
    initializeLibrary();
    TXmlDocument result(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!result.FDoc)
        throw std::bad_alloc();
    xmlNodePtr root =
        xmlNewDocNode(result.FDoc.get(), nullptr, reinterpret_cast<const xmlChar*>(rootName.c_str()), nullptr);
    if (root == nullptr)
        throw std::bad_alloc();
    xmlDocSetRootElement(result.FDoc.get(), root);
    return result;
}

std::string TXmlDocument::toText() const
{
    xmlChar* buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(FDoc.get(), &buffer, &size, "UTF-8", 1);
    std::unique_ptr<xmlChar, FreeXmlChar> owned(buffer);
    if (buffer == nullptr || size < 0)
        throw EConfiguracao("The XML document could not be written");
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
}

} // namespace kovra
