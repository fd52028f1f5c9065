/*
 * Converts the configuration to and from the XML tree. Reading takes the first child of each known
 * name, hands the sections to their own converters, notes the values that had to be replaced, and
 * last collects the elements nobody took. Writing emits the known elements in a fixed order and
 * then puts the collected ones back. The object passed in must already have its section objects,
 * as a new TKovraConfiguracao does.
 */
#include "configuration/kovraConfiguracaoXML.h"

#include "configuration/TExecutableFolder.h"
#include "configuration/TTextUtil.h"
#include "configuration/kovraBackupToolConfXML.h"
#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraBancoXML.h"
#include "configuration/kovraLogTransferConfigXML.h"
#include "configuration/kovraProxyConfigXML.h"
#include "configuration/kovraUpdateToolConfXML.h"
#include "configuration/untXmlUtil.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace kovra {

namespace {

// Must match the names that xmlToObject reads. A name read there but missing here would also be
// kept as text and so appear twice after the next save; a name listed here but not read would be
// lost.
constexpr std::string_view SecoesConhecidas[] = {"caminhoAplicativos", "caminhoServidor", "caminhoLog",
                                                 "cnpjEmpresa",        "bancos",          "logTransfer",
                                                 "proxyConfig",        "backupTool",      "updateTool"};

// Adds an element without text and returns it, so that the caller can fill it with children.
xmlNodePtr section(xmlNodePtr node, const char* name)
{
    return TXmlUtil::write(node, name, std::string_view());
}

// Every element of the document that the reader does not take: one of a name it does not know,
// and a second one of a name it does (the reader takes the first).
std::vector<std::string> secoesAlheias(xmlNodePtr node)
{
    std::vector<std::string> result;
    std::vector<std::string> vistas;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        // Text and comments between the elements are passed over and do not reach the result.
        if (child->type != XML_ELEMENT_NODE)
            continue;
        const std::string name = TXmlUtil::nodeName(child);
        const bool conhecida =
            std::find(std::begin(SecoesConhecidas), std::end(SecoesConhecidas), name) != std::end(SecoesConhecidas);
        // For the children bancos, extra, bancos, the first bancos is marked as seen and skipped,
        // while extra and the second bancos are kept.
        if (conhecida && std::find(vistas.begin(), vistas.end(), name) == vistas.end()) {
            vistas.push_back(name);
            continue;
        }
        result.push_back(TXmlUtil::toXml(child));
    }
    return result;
}

void lerBancos(xmlNodePtr bancos, IKovraConfiguracao& kovraConfiguracao)
{
    // Every sibling from the first banco on is an entry, as the sibling tools read the list.
    std::size_t entrada = 0;
    for (xmlNodePtr node = TXmlUtil::findChild(bancos, "banco"); node != nullptr; node = node->next) {
        auto banco = std::make_shared<TKovraBanco>();
        // Appends to what the list already holds. The list shares the object, so filling it on the
        // next line fills the listed entry too.
        kovraConfiguracao.getBancos().push_back(banco);
        TKovraBancoXML::xmlToObject(node, *banco);
        std::vector<TValorSubstituido> valores;
        // The counter is raised before it is passed, so the first entry is number 1; it counts
        // every node, not only those with a note.
        TKovraBancoXML::valoresSubstituidos(node, *banco, ++entrada, valores);
        for (auto& valor : valores)
            kovraConfiguracao.adicionarValorSubstituido(std::move(valor));
    }
}

void anotarCiclo(IKovraConfiguracao& kovraConfiguracao)
{
    const auto config = kovraConfiguracao.getKovraLogTransferConfig();
    // A null section object and a good ciclo both end up as no text, and so as no note.
    const auto texto = config ? config->getCicloInvalido() : std::nullopt;
    if (!texto)
        return;
    TValorSubstituido valor;
    valor.elemento = "logTransfer/ciclo";
    valor.encontrado = *texto;
    valor.motivo = "não é um inteiro positivo";
    // Relies on the section having been read already, since that is when the default replaces the
    // bad value. A ciclo of "0" gives: Ciclo inválido na configuração: "0" não é um inteiro
    // positivo; usando 1000.
    valor.usado = std::to_string(config->getCiclo());
    valor.mensagem = "Ciclo inválido na configuração: \"" + *texto + "\" " + valor.motivo + "; usando " + valor.usado;
    kovraConfiguracao.adicionarValorSubstituido(std::move(valor));
}

} // namespace

