#include "configuration/kovraLogTransferConfigXML.h"

#include "configuration/kovraLogTransferConfigImpl.h"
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

    // A ciclo of 0 (or one that does not read, which reads as 0) would make every batch empty
    // while each run still reports success: the default takes its place, and the text is kept
    // for the caller to report. The file itself is left as it is.
    const std::string texto = TXmlUtil::readString(node, "ciclo");
    const std::int32_t ciclo = TXmlUtil::parseInteger(texto);
    if (ciclo > 0) {
        kovraLogTransferConfig.setCiclo(ciclo);
        kovraLogTransferConfig.setCicloInvalido(std::nullopt);
    } else {
        kovraLogTransferConfig.setCiclo(TKovraLogTransferConfig::CicloPadrao);
        kovraLogTransferConfig.setCicloInvalido(texto);
    }
}

} // namespace kovra
