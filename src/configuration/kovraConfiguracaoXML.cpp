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

namespace kovra {

namespace {

xmlNodePtr section(xmlNodePtr node, const char* name)
{
    return TXmlUtil::write(node, name, std::string_view());
}

} // namespace

void TKovraConfiguracaoXML::objectToXml(const IKovraConfiguracao& kovraConfiguracao, xmlNodePtr node)
{
    TXmlUtil::write(node, "caminhoAplicativos", kovraConfiguracao.getCaminhoAplicativos());
    TXmlUtil::write(node, "caminhoServidor", kovraConfiguracao.getCaminhoServidor());
    TXmlUtil::write(node, "caminhoLog", kovraConfiguracao.getCaminhoLog());
    TXmlUtil::write(node, "cnpjEmpresa", kovraConfiguracao.getCnpjEmpresa());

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
}

void TKovraConfiguracaoXML::xmlToObject(xmlNodePtr node, IKovraConfiguracao& kovraConfiguracao)
{
    kovraConfiguracao.setCaminhoAplicativos(TXmlUtil::readString(node, "caminhoAplicativos"));
    kovraConfiguracao.setCaminhoServidor(TXmlUtil::readString(node, "caminhoServidor"));
    kovraConfiguracao.setCaminhoLog(TXmlUtil::readString(node, "caminhoLog"));
    if (TTextUtil::isBlank(kovraConfiguracao.getCaminhoLog())) {
        kovraConfiguracao.setCaminhoLog(TExecutableFolder::get() + "LOG/");
    }
    kovraConfiguracao.setCnpjEmpresa(TXmlUtil::readString(node, "cnpjEmpresa"));

    if (xmlNodePtr bancos = TXmlUtil::findChild(node, "bancos")) {
        // Every sibling from the first banco on is an entry, as the sibling tools read the list.
        for (xmlNodePtr entry = TXmlUtil::findChild(bancos, "banco"); entry != nullptr; entry = entry->next) {
            auto banco = std::make_shared<TKovraBanco>();
            kovraConfiguracao.getBancos().push_back(banco);
            TKovraBancoXML::xmlToObject(entry, *banco);
        }
    }
    if (xmlNodePtr logTransfer = TXmlUtil::findChild(node, "logTransfer")) {
        if (const auto config = kovraConfiguracao.getKovraLogTransferConfig()) {
            TKovraLogTransferConfXML::xmlToObject(logTransfer, *config);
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
}

} // namespace kovra
