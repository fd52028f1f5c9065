#pragma once

#include "configuration/banco.h"

#include <libxml/tree.h>

namespace kovra {

// The eight connection elements of a database: hostName, dataBase, userName, password (base64),
// charset, role, port, caminho. A missing element reads as empty or 0; the user name and
// password then fall back to their defaults through the setters.
// Stateless; the thread that owns the document. Read failures: see TXmlUtil.
class TBancoXML {
public:
    TBancoXML() = delete;

    // Appends the object's elements to node, which the caller has created.
    static void objectToXml(const IBanco& banco, xmlNodePtr node);
    // Reads the children of node into an existing object.
    static void xmlToObject(xmlNodePtr node, IBanco& banco);
};

} // namespace kovra
