#pragma once

#include "configuration/kovraProxyConfig.h"

#include <libxml/tree.h>

namespace kovra {

// The proxy settings: ativo, hostname, port, username and password (base64, no default).
// Stateless; the thread that owns the document. Read failures: see TXmlUtil.
class TKovraProxyConfigXML {
public:
    TKovraProxyConfigXML() = delete;

    // Appends the object's elements to node, which the caller has created.
    static void objectToXml(const IKovraProxyConfig& kovraProxyConfig, xmlNodePtr node);
    // Reads the children of node into an existing object.
    static void xmlToObject(xmlNodePtr node, IKovraProxyConfig& kovraProxyConfig);
};

} // namespace kovra