void TKovraConfiguracaoXML::objectToXml(const IKovraConfiguracao& kovraConfiguracao, xmlNodePtr node)
{
    TXmlUtil::write(node, "caminhoAplicativos", kovraConfiguracao.getCaminhoAplicativos());
    TXmlUtil::write(node, "caminhoServidor", kovraConfiguracao.getCaminhoServidor());
    TXmlUtil::write(node, "caminhoLog", kovraConfiguracao.getCaminhoLog());
    TXmlUtil::write(node, "cnpjEmpresa", kovraConfiguracao.getCnpjEmpresa());

    // Written even when the list is empty. Null entries leave no element behind.
    xmlNodePtr bancos = section(node, "bancos");
    for (const auto& banco : kovraConfiguracao.getBancos()) {
        if (banco)
            TKovraBancoXML::objectToXml(*banco, section(bancos, "banco"));
    }
    // A section whose object was set to nothing is left out; reading gives its defaults back.
    if (const auto logTransfer = kovraConfiguracao.getKovraLogTransferConfig()) {
        TKovraLogTransferConfXML::objectToXml(*logTransfer, section(node, "logTransfer"));
    }
    if (const auto proxy = kovraConfiguracao.getKovraProxyConfig()) {
        TKovraProxyConfigXML::objectToXml(*proxy, section(node, "proxyConfig"));
    }
    if (const auto backup = kovraConfiguracao.getKovraBackupToolConf()) {
        TKovraBackupToolConfXML::objectToXml(*backup, section(node, "backupTool"));
    }
    if (const auto update = kovraConfiguracao.getKovraUpdateToolConf()) {
        TKovraUpdateToolConfXML::objectToXml(*update, section(node, "updateTool"));
    }
    // These must come last: a kept second bancos placed before the one written above would be
    // taken as the real list by the next read.
    for (const auto& secao : kovraConfiguracao.getSecoesAlheias())
        TXmlUtil::writeXml(node, secao);
}

void TKovraConfiguracaoXML::xmlToObject(xmlNodePtr node, IKovraConfiguracao& kovraConfiguracao)
{
    kovraConfiguracao.setCaminhoAplicativos(TXmlUtil::readString(node, "caminhoAplicativos"));
    kovraConfiguracao.setCaminhoServidor(TXmlUtil::readString(node, "caminhoServidor"));
    kovraConfiguracao.setCaminhoLog(TXmlUtil::readString(node, "caminhoLog"));
    // The filled-in path becomes the object's value, so a later save writes it out instead of the
    // blank. No separator is added between the two parts, so the folder has to end with one.
    if (TTextUtil::isBlank(kovraConfiguracao.getCaminhoLog())) {
        kovraConfiguracao.setCaminhoLog(TExecutableFolder::get() + "LOG/");
    }
    kovraConfiguracao.setCnpjEmpresa(TXmlUtil::readString(node, "cnpjEmpresa"));

    if (xmlNodePtr bancos = TXmlUtil::findChild(node, "bancos"))
        lerBancos(bancos, kovraConfiguracao);
    // Without a logTransfer section nothing is noted and the constructed defaults stand; a section
    // present but lacking ciclo is noted, with an empty text.
    if (xmlNodePtr logTransfer = TXmlUtil::findChild(node, "logTransfer")) {
        if (const auto config = kovraConfiguracao.getKovraLogTransferConfig()) {
            TKovraLogTransferConfXML::xmlToObject(logTransfer, *config);
            anotarCiclo(kovraConfiguracao);
        }
    }
    if (xmlNodePtr proxy = TXmlUtil::findChild(node, "proxyConfig")) {
        if (const auto config = kovraConfiguracao.getKovraProxyConfig()) {
            TKovraProxyConfigXML::xmlToObject(proxy, *config);
        }
    }
    if (xmlNodePtr backup = TXmlUtil::findChild(node, "backupTool")) {
        if (const auto config = kovraConfiguracao.getKovraBackupToolConf()) {
            TKovraBackupToolConfXML::xmlToObject(backup, *config);
        }
    }
    if (xmlNodePtr update = TXmlUtil::findChild(node, "updateTool")) {
        if (const auto config = kovraConfiguracao.getKovraUpdateToolConf()) {
            TKovraUpdateToolConfXML::xmlToObject(update, *config);
        }
    }
    // This replaces what was kept before, whereas databases and notes are added to, so a second
    // read belongs in a new object.
    kovraConfiguracao.setSecoesAlheias(secoesAlheias(node));
}

} // namespace kovra
