#pragma once

#include "configuration/kovraBanco.h"

#include <libxml/tree.h>

namespace kovra {

// A configured database: the connection elements, descricao, padrao, usaLog, and a log element
// with the log database's connection elements, written only when usaLog is true.
// Stateless; the thread that owns the document. Read failures: see TXmlUtil.
class TKovraBancoXML {
public:
    TKovraBancoXML() = delete;

    // Appends the object's elements to node, which the caller has created.
    static void objectToXml(const IKovraBanco& kovraBanco, xmlNodePtr node);
    // Reads the children of node into an existing object.
    static void xmlToObject(xmlNodePtr node, IKovraBanco& kovraBanco);
};

} // namespace kovra
