#pragma once

#include "configuration/TValorSubstituido.h"
#include "configuration/banco.h"

#include <libxml/tree.h>

#include <cstddef>
#include <string>
#include <vector>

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

    // Appends to valores what xmlToObject could not use as written under node: a port that does
    // not read as an integer or is no TCP port, a password that is not base64 or decodes to a
    // NUL character. A missing or blank element is not one: it means the default. The entry is
    // named by entrada and descricao, the element by prefixo ("" or "log/") and its name.
    static void valoresSubstituidos(xmlNodePtr node, std::size_t entrada, const std::string& descricao,
                                    const std::string& prefixo, std::vector<TValorSubstituido>& valores);
};

} // namespace kovra
