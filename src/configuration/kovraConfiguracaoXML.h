#pragma once

#include "configuration/kovraConfiguracao.h"

#include <libxml/tree.h>

namespace kovra {

// The whole document: the four root values, bancos, logTransfer, proxyConfig, backupTool and
// updateTool, in that order. A section missing from the file leaves its object as constructed.
// Inside bancos every sibling node from the first banco on is one entry, whatever it is. A blank
// caminhoLog reads as the executable's folder followed by "LOG/". Reading also notes what it could
// not use as written (IKovraConfiguracao::getValoresSubstituidos) and keeps every other element
// of the document element as text (getSecoesAlheias), which writing puts back at the end.
// Stateless; the thread that owns the document. Read failures: see TXmlUtil.
class TKovraConfiguracaoXML {
public:
    TKovraConfiguracaoXML() = delete;

    // Appends the object's elements to node, which the caller has created.
    static void objectToXml(const IKovraConfiguracao& kovraConfiguracao, xmlNodePtr node);
    // Reads the children of node into an existing object.
    static void xmlToObject(xmlNodePtr node, IKovraConfiguracao& kovraConfiguracao);
};

} // namespace kovra
