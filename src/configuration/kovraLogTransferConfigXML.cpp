#include "configuration/kovraLogTransferConfigXML.h"

#include "configuration/untXmlUtil.h"

namespace kovra {

void TKovraLogTransferConfXML::objectToXml(const IKovraLogTransferConfig& kovraLogTransferConfig, xmlNodePtr node)
{
    TXmlUtil::write(node, "intervalo", kovraLogTransferConfig.getIntervalo());
    TXmlUtil::write(node, "ciclo", kovraLogTransferConfig.getCiclo());
}

void TKovraLogTransferConfXML::xmlToObject(xmlNodePtr node, IKovraLogTransferConfig& kovraLogTransferConfig)
{
    kovraLogTransferConfig.setIntervalo(TXmlUtil::readInteger(node, "intervalo"));
    kovraLogTransferConfig.setCiclo(TXmlUtil::readInteger(node, "ciclo"));
}

} // namespace kovra
