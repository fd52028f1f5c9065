/*
 * Changes a loaded configuration in memory and decides whether the result may be saved. The
 * constructor records the state before the change: what a save would drop, the faults already
 * there and the values the reader had replaced. The change methods then edit the shared
 * configuration object, refusing at once with ERecusa what makes no sense on its own. conferir()
 * comes last, since it writes the result out, reads it back and compares its faults with that
 * first record, so faults that were there before do not block an unrelated change. Nothing here
 * writes the file.
 */
#include "TAlteracaoConfiguracao.h"

#include "configuration/TTextUtil.h"
#include "configuration/TVerificacaoConfiguracao.h"
#include "configuration/TXmlDocument.h"
#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "configuration/kovraConfiguracaoXML.h"
#include "configuration/untXmlUtil.h"

#include <algorithm>
#include <map>

namespace kovra {

namespace {

constexpr int MaiorPorta = 65535;
// Closes the refusals of TEnderecoArgumento::ler, so the user sees the expected form next to what
// was wrong.
constexpr const char* FormaEndereco =
    "escreva <host>[/<porta>]:<caminho>, por exemplo localhost:/var/lib/firebird/data/loja.fdb ou "
    "10.0.0.5/3051:loja";

std::string nomeDe(const std::vector<std::shared_ptr<IKovraBanco>>& bancos, std::size_t entrada)
{
    // Entries count from 1. Entry 0, a number past the end and a null pointer all give an empty
    // name, so a fault tied to no bank still gets a key.
    return entrada >= 1 && entrada <= bancos.size() && bancos[entrada - 1] ? bancos[entrada - 1]->getDescricao()
                                                                           : std::string();
}

// A fault named by what it is about, not by where its entries stand, so that the faults before
// and after a change that moves entries compare.
std::string chave(const TProblemaConfiguracao& p, const IKovraConfiguracao& c)
{
    // The \x1F separators keep neighbouring fields from running together into the same key. With
    // banks A, B and C, a fault of C is at entry 3 before A is removed and at entry 2 after it,
    // yet its key is the same both times because only the name goes in.
    return std::to_string(static_cast<int>(p.tipo)) + "\x1F" + (p.valor ? p.valor->elemento : std::string()) + "\x1F" +
           nomeDe(c.getBancos(), p.entrada) + "\x1F" + nomeDe(c.getBancos(), p.outraEntrada);
}

// The configuration as the service would load it after a save: written by the store's own
// writer, read back by its own reader.
std::shared_ptr<IKovraConfiguracao> comoSeraLida(const IKovraConfiguracao& configuracao)
{
    TXmlDocument escrito = TXmlDocument::create("configuracao");
    TKovraConfiguracaoXML::objectToXml(configuracao, escrito.root());
    const TXmlDocument lido = TXmlDocument::parseMemory(escrito.toText(), TKovraConfiguracaoDao::getFileName());
    auto resultado = std::make_shared<TKovraConfiguracao>();
    TKovraConfiguracaoXML::xmlToObject(lido.root(), *resultado);
    return resultado;
}

using TCaminhos = std::vector<std::string>;

// Every element and attribute under node, by its path below the document element; an element
// that is not the first of its name among its siblings carries its place ("banco[2]").
void caminhos(xmlNodePtr node, const std::string& caminho, TCaminhos& resultado)
{
    // An attribute of the document element has an empty path before the "@", giving "@nome"; one
    // on the second bank gives "bancos/banco[2]@nome".
    for (xmlAttrPtr atributo = node->properties; atributo != nullptr; atributo = atributo->next)
        resultado.push_back(caminho + "@" + reinterpret_cast<const char*>(atributo->name));
    std::map<std::string, int> vistos;
    for (xmlNodePtr filho = node->children; filho != nullptr; filho = filho->next) {
        if (filho->type != XML_ELEMENT_NODE)
            continue;
        const std::string nome = TXmlUtil::nodeName(filho);
        // Counted per name, so siblings of other names in between do not shift the number. The
        // first stays unmarked and the second gets "[2]", which keeps each path unique within the
        // document.
        const int vez = ++vistos[nome];
        const std::string proprio =
            (caminho.empty() ? "" : caminho + "/") + nome + (vez > 1 ? "[" + std::to_string(vez) + "]" : "");
        resultado.push_back(proprio);
        caminhos(filho, proprio, resultado);
    }
}

// What the store would not write back of the document: the nodes among the entries that it
// reads as empty entries of their own (comments, text), or else the elements and attributes it
// drops.
std::vector<std::string> perdidos(xmlNodePtr documento, const IKovraConfiguracao& carregada)
{
    std::vector<std::string> resultado;
    const xmlNodePtr bancos = TXmlUtil::findChild(documento, "bancos");
    // The walk starts at the first "banco" and follows the raw sibling chain, so it sees the nodes
    // between and after the entries, not those before the first one.
    for (xmlNodePtr n = TXmlUtil::findChild(bancos, "banco"); n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            resultado.push_back("bancos/" + TXmlUtil::nodeName(n));
    }
    // Such nodes are reported alone. They are read as entries, so they would also shift the
    // numbering that the path comparison below relies on.
    if (!resultado.empty())
        return resultado;
    TCaminhos antes;
    caminhos(documento, "", antes);
    TXmlDocument escrito = TXmlDocument::create("configuracao");
    TKovraConfiguracaoXML::objectToXml(carregada, escrito.root());
    TCaminhos depois;
    caminhos(escrito.root(), "", depois);
    // Only the written side is sorted, as binary_search needs; the other keeps document order,
    // which is the order the user reads in the refusal. Paths alone are compared, so a changed
    // value is not a loss, and neither is an element the writer adds.
    std::sort(depois.begin(), depois.end());
    for (const auto& caminho : antes) {
        if (!std::binary_search(depois.begin(), depois.end(), caminho))
            resultado.push_back(caminho);
    }
    return resultado;
}

std::string motivo(const std::string& mensagem, const std::string& acao)
{
    // The message must come without its final period, which is added here.
    return mensagem + ". O que fazer: " + acao;
}

// The address is set in any case; an absent user, role or charset leaves what the bank object
// already holds.
void configurar(IBanco& banco, const TEnderecoArgumento& endereco, const std::optional<std::string>& usuario,
                const std::optional<std::string>& papel, const std::optional<std::string>& charset)
{
    banco.setHostName(endereco.servidor);
    banco.setPort(endereco.porta);
    banco.setDataBase(endereco.caminho);
    if (usuario)
        banco.setUserName(*usuario);
    if (papel)
        banco.setRole(*papel);
    if (charset)
        banco.setCharset(*charset);
}

} // namespace

TEnderecoArgumento TEnderecoArgumento::ler(const std::string& texto)
{
    TEnderecoArgumento endereco;
    std::size_t fimServidor = 0;
    if (texto.starts_with('[')) {
        fimServidor = texto.find(']');
        if (fimServidor == std::string::npos)
            throw std::invalid_argument("\"" + texto + "\": falta o \"]\" do endereço IPv6; " + FormaEndereco);
        // The brackets stay in the server name: "[::1]/3051:loja" gives "[::1]". The colons inside
        // them are skipped because the later search starts after the "]".
        endereco.servidor = texto.substr(0, fimServidor + 1);
        ++fimServidor;
    } else {
        // npos is the largest size_t, so the minimum is whichever separator exists, and npos only
        // when both are missing. In "localhost:/var/x" the colon at 9 comes before the slash at
        // 10, so the slash belongs to the path.
        fimServidor = std::min(texto.find('/'), texto.find(':'));
        if (fimServidor == std::string::npos)
            throw std::invalid_argument("\"" + texto + "\" não diz o servidor; " + FormaEndereco);
        endereco.servidor = texto.substr(0, fimServidor);
    }
    if (TTextUtil::isBlank(endereco.servidor))
        throw std::invalid_argument("\"" + texto + "\" não diz o servidor; " + FormaEndereco);
    // Later colons are part of the path: "srv:C:/loja.fdb" gives "C:/loja.fdb". A text that ends
    // at "]" finds no colon and is refused before the character at fimServidor is read.
    std::size_t doisPontos = texto.find(':', fimServidor);
    if (doisPontos == std::string::npos)
        throw std::invalid_argument("\"" + texto + "\" não diz o caminho do banco depois de \":\"; " + FormaEndereco);
    if (texto[fimServidor] == '/') {
        const std::string porta = texto.substr(fimServidor + 1, doisPontos - fimServidor - 1);
        const bool numero =
            !porta.empty() && std::all_of(porta.begin(), porta.end(), [](char c) { return c >= '0' && c <= '9'; });
        // The digit and length tests come first, so std::stoi gets at most five digits and can
        // neither fail nor overflow. "0" and "65536" pass those tests and are stopped by the
        // range.
        if (!numero || porta.size() > 5 || std::stoi(porta) < 1 || std::stoi(porta) > MaiorPorta)
            throw std::invalid_argument("\"" + porta + "\" não é uma porta (1 a 65535); " + FormaEndereco);
        endereco.porta = std::stoi(porta);
    } else if (doisPontos != fimServidor) {
        // Only a bracketed server gets here, as in "[::1]x:loja"; without brackets the server ends
        // exactly at a slash or a colon.
        throw std::invalid_argument("\"" + texto + "\": depois do servidor vem \"/<porta>\" ou \":\"; " +
                                    FormaEndereco);
    }
    endereco.caminho = texto.substr(doisPontos + 1);
    if (TTextUtil::isBlank(endereco.caminho))
        throw std::invalid_argument("\"" + texto + "\" não diz o caminho do banco depois de \":\"; " + FormaEndereco);
    return endereco;
}

// Must run before any change, as it takes the picture that conferir() compares with. A null
// documento means there is no file content to lose.
TAlteracaoConfiguracao::TAlteracaoConfiguracao(std::shared_ptr<IKovraConfiguracao> configuracao, xmlNodePtr documento)
    : FConfiguracao(std::move(configuracao))
{
    if (documento != nullptr)
        FPerdidos = perdidos(documento, *FConfiguracao);
    for (const auto& p : TVerificacaoConfiguracao::verificar(*FConfiguracao)) {
        // Replaced values are left out here because they are followed through FSubstituidos, tied
        // to their bank.
        if (p.tipo != TTipoProblema::ValorSubstituido)
            FFaltasAntes.push_back(chave(p, *FConfiguracao));
    }
    const auto& bancos = FConfiguracao->getBancos();
    for (const auto& valor : FConfiguracao->getValoresSubstituidos()) {
        // The position is turned into a pointer now, since removing a bank would shift the
        // positions. A value outside the bank entries gets a null pointer, which conferir() takes
        // to be the cycle.
        const auto banco = valor.entrada >= 1 && valor.entrada <= bancos.size() ? bancos[valor.entrada - 1] : nullptr;
        FSubstituidos.emplace_back(banco, valor.mensagem);
    }
}

// Finds the one bank with this description, comparing both sides after trimControl. None or
// several is a refusal, so a change never lands on an arbitrary one of two namesakes.
std::shared_ptr<IKovraBanco> TAlteracaoConfiguracao::unico(const std::string& descricao) const
{
    std::vector<std::shared_ptr<IKovraBanco>> achados;
    for (const auto& banco : FConfiguracao->getBancos()) {
        if (TTextUtil::trimControl(banco->getDescricao()) == TTextUtil::trimControl(descricao))
            achados.push_back(banco);
    }
    if (achados.empty())
        throw ERecusa(motivo("Nenhum banco da configuração tem a descrição \"" + descricao + "\"",
                             "veja as descrições com -config list"));
    if (achados.size() > 1)
        throw ERecusa(
            motivo(std::to_string(achados.size()) + " bancos da configuração têm a descrição \"" + descricao + "\"",
                   "dê a cada um uma descrição própria no arquivo, à mão"));
    return achados.front();
}

void TAlteracaoConfiguracao::adicionar(const TNovoBanco& novo)
{
    if (TTextUtil::isBlank(novo.descricao))
        throw ERecusa(
            motivo("A descrição do banco está em branco", "dê ao banco um nome que o distinga no log e no -status"));
    // Compares the way unico() does, so an added bank can later be found by its description. Both
    // refusals come before anything is touched.
    for (const auto& banco : FConfiguracao->getBancos()) {
        if (TTextUtil::trimControl(banco->getDescricao()) == TTextUtil::trimControl(novo.descricao))
            throw ERecusa(motivo("Já há um banco com a descrição \"" + novo.descricao + "\"",
                                 "escolha outra descrição, ou remova o banco que a tem (-config remove)"));
    }
    auto banco = std::make_shared<TKovraBanco>();
    banco->setDescricao(novo.descricao);
    configurar(*banco, novo.origem, novo.usuario, novo.papel, novo.charset);
    // The log database falls back to the user, role and charset of the source bank, so that bank
    // has to be configured first. Its address has no such fallback.
    configurar(*banco->getLog(), novo.log, novo.usuarioLog.value_or(banco->getUserName()),
               novo.papelLog.value_or(banco->getRole()), novo.charsetLog.value_or(banco->getCharset()));
    banco->setUsaLog(novo.ativo);
    // The new bank becomes the default only when the configuration has none, as with the first
    // bank of an empty one.
    banco->setPadrao(FConfiguracao->getBancoPadrao() == nullptr);
    FConfiguracao->getBancos().push_back(std::move(banco));
}

void TAlteracaoConfiguracao::remover(const std::string& descricao)
{
    const auto banco = unico(descricao);
    auto& bancos = FConfiguracao->getBancos();
    if (bancos.size() == 1)
        throw ERecusa(motivo("\"" + descricao +
                                 "\" é o único banco da configuração, e o arquivo precisa de um banco padrão para as "
                                 "outras ferramentas",
                             "desative-o (-config disable \"" + descricao + "\") ou acrescente outro antes"));
    // The find cannot miss, because unico() took the pointer from this same list. The local
    // pointer keeps the removed bank alive for the test that follows.
    bancos.erase(std::find(bancos.begin(), bancos.end(), banco));
    // When the default A is removed from A, B and C, B takes over and a notice says so. If another
    // bank is also marked as default, nothing is promoted. front() is valid because a list of one
    // was refused above.
    if (banco->getPadrao() && FConfiguracao->getBancoPadrao() == nullptr) {
        bancos.front()->setPadrao(true);
        FAvisos.push_back("\"" + bancos.front()->getDescricao() + "\" passa a ser o banco padrão da configuração");
    }
}

// Returns false when the bank is already in the state asked for, so the caller can tell that
// nothing changed.
bool TAlteracaoConfiguracao::ativar(const std::string& descricao, bool ativo)
{
    const auto banco = unico(descricao);
    if (banco->getUsaLog() == ativo)
        return false;
    banco->setUsaLog(ativo);
    return true;
}

void TAlteracaoConfiguracao::definirCiclo(const std::string& texto)
{
    // The text is checked as an integer before it is parsed; "0" and "-5" parse but are refused.
    if (!TXmlUtil::isInteger(texto) || TXmlUtil::parseInteger(texto) <= 0)
        throw ERecusa(motivo("\"" + texto + "\" não é um ciclo: o ciclo é um inteiro positivo",
                             "dê o número de cabeçalhos de cada lote, por exemplo 1000"));
    FConfiguracao->getKovraLogTransferConfig()->setCiclo(TXmlUtil::parseInteger(texto));
    // Lets conferir() accept a cycle the reader had replaced, since a value given on purpose now
    // stands in its place.
    FCicloDefinido = true;
}

void TAlteracaoConfiguracao::definirCaminhoLog(const std::string& pasta)
{
    // Only the leading slash is checked, which also refuses an empty text; whether the folder
    // exists is not looked at.
    if (!pasta.starts_with('/'))
        throw ERecusa(motivo("\"" + pasta + "\" não é um caminho absoluto: o serviço o leria a partir de /",
                             "dê o caminho inteiro da pasta, por exemplo /var/log/kovra-log-transfer"));
    FConfiguracao->setCaminhoLog(pasta);
}

// Gathers the reasons first and throws them together as one ERecusa, one per line, so the user
// sees them all at once. Returning normally means no objection; the configuration itself is not
// altered.
void TAlteracaoConfiguracao::conferir() const
{
    std::vector<std::string> motivos;
    if (!FPerdidos.empty()) {
        std::string lista;
        for (const auto& caminho : FPerdidos)
            lista += (lista.empty() ? "" : ", ") + caminho;
        motivos.push_back(motivo("O arquivo tem o que a gravação não escreveria de volta e perderia: " + lista,
                                 "tire-o do arquivo à mão, ou guarde-o noutro lugar, antes de usar -config"));
    }
    // Values the reader replaced would be saved as the replacements, and nothing would name them
    // again: they are mended by hand first, unless this change takes them away.
    const auto& bancos = FConfiguracao->getBancos();
    for (const auto& [banco, mensagem] : FSubstituidos) {
        // A replaced value of a bank is gone once that bank has left the list; one without a bank
        // is gone once definirCiclo() has run.
        const bool foiEmbora = banco ? std::find(bancos.begin(), bancos.end(), banco) == bancos.end() : FCicloDefinido;
        if (!foiEmbora)
            motivos.push_back(motivo(mensagem + ", e a gravação o tornaria definitivo",
                                     "corrija-o no arquivo à mão antes (-check lista o que corrigir)"));
    }
    const auto depois = comoSeraLida(*FConfiguracao);
    // A working copy, because each match below uses up one entry. If a key was there once before
    // and turns up twice now, the second is reported as new.
    auto antes = FFaltasAntes;
    for (const auto& p : TVerificacaoConfiguracao::verificar(*depois)) {
        // A value the file already held unreadable is named above, once.
        const bool jaDito = p.tipo == TTipoProblema::ValorSubstituido && p.entrada >= 1 && p.entrada <= bancos.size() &&
                            std::any_of(FSubstituidos.begin(), FSubstituidos.end(),
                                        [&](const auto& s) { return s.first == bancos[p.entrada - 1]; });
        if (jaDito)
            continue;
        const auto visto = std::find(antes.begin(), antes.end(), chave(p, *depois));
        if (visto != antes.end()) {
            antes.erase(visto);
            continue;
        }
        motivos.push_back(motivo(p.mensagem, p.acao));
    }
    if (motivos.empty())
        return;
    std::string texto;
    for (const auto& m : motivos)
        texto += (texto.empty() ? "" : "\n") + m;
    throw ERecusa(texto);
}

} // namespace kovra
