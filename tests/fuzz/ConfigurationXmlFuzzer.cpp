// libFuzzer target for the configuration reader: any bytes either load or fail with
// EConfiguracao, never crash; and whatever loads must save, and the saved text must load back to
// the same text.

#include "configuration/EConfiguracao.h"
#include "configuration/TDefaultPassword.h"
#include "configuration/TExecutableFolder.h"
#include "configuration/TXmlDocument.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "configuration/kovraConfiguracaoXML.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kovra;

// Parse and mapping errors both leave here as exceptions, so the caller decides what they mean: a
// rejected input on the first load, a failure on the second.
std::shared_ptr<TKovraConfiguracao> load(std::string_view content)
{
    const auto document = TXmlDocument::parseMemory(content, "fuzz.xml");
    auto configuracao = std::make_shared<TKovraConfiguracao>();
    TKovraConfiguracaoXML::xmlToObject(document.root(), *configuracao);
    return configuracao;
}

std::string save(const IKovraConfiguracao& configuracao)
{
    auto document = TXmlDocument::create("configuracao");
    TKovraConfiguracaoXML::objectToXml(configuracao, document.root());
    return document.toText();
}

// Aborting is what makes libFuzzer record the input as a crash; a plain return would count as a
// pass.
[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // libFuzzer calls this function many times in one process; the static initializer runs the
    // setup once, before the first load.
    static const bool initialized = [] {
        TDefaultPassword::setForTest("fuzz-default");
        TExecutableFolder::initialize("/opt/kovra/bin/KovraLogTransferService");
        TXmlDocument::initializeLibrary();
        return true;
    }();
    (void)initialized;

    std::shared_ptr<TKovraConfiguracao> loaded;
    try {
        // The fuzzer's bytes have no terminating zero, so the view carries their length. Any
        // exception other than EConfiguracao escapes and ends the run as a finding.
        loaded = load(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const EConfiguracao&) {
        return 0;
    }

    std::string first;
    try {
        first = save(*loaded);
    } catch (const EConfiguracao& error) {
        fail("a loaded configuration could not be saved", error.what());
    }
    std::string second;
    try {
        second = save(*load(first));
    } catch (const EConfiguracao& error) {
        fail("a saved configuration did not load", std::string(error.what()) + "\n" + first);
    }
    // The raw input is not compared, since its layout may differ from what save writes; only two
    // saved texts must match byte for byte.
    if (first != second)
        fail("save, load and save again changed the file", first + "\n----\n" + second);
    return 0;
}
