/*
 * Maps a database connection to and from the child elements of one XML node, and separately
 * reports which port and password texts cannot serve as written. Reading passes whatever the
 * tolerant readers give to the setters and records nothing; valoresSubstituidos examines the same
 * node again and changes no connection. The two must therefore agree: a change in how a value is
 * read also has to change the words that describe its replacement.
 */
#include "configuration/bancoXML.h"

#include "configuration/TPasswordBase64.h"
#include "configuration/TTextUtil.h"
#include "configuration/untXmlUtil.h"

#include <optional>

namespace kovra {

void TBancoXML::objectToXml(const IBanco& banco, xmlNodePtr node)
{
    TXmlUtil::write(node, "hostName", banco.getHostName());
    TXmlUtil::write(node, "dataBase", banco.getDataBase());
    TXmlUtil::write(node, "userName", banco.getUserName());
    TXmlUtil::write(node, "password", TPasswordBase64::encode(banco.getPassword()));
    TXmlUtil::write(node, "charset", banco.getCharset());
    TXmlUtil::write(node, "role", banco.getRole());
    TXmlUtil::write(node, "port", banco.getPort());
    TXmlUtil::write(node, "caminho", banco.getcaminho());
}

void TBancoXML::xmlToObject(xmlNodePtr node, IBanco& banco)
{
    banco.setHostName(TXmlUtil::readString(node, "hostName"));
    banco.setDataBase(TXmlUtil::readString(node, "dataBase"));
    banco.setUserName(TXmlUtil::readString(node, "userName"));
    // A blank result is passed on as it is; it is TBanco's setter that turns it into the default
    // password.
    banco.setPassword(TPasswordBase64::decode(TXmlUtil::readString(node, "password")));
    banco.setCharset(TXmlUtil::readString(node, "charset"));
    banco.setRole(TXmlUtil::readString(node, "role"));
    banco.setPort(TXmlUtil::readInteger(node, "port"));
    banco.setcaminho(TXmlUtil::readString(node, "caminho"));
}

namespace {

constexpr int MaiorPorta = 65535;

// The element's text when it is there and not blank: a blank one asks for the default.
std::optional<std::string> textoDado(xmlNodePtr node, const char* nome)
{
    xmlNodePtr elemento = TXmlUtil::findChild(node, nome);
    if (elemento == nullptr)
        return std::nullopt;
    std::string texto = TXmlUtil::readString(elemento);
    if (TTextUtil::isBlank(texto))
        return std::nullopt;
    return texto;
}

} // namespace

void TBancoXML::valoresSubstituidos(xmlNodePtr node, std::size_t entrada, const std::string& descricao,
                                    const std::string& prefixo, std::vector<TValorSubstituido>& valores)
{
    if (const auto porta = textoDado(node, "port")) {
        // The prefix tells the two databases of an entry apart: "log/" gives "log/port", an empty
        // one gives "port".
        const std::string elemento = prefixo + "port";
        // The text must be known to be an integer before it is parsed. "abc" stops here, "-1" at
        // the next test and "70000" at the last; 0 to 65535 leave no record, 0 being the way to
        // ask for no port.
        if (!TXmlUtil::isInteger(*porta)) {
            valores.push_back(TValorSubstituido::deBanco(entrada, descricao, elemento, porta, "não é um número inteiro",
                                                         "0, sem porta: a padrão do servidor (3050)"));
        } else if (const int valor = TXmlUtil::parseInteger(*porta); valor < 0) {
            // TBanco::getUrl leaves out a port below 1, which is why the server's default applies.
            valores.push_back(TValorSubstituido::deBanco(entrada, descricao, elemento, porta, "não é uma porta",
                                                         "a porta padrão do servidor (3050)"));
        } else if (valor > MaiorPorta) {
            valores.push_back(TValorSubstituido::deBanco(entrada, descricao, elemento, porta,
                                                         "não é uma porta TCP (1 a 65535)",
                                                         "o número como está, com o qual a conexão falhará"));
        }
    }
    // The text of a password is never repeated, not even a malformed one: it is often the
    // password itself, written in the clear by hand.
    if (const auto senha = textoDado(node, "password")) {
        const std::string elemento = prefixo + "password";
        // The order matters: only well-formed text is decoded, and blank is tested before NUL
        // because trimming also removes code 0. "AA==", a lone NUL, thus counts as blank and gets
        // the default password, while "YQA=", an "a" followed by NUL, reaches the last test.
        if (!TPasswordBase64::isWellFormed(*senha)) {
            // The found text is passed as absent, which also keeps it out of the log line that
            // deBanco composes.
            valores.push_back(TValorSubstituido::deBanco(entrada, descricao, elemento, std::nullopt,
                                                         "o texto (não mostrado) não é base64",
                                                         "o que a leitura tolerante dá dele, que não é a senha"));
        } else if (const std::string decodificada = TPasswordBase64::decode(*senha); TTextUtil::isBlank(decodificada)) {
            valores.push_back(TValorSubstituido::deBanco(entrada, descricao, elemento, std::nullopt,
                                                         "o texto (não mostrado) dá uma senha em branco",
                                                         "a senha padrão da instalação"));
        } else if (decodificada.find('\0') != std::string::npos) {
            valores.push_back(TValorSubstituido::deBanco(entrada, descricao, elemento, std::nullopt,
                                                         "o texto (não mostrado) dá uma senha com o caractere NUL",
                                                         "essa senha, que nenhuma conexão aceita"));
        }
    }
}

} // namespace kovra
