#pragma once

#include "configuration/kovraUpdateToolConf.h"

#include <libxml/tree.h>

namespace kovra {

// The update tool: urlServico, urlDownload, servidor, portaMonitor and horarios of hora
// elements. From the first hora on, every following sibling node of it is read as one time.
// Stateless; the thread that owns the document. Read failures: see TXmlUtil.
class TKovraUpdateToolConfXML {
public:
    TKovraUpdateToolConfXML() = delete;

    // Appends the object's elements to node, which the caller has created.
    static void objectToXml(const IKovraUpdateToolConf& kovraUpdateToolConf, xmlNodePtr node);
    // Reads the children of node into an existing object.
    static void xmlToObject(xmlNodePtr node, IKovraUpdateToolConf& kovraUpdateToolConf);
};

} // namespace kovra
