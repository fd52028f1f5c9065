/*
 * Moves the update tool's settings between the object and its XML section, the times as hora
 * elements inside horarios. Their order is kept both ways; nothing is sorted here.
 */
#include "configuration/kovraUpdateToolConfXML.h"

#include "configuration/untXmlUtil.h"

namespace kovra {

void TKovraUpdateToolConfXML::objectToXml(const IKovraUpdateToolConf& kovraUpdateToolConf, xmlNodePtr node)
{
    TXmlUtil::write(node, "urlServico", kovraUpdateToolConf.geturlServico());
    TXmlUtil::write(node, "urlDownload", kovraUpdateToolConf.geturlDownload());
    TXmlUtil::write(node, "servidor", kovraUpdateToolConf.getServidor());
    TXmlUtil::write(node, "portaMonitor", kovraUpdateToolConf.getportaMonitor());
    // Written even without times, leaving an empty horarios.
    xmlNodePtr horarios = TXmlUtil::write(node, "horarios", std::string_view());
    for (double hora : kovraUpdateToolConf.gethorarios())
        TXmlUtil::writeHora(horarios, "hora", hora);
}

void TKovraUpdateToolConfXML::xmlToObject(xmlNodePtr node, IKovraUpdateToolConf& kovraUpdateToolConf)
{
    kovraUpdateToolConf.seturlServico(TXmlUtil::readString(node, "urlServico"));
    kovraUpdateToolConf.seturlDownload(TXmlUtil::readString(node, "urlDownload"));
    kovraUpdateToolConf.setServidor(TXmlUtil::readString(node, "servidor"));
    kovraUpdateToolConf.setportaMonitor(TXmlUtil::readInteger(node, "portaMonitor"));
    // Cleared before the lookup, so a section without horarios ends with no times instead of the
    // old ones, and a repeated read does not double them.
    kovraUpdateToolConf.gethorarios().clear();
    xmlNodePtr horarios = TXmlUtil::findChild(node, "horarios");
    if (horarios == nullptr)
        return;
    // Nodes before the first hora are passed over; from there on every sibling goes to readHora,
    // whatever its name.
    for (xmlNodePtr hora = TXmlUtil::findChild(horarios, "hora"); hora != nullptr; hora = hora->next) {
        kovraUpdateToolConf.gethorarios().push_back(TXmlUtil::readHora(hora));
    }
}

} // namespace kovra
