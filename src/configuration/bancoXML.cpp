#include "configuration/bancoXML.h"

#include "configuration/TPasswordBase64.h"
#include "configuration/untXmlUtil.h"

namespace kovra {

void TBancoXML::objectToXml(const IBanco& banco, xmlNodePtr node)
{
    TXmlUtil::write(node, "hostName", banco.getHostName());
    TXmlUtil::write(node, "dataBase", banco.getDataBase());
    TXmlUtil::write(node, "userName", banco.getUserName());
    TXmlUtil::write(node, "password", TPasswordBase64::encode(banco.getPassword()));
    TXmlUtil::write(node, "charset", banco.getCharset());
    TXmlUtil::write(node, "role", banco.getRole());
    TXmlUtil::write(node, "port", banco.getPort());
    TXmlUtil::write(node, "caminho", banco.getcaminho());
}

void TBancoXML::xmlToObject(xmlNodePtr node, IBanco& banco)
{
    banco.setHostName(TXmlUtil::readString(node, "hostName"));
    banco.setDataBase(TXmlUtil::readString(node, "dataBase"));
    banco.setUserName(TXmlUtil::readString(node, "userName"));
    banco.setPassword(TPasswordBase64::decode(TXmlUtil::readString(node, "password")));
    banco.setCharset(TXmlUtil::readString(node, "charset"));
    banco.setRole(TXmlUtil::readString(node, "role"));
    banco.setPort(TXmlUtil::readInteger(node, "port"));
    banco.setcaminho(TXmlUtil::readString(node, "caminho"));
}

} // namespace kovra
