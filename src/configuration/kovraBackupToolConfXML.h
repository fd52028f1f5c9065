#pragma once

#include "configuration/kovraBackupToolConf.h"

#include <libxml/tree.h>

namespace kovra {

// The backup tool: prefixo, extensao, quantidade, caminho, caminhoLog and the horarios list.
// From the first horario on, every following sibling node of it is one entry, whatever it is.
// Stateless; the thread that owns the document. Read failures: see TXmlUtil.
class TKovraBackupToolConfXML {
public:
    TKovraBackupToolConfXML() = delete;

    // Appends the object's elements to node, which the caller has created.
    static void objectToXml(const IKovraBackupToolConf& kovraBackupToolConf, xmlNodePtr node);
    // Reads the children of node into an existing object.
    static void xmlToObject(xmlNodePtr node, IKovraBackupToolConf& kovraBackupToolConf);
};

} // namespace kovra
