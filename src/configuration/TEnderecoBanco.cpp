/*
 * Reduces a database's host, port and path to one spelling, so that the defaulted operator== can
 * compare addresses member by member. de() sends the host through servidorNormal and the path
 * through caminhoNormal, working on the text alone except for one lookup of this machine's name.
 * No file or server is contacted.
 */
#include "configuration/TEnderecoBanco.h"

#include "configuration/TTextUtil.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>

namespace kovra {

namespace {

constexpr int PortaPadrao = 3050;
constexpr const char* EstaMaquina = "localhost";

std::string minusculas(std::string texto)
{
    // Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass
    // through intact.
    std::transform(texto.begin(), texto.end(), texto.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return texto;
}

std::string nomeDestaMaquina()
{
    // One byte is held back from gethostname and the array starts zeroed, so a name cut short is
    // still terminated.
    char nome[HOST_NAME_MAX + 1] = {};
    if (::gethostname(nome, sizeof nome - 1) != 0)
        return {};
    return minusculas(nome);
}

// 127.0.0.0/8, written as four numbers.
bool ehLaco(const std::string& servidor)
{
    return servidor.starts_with("127.") && std::count(servidor.begin(), servidor.end(), '.') == 3 &&
           std::all_of(servidor.begin(), servidor.end(),
                       [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); });
}

bool ehEstaMaquina(const std::string& servidor)
{
    if (servidor == "localhost" || servidor == "localhost.localdomain" || servidor == "::1" ||
        servidor == "0:0:0:0:0:0:0:1" || ehLaco(servidor))
        return true;
    // Looked up once and kept for the process; a failed lookup leaves it empty, and the test below
    // then matches nothing.
    static const std::string propria = nomeDestaMaquina();
    return !propria.empty() && servidor == propria;
}

std::string servidorNormal(const std::string& hostName)
{
    std::string servidor = minusculas(TTextUtil::trimControl(hostName));
    // Brackets come off before the comparison, so "[::1]" becomes "::1" and then "localhost".
    if (servidor.size() >= 2 && servidor.front() == '[' && servidor.back() == ']')
        servidor = servidor.substr(1, servidor.size() - 2);
    return ehEstaMaquina(servidor) ? EstaMaquina : servidor;
}

bool caminhoWindows(const std::string& caminho)
{
    return caminho.size() >= 3 && std::isalpha(static_cast<unsigned char>(caminho[0])) && caminho[1] == ':' &&
           (caminho[2] == '\\' || caminho[2] == '/');
}

std::string semPassosNemBarras(const std::string& caminho)
{
    std::string normal = std::filesystem::path(caminho).lexically_normal().generic_string();
    // lexically_normal keeps one trailing slash; the size test preserves the root "/".
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

std::string caminhoNormal(const std::string& dataBase)
{
    std::string caminho = TTextUtil::trimControl(dataBase);
    if (caminhoWindows(caminho)) {
        // Backslash is an ordinary character to a POSIX path, so it must be replaced before the
        // steps can be resolved: "C:\Data\..\A.FDB" ends as "c:/a.fdb".
        std::replace(caminho.begin(), caminho.end(), '\\', '/');
        return minusculas(semPassosNemBarras(caminho));
    }
    if (caminho.starts_with('/'))
        return semPassosNemBarras(caminho);
    return caminho;
}

} // namespace

TEnderecoBanco TEnderecoBanco::de(const IBanco& banco)
{
    TEnderecoBanco endereco;
    endereco.Fservidor = servidorNormal(banco.getHostName());
    endereco.Fporta = banco.getPort() > 0 ? banco.getPort() : PortaPadrao;
    endereco.Fcaminho = caminhoNormal(banco.getDataBase());
    return endereco;
}

std::string TEnderecoBanco::texto() const
{
    return Fservidor + "/" + std::to_string(Fporta) + ":" + Fcaminho;
}

} // namespace kovra
