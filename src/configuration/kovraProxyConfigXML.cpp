/*
 * Moves the proxy settings between the object and its XML section, one child element per field,
 * under the same names both ways. Only the password is transformed on the way.
 */
#include "configuration/kovraProxyConfigXML.h"

#include "configuration/TPasswordBase64.h"
#include "configuration/untXmlUtil.h"

namespace kovra {

void TKovraProxyConfigXML::objectToXml(const IKovraProxyConfig& kovraProxyConfig, xmlNodePtr node)
{
    TXmlUtil::write(node, "ativo", kovraProxyConfig.getativo());
    TXmlUtil::write(node, "hostname", kovraProxyConfig.gethostname());
    TXmlUtil::write(node, "port", kovraProxyConfig.getport());
    TXmlUtil::write(node, "username", kovraProxyConfig.getusername());
    TXmlUtil::write(node, "password", TPasswordBase64::encode(kovraProxyConfig.getpassword()));
}

void TKovraProxyConfigXML::xmlToObject(xmlNodePtr node, IKovraProxyConfig& kovraProxyConfig)
{
    // Each setter runs whether or not its element is present, so a completed read leaves no
    // earlier value in the object.
    kovraProxyConfig.setativo(TXmlUtil::readBoolean(node, "ativo"));
    kovraProxyConfig.sethostname(TXmlUtil::readString(node, "hostname"));
    kovraProxyConfig.setport(TXmlUtil::readInteger(node, "port"));
    kovraProxyConfig.setusername(TXmlUtil::readString(node, "username"));
    // Must stay the inverse of the encode in objectToXml, or each load and save would alter the
    // password.
    kovraProxyConfig.setpassword(TPasswordBase64::decode(TXmlUtil::readString(node, "password")));
}

} // namespace kovra
