#pragma once

#include "configuration/kovraLogTransferConfig.h"

#include <libxml/tree.h>

namespace kovra {

// The audit transfer settings: intervalo and ciclo.
// Stateless; the thread that owns the document. Read failures: see TXmlUtil.
class TKovraLogTransferConfXML {
public:
    TKovraLogTransferConfXML() = delete;

    // Appends the object's elements to node, which the caller has created.
    static void objectToXml(const IKovraLogTransferConfig& kovraLogTransferConfig, xmlNodePtr node);
    // Reads the children of node into an existing object.
    static void xmlToObject(xmlNodePtr node, IKovraLogTransferConfig& kovraLogTransferConfig);
};

} // namespace kovra
