#pragma once

#include "configuration/kovraBackupToolHorario.h"

#include <libxml/tree.h>

namespace kovra {

// One backup schedule entry: hora, compactar, restaurar, substituir and dias with one boolean
// per day from segunda to domingo. An entry without dias reads as no day at all.
// Stateless; the thread that owns the document. Read failures: see TXmlUtil.
class TKovraBackupToolHorarioXML {
public:
    TKovraBackupToolHorarioXML() = delete;

    // Appends the object's elements to node, which the caller has created.
    static void objectToXml(const IKovraBackupToolHorario& kovraBackupToolHorario, xmlNodePtr node);
    // Reads the children of node into an existing object.
    static void xmlToObject(xmlNodePtr node, IKovraBackupToolHorario& kovraBackupToolHorario);
};

} // namespace kovra
