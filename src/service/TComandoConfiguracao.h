#pragma once

#include "service/TLinhaComando.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kovra {

// The -config command: reads and changes the configuration beside the program through the
// configuration store, so that nobody edits the XML (or base64) by hand:
//   list                              the entries, the ciclo and the log folder; never a password
//   add <descrição> --source <host>[/<porta>]:<caminho> --log <host>[/<porta>]:<caminho>
//       [--user U] [--role R] [--charset C] [--log-user U] [--log-role R] [--log-charset C]
//       [--disabled] [--password-stdin]
//   remove <descrição>
//   enable <descrição> | disable <descrição>
//   set ciclo <n> | set caminhoLog <pasta>
// add asks for the passwords at the terminal without echo, or with --password-stdin reads the
// source's from the first line of standard input and the log database's from the second (one
// line for both when they are the same); a password is never taken from the command line.
//
// A change is saved whole and atomically (TKovraConfiguracaoDao::gravar): the file keeps its
// owner, group, mode and every section the command did not change; a new file gets the group of
// the service's user and mode 0640. A running service sees the new file and reloads it. A change
// that the configuration check would reject (TAlteracaoConfiguracao) is refused and the file
// left as it was.
//
// Exit status: 0 done (or nothing to do), 1 the change was refused or could not be saved, 2 the
// arguments are wrong or the configuration cannot be read. Main thread, before anything of the
// service starts. Never throws but std::bad_alloc.
class TComandoConfiguracao {
public:
    TComandoConfiguracao() = delete;

    // argumentos: what follows the command word; entrada is where passwords come from.
    static int executar(const std::vector<std::string>& argumentos, std::FILE* entrada, std::FILE* saida,
                        std::FILE* erros);
    // The same for the command line as the program's parser read it (TLinhaComando).
    static int executar(const TChamada& chamada, std::FILE* entrada, std::FILE* saida, std::FILE* erros);
};

} // namespace kovra
