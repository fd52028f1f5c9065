#include "configuration/kovraBancoXML.h"

#include "configuration/bancoXML.h"
#include "configuration/untXmlUtil.h"

namespace kovra {

void TKovraBancoXML::objectToXml(const IKovraBanco& kovraBanco, xmlNodePtr node)
{
    TBancoXML::objectToXml(kovraBanco, node);
    TXmlUtil::write(node, "descricao", kovraBanco.getDescricao());
    TXmlUtil::write(node, "padrao", kovraBanco.getPadrao());
    TXmlUtil::write(node, "usaLog", kovraBanco.getUsaLog());
    // The log database matters only where the transfer runs; other entries leave it out.
    const auto log = kovraBanco.getLog();
    if (kovraBanco.getUsaLog() && log) {
        TBancoXML::objectToXml(*log, TXmlUtil::write(node, "log", std::string_view()));
    }
}

void TKovraBancoXML::xmlToObject(xmlNodePtr node, IKovraBanco& kovraBanco)
{
    TBancoXML::xmlToObject(node, kovraBanco);
    kovraBanco.setDescricao(TXmlUtil::readString(node, "descricao"));
    kovraBanco.setPadrao(TXmlUtil::readBoolean(node, "padrao"));
    kovraBanco.setUsaLog(TXmlUtil::readBoolean(node, "usaLog"));
    if (xmlNodePtr logNode = TXmlUtil::findChild(node, "log")) {
        if (const auto log = kovraBanco.getLog())
            TBancoXML::xmlToObject(logNode, *log);
    }
}

} // namespace kovra
