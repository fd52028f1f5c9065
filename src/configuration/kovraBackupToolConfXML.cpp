/*
 * Converts the backup settings to and from the child elements of a node. Single values go through
 * TXmlUtil, and each schedule entry is handed to TKovraBackupToolHorarioXML under one horarios
 * element. Both directions must use the same element names, or a saved value is not found on the
 * next read.
 */
#include "configuration/kovraBackupToolConfXML.h"

#include "configuration/kovraBackupToolHorarioImpl.h"
#include "configuration/kovraBackupToolHorarioXML.h"
#include "configuration/untXmlUtil.h"

namespace kovra {

void TKovraBackupToolConfXML::objectToXml(const IKovraBackupToolConf& kovraBackupToolConf, xmlNodePtr node)
{
    TXmlUtil::write(node, "prefixo", kovraBackupToolConf.getPrefixo());
    TXmlUtil::write(node, "extensao", kovraBackupToolConf.getExtensao());
    TXmlUtil::write(node, "quantidade", kovraBackupToolConf.getQuantidade());
    TXmlUtil::write(node, "caminho", kovraBackupToolConf.getCaminho());
    TXmlUtil::write(node, "caminhoLog", kovraBackupToolConf.getCaminhoLog());
    xmlNodePtr horarios = TXmlUtil::write(node, "horarios", std::string_view());
    for (const auto& horario : kovraBackupToolConf.getHorarios()) {
        // A null entry leaves no element: a list of three with one null is saved as two.
        if (horario) {
            TKovraBackupToolHorarioXML::objectToXml(*horario, TXmlUtil::write(horarios, "horario", std::string_view()));
        }
    }
}

void TKovraBackupToolConfXML::xmlToObject(xmlNodePtr node, IKovraBackupToolConf& kovraBackupToolConf)
{
    kovraBackupToolConf.setPrefixo(TXmlUtil::readString(node, "prefixo"));
    kovraBackupToolConf.setExtensao(TXmlUtil::readString(node, "extensao"));
    kovraBackupToolConf.setQuantidade(TXmlUtil::readInteger(node, "quantidade"));
    kovraBackupToolConf.setCaminho(TXmlUtil::readString(node, "caminho"));
    kovraBackupToolConf.setCaminhoLog(TXmlUtil::readString(node, "caminhoLog"));
    xmlNodePtr horarios = TXmlUtil::findChild(node, "horarios");
    // Without the element the target's list stays as it was.
    if (horarios == nullptr)
        return;
    for (xmlNodePtr entry = TXmlUtil::findChild(horarios, "horario"); entry != nullptr; entry = entry->next) {
        auto horario = std::make_shared<TKovraBackupToolHorario>();
        TKovraBackupToolHorarioXML::xmlToObject(entry, *horario);
        // Appends without clearing first: three elements read into an object that already has two
        // entries give five.
        kovraBackupToolConf.getHorarios().push_back(std::move(horario));
    }
}

} // namespace kovra
