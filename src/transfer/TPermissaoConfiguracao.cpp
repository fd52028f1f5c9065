/*
 * Checks a file's permission bits and logs one error line when others may read it, changing
 * nothing.
 */
#include "TPermissaoConfiguracao.h"

#include <cstdio>

#include <sys/stat.h>

namespace kovra {

void TPermissaoConfiguracao::verificar(ILog& aLog, const std::string& arquivo)
{
    if (const auto linha = problema(arquivo))
        aLog.error(*linha);
}

std::optional<std::string> TPermissaoConfiguracao::problema(const std::string& arquivo)
{
    struct stat st {};
    if (::stat(arquivo.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0)
        return std::nullopt;
    // Room for four octal digits and the terminator: the mask drops the file type bits, so 0100644
    // prints as 0644.
    char modo[8];
    std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "Arquivo de configuração legível por todos os usuários: " + arquivo + " (modo " + modo +
           "); ele guarda senhas, restrinja-o ao modo 0640";
}

} // namespace kovra
