#pragma once

#include "configuration/TValorSubstituido.h"
#include "configuration/kovraBanco.h"

#include <libxml/tree.h>

#include <cstddef>
#include <vector>

namespace kovra {

// A configured database: the connection elements, descricao, padrao, usaLog, and a log element
// with the log database's connection elements. The log element is written when usaLog is true,
// and also when it is false but the log settings are not a new entry's defaults: disabling an
// entry for a while must not lose where its log goes.
// Stateless; the thread that owns the document. Read failures: see TXmlUtil.
class TKovraBancoXML {
public:
    TKovraBancoXML() = delete;

    // Appends the object's elements to node, which the caller has created.
    static void objectToXml(const IKovraBanco& kovraBanco, xmlNodePtr node);
    // Reads the children of node into an existing object.
    static void xmlToObject(xmlNodePtr node, IKovraBanco& kovraBanco);

    // Appends to valores what xmlToObject could not use as written in the entry node, the
    // entrada-th of the file, read into kovraBanco: an usaLog that is neither 0 nor 1, the
    // connection values of TBancoXML::valoresSubstituidos for the entry and for its log database,
    // and, for an entry with usaLog 1, a missing log element.
    static void valoresSubstituidos(xmlNodePtr node, const IKovraBanco& kovraBanco, std::size_t entrada,
                                    std::vector<TValorSubstituido>& valores);
};

} // namespace kovra
