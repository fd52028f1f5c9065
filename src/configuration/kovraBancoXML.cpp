/*
 * Converts a configured database to and from XML and lists the values that a read could not use as
 * written. The connection elements are left to TBancoXML, called once for the entry's own node and
 * once for its nested log node. The list is built from both the node and the object already read
 * from it, so xmlToObject must run first.
 */
#include "configuration/kovraBancoXML.h"

#include "configuration/TTextUtil.h"
#include "configuration/bancoImpl.h"
#include "configuration/bancoXML.h"
#include "configuration/untXmlUtil.h"

namespace kovra {

namespace {

// Whether the log settings are those of a new entry, which a missing log element reads back as.
bool padraoDeEntradaNova(const IBanco& log)
{
    // The defaults come from a fresh object, so a change to them in TBanco is followed here.
    const TBanco nova;
    // A setting added to IBanco must be compared here as well; otherwise a disabled entry whose
    // log differs only in that setting would be saved without it.
    return log.getHostName() == nova.getHostName() && log.getDataBase() == nova.getDataBase() &&
           log.getUserName() == nova.getUserName() && log.getPassword() == nova.getPassword() &&
           log.getCharset() == nova.getCharset() && log.getRole() == nova.getRole() &&
           log.getPort() == nova.getPort() && log.getcaminho() == nova.getcaminho();
}

} // namespace

void TKovraBancoXML::objectToXml(const IKovraBanco& kovraBanco, xmlNodePtr node)
{
    TBancoXML::objectToXml(kovraBanco, node);
    TXmlUtil::write(node, "descricao", kovraBanco.getDescricao());
    TXmlUtil::write(node, "padrao", kovraBanco.getPadrao());
    TXmlUtil::write(node, "usaLog", kovraBanco.getUsaLog());
    // The log database matters only where the transfer runs; an entry without it leaves it out
    // unless it was given one, which it keeps for the day the transfer is enabled again.
    const auto log = kovraBanco.getLog();
    // With usaLog false, a log that differs only in its port is still written, and one equal to
    // the defaults is not.
    if (log && (kovraBanco.getUsaLog() || !padraoDeEntradaNova(*log))) {
        // The log's elements have the same names as the entry's own, so they need a parent element
        // to keep them apart.
        TBancoXML::objectToXml(*log, TXmlUtil::write(node, "log", std::string_view()));
    }
}

void TKovraBancoXML::xmlToObject(xmlNodePtr node, IKovraBanco& kovraBanco)
{
    TBancoXML::xmlToObject(node, kovraBanco);
    kovraBanco.setDescricao(TXmlUtil::readString(node, "descricao"));
    kovraBanco.setPadrao(TXmlUtil::readBoolean(node, "padrao"));
    kovraBanco.setUsaLog(TXmlUtil::readBoolean(node, "usaLog"));
    if (xmlNodePtr logNode = TXmlUtil::findChild(node, "log")) {
        // Fills the held log object in place, so anyone sharing it sees the new values; when the
        // entry holds none, the element is ignored.
        if (const auto log = kovraBanco.getLog())
            TBancoXML::xmlToObject(logNode, *log);
    }
}

void TKovraBancoXML::valoresSubstituidos(xmlNodePtr node, const IKovraBanco& kovraBanco, std::size_t entrada,
                                         std::vector<TValorSubstituido>& valores)
{
    const std::string descricao = kovraBanco.getDescricao();
    TBancoXML::valoresSubstituidos(node, entrada, descricao, "", valores);

    if (xmlNodePtr usaLog = TXmlUtil::findChild(node, "usaLog")) {
        const std::string texto = TXmlUtil::readString(usaLog);
        // The isInteger test comes first, so parseInteger only sees text that passed it. "2"
        // passes it but is still not legible, because only 0 and 1 are accepted.
        const bool legivel =
            TXmlUtil::isInteger(texto) && (TXmlUtil::parseInteger(texto) == 0 || TXmlUtil::parseInteger(texto) == 1);
        if (!TTextUtil::isBlank(texto) && !legivel) {
            valores.push_back(TValorSubstituido::deBanco(entrada, descricao, "usaLog", texto, "não é 0 nem 1",
                                                         "0: a transferência deste banco fica desativada"));
        }
    }

    if (xmlNodePtr logNode = TXmlUtil::findChild(node, "log")) {
        TBancoXML::valoresSubstituidos(logNode, entrada, descricao, "log/", valores);
    } else if (kovraBanco.getUsaLog()) {
        const auto log = kovraBanco.getLog();
        valores.push_back(TValorSubstituido::deBanco(
            entrada, descricao, "log", std::nullopt, "ausente, e o banco tem usaLog 1",
            "o banco de log padrão " + (log ? log->getUrl() : std::string()) + ", que não tem dataBase"));
    }
}

} // namespace kovra
