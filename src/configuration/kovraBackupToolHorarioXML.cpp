/*
 * Converts one schedule entry to and from XML, turning the day mask into seven named booleans and
 * back. The position of a name in the Dias table is the bit number in the mask, so both directions
 * depend on that order.
 */
#include "configuration/kovraBackupToolHorarioXML.h"

#include "configuration/untXmlUtil.h"

namespace kovra {

namespace {

// Element names of the days, in the order of TDias.
constexpr const char* Dias[] = {"segunda", "terca", "quarta", "quinta", "sexta", "sabado", "domingo"};

} // namespace

void TKovraBackupToolHorarioXML::objectToXml(const IKovraBackupToolHorario& kovraBackupToolHorario, xmlNodePtr node)
{
    TXmlUtil::writeHora(node, "hora", kovraBackupToolHorario.gethora());
    TXmlUtil::write(node, "compactar", kovraBackupToolHorario.getcompactar());
    TXmlUtil::write(node, "restaurar", kovraBackupToolHorario.getrestaurar());
    TXmlUtil::write(node, "substituir", kovraBackupToolHorario.getsubstituir());
    xmlNodePtr dias = TXmlUtil::write(node, "dias", std::string_view());
    // The mask 31 writes true for segunda to sexta and false for sabado and domingo.
    for (int day = 0; day < 7; ++day) {
        TXmlUtil::write(dias, Dias[day], contemDia(kovraBackupToolHorario.getdias(), static_cast<TDias>(day)));
    }
}

void TKovraBackupToolHorarioXML::xmlToObject(xmlNodePtr node, IKovraBackupToolHorario& kovraBackupToolHorario)
{
    kovraBackupToolHorario.sethora(TXmlUtil::readHora(node, "hora"));
    kovraBackupToolHorario.setcompactar(TXmlUtil::readBoolean(node, "compactar"));
    kovraBackupToolHorario.setrestaurar(TXmlUtil::readBoolean(node, "restaurar"));
    kovraBackupToolHorario.setsubstituir(TXmlUtil::readBoolean(node, "substituir"));
    // Starts from no day rather than from the entry's present days, so the DiasUteis default of a
    // new entry does not survive a read.
    TSetDias dias = 0;
    if (xmlNodePtr diasNode = TXmlUtil::findChild(node, "dias")) {
        for (int day = 0; day < 7; ++day) {
            // With only quarta and sexta true the mask becomes 4 | 16 = 20.
            if (TXmlUtil::readBoolean(diasNode, Dias[day]))
                dias |= diaBit(static_cast<TDias>(day));
        }
    }
    kovraBackupToolHorario.setdias(dias);
}

} // namespace kovra
