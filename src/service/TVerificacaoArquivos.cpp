/*
 * Checks that a user can read the configuration file and write the log folder and the log files in
 * it, adding a problem or a note to the result for what it finds. The folder is looked at in
 * steps: its place among the sandboxed roots, its existence, its access, and last the files in it.
 * A path that is no folder, or one that refuses access, ends the steps, so that one cause is not
 * reported again for each file. Access questions go through acesso(), which keeps a refusal apart
 * from a question that could not be answered.
 */
#include "TVerificacaoArquivos.h"

#include "transfer/TPermissaoConfiguracao.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace kovra {

namespace {

namespace fs = std::filesystem;

// Where the installed unit's sandbox puts a folder (ProtectSystem=full, ProtectHome=yes,
// PrivateTmp=yes).
struct TAreaProtegida {
    const char* raiz;
    // Continues a sentence after the root's name and a comma, so it starts in lower case and has
    // no full stop.
    const char* efeito;
    bool problema; // false: a note only (the folder works, somewhere else than it seems)
};

// The first match wins. None of these roots lies inside another, so their order is free; a nested
// one would have to come before its parent.
const TAreaProtegida AreasProtegidas[] = {
    {"/usr", "que o serviço instalado vê somente para leitura (ProtectSystem)", true},
    {"/boot", "que o serviço instalado vê somente para leitura (ProtectSystem)", true},
    {"/efi", "que o serviço instalado vê somente para leitura (ProtectSystem)", true},
    {"/etc", "que o serviço instalado vê somente para leitura (ProtectSystem)", true},
    {"/home", "que o serviço instalado não vê (ProtectHome)", true},
    {"/root", "que o serviço instalado não vê (ProtectHome)", true},
    {"/run/user", "que o serviço instalado não vê (ProtectHome)", true},
    {"/tmp", "que o serviço instalado tem só para si (PrivateTmp): o log não fica onde os outros o veem", false},
    {"/var/tmp", "que o serviço instalado tem só para si (PrivateTmp): o log não fica onde os outros o veem", false},
};

bool dentroDe(const std::string& pasta, const std::string& raiz)
{
    // The added slash keeps out siblings that merely begin alike: /usr/local/log is inside /usr,
    // /usrlog is not.
    return pasta == raiz || pasta.starts_with(raiz + "/");
}

// Leaves entrada at 0, since what is found about files concerns the whole configuration and not
// one entry.
void problema(TResultadoVerificacao& r, const std::string& tipo, const std::string& mensagem, const std::string& acao)
{
    TProblemaVerificacao p;
    p.tipo = tipo;
    p.mensagem = mensagem;
    p.acao = acao;
    r.problemas.push_back(std::move(p));
}

std::string quem(const platform::TUserAccount& usuario, bool instalado)
{
    return instalado ? "o usuário do serviço, " + usuario.name + "," : "o usuário " + usuario.name + ",";
}

// The access, or a note saying why it could not be checked (nothing then).
std::optional<int> acesso(const platform::TUserAccount& usuario, const std::string& caminho, int modo,
                          TResultadoVerificacao& r)
{
    // There are three outcomes: 0 for access granted, an errno value for a refusal, and nothing
    // when it could not be asked. Callers must test for the last before reading the value, and
    // need not report it, as the note is added here.
    const auto resultado = platform::TUserAccess::check(usuario, caminho, modo);
    if (!resultado)
        r.notas.push_back("o acesso de " + usuario.name + " a " + caminho +
                          " não pôde ser verificado daqui: execute -check como root ou como " + usuario.name);
    return resultado;
}

void configuracao(const std::string& arquivo, const platform::TUserAccount& usuario, bool instalado,
                  TResultadoVerificacao& r)
{
    if (const auto erro = acesso(usuario, arquivo, R_OK, r); erro && *erro != 0) {
        problema(r, "configurationUnreadableByService",
                 quem(usuario, instalado) + " não pode ler " + arquivo + " (" + std::strerror(*erro) + ")",
                 "sudo chgrp " + usuario.name + " " + arquivo + " && sudo chmod 0640 " + arquivo);
    }
    // Runs whatever the first check found, since a file may be both closed to the service and open
    // to others. Both remedies end in mode 0640: the owner writes, the group reads, and others get
    // nothing.
    if (const auto linha = TPermissaoConfiguracao::problema(arquivo))
        problema(r, "configurationReadableByOthers", *linha, "sudo chmod 0640 " + arquivo);
}

void areaProtegida(const std::string& pasta, TResultadoVerificacao& r)
{
    for (const auto& area : AreasProtegidas) {
        if (!dentroDe(pasta, area.raiz))
            continue;
        // Looks at the path alone, so the caller goes on to the folder's access either way. A
        // folder under /home adds a problem, one under /tmp only a note.
        const std::string texto = "A pasta de log " + pasta + " fica em " + area.raiz + ", " + area.efeito;
        if (area.problema)
            problema(r, "logFolderHiddenFromService", texto,
                     "escolha uma pasta de log fora dela, como /var/log/kovra-log-transfer (-config set caminhoLog)");
        else
            r.notas.push_back(texto);
        return;
    }
}

// The log files already there: the service appends to today's and deletes the old ones.
void arquivosDeLog(const std::string& pasta, const platform::TUserAccount& usuario, bool instalado,
                   TResultadoVerificacao& r)
{
    std::error_code erro;
    // When the folder cannot be opened, the constructor with an error_code gives the end iterator
    // instead of throwing, and the loop does not run.
    for (const auto& entrada : fs::directory_iterator(pasta, erro)) {
        const std::string nome = entrada.path().filename().string();
        if (!nome.starts_with("KovraLogTransfer") || !nome.ends_with(".log"))
            continue;
        const auto resultado = acesso(usuario, entrada.path().string(), W_OK, r);
        // The first refusal ends the loop, so ten such files give one problem and not ten. A file
        // that could not be checked leaves its note and the next one is tried.
        if (resultado && *resultado != 0) {
            problema(r, "logFileNotWritable",
                     quem(usuario, instalado) + " não pode escrever o arquivo de log " + entrada.path().string() +
                         " (" + std::strerror(*resultado) + ")",
                     "sudo chown " + usuario.name + " " + entrada.path().string() +
                         ", ou rode -INSTALL de novo, que dá ao usuário os arquivos de log da pasta");
            return;
        }
    }
}

void pastaDeLog(std::string pasta, const platform::TUserAccount& usuario, bool instalado, TResultadoVerificacao& r)
{
    // Gives the messages and commands one form of the path: "/var/log/kovra//" becomes
    // "/var/log/kovra". The size test leaves "/" as it is.
    while (pasta.size() > 1 && pasta.back() == '/')
        pasta.pop_back();
    areaProtegida(pasta, r);
    const std::string criar = "sudo install -d -o " + usuario.name + " -g " + usuario.name + " -m 0750 " + pasta;
    std::error_code erro;
    // With an error_code these calls answer false on failure instead of throwing, so a path this
    // process cannot look into is handled as a missing folder.
    if (fs::exists(pasta, erro)) {
        if (!fs::is_directory(pasta, erro)) {
            problema(r, "logFolderNotAFolder", "A pasta de log " + pasta + " não é uma pasta",
                     "remova o que está nesse caminho ou escolha outra pasta (-config set caminhoLog)");
            return;
        }
        // Creating a file in a folder takes the search permission as well as the write permission,
        // hence both bits.
        if (const auto resultado = acesso(usuario, pasta, W_OK | X_OK, r); resultado && *resultado != 0) {
            problema(r, "logFolderNotWritable",
                     quem(usuario, instalado) + " não pode escrever a pasta de log " + pasta + " (" +
                         std::strerror(*resultado) + ")",
                     "sudo setfacl -m u:" + usuario.name + ":rwx " + pasta + ", ou rode -INSTALL de novo");
            return;
        }
        arquivosDeLog(pasta, usuario, instalado, r);
        return;
    }
    // A missing folder is created by the service with its parents: it needs the nearest one
    // that exists to be a folder it may write.
    fs::path acima = fs::path(pasta).parent_path();
    // Climbs to the nearest path that exists: for /var/log/a/b with only /var/log present, it
    // stops at /var/log. The last test ends the loop at "/", whose parent is itself; a relative
    // path ends it by becoming empty.
    while (!acima.empty() && !fs::exists(acima, erro) && acima != acima.parent_path())
        acima = acima.parent_path();
    // When the nearest existing path is a file, ENOTDIR takes the place of an access result, so
    // that the same message below reports it.
    const auto resultado =
        fs::is_directory(acima, erro) ? acesso(usuario, acima.string(), W_OK | X_OK, r) : std::optional<int>(ENOTDIR);
    if (resultado && *resultado != 0) {
        problema(r, "logFolderCannotBeCreated",
                 "A pasta de log " + pasta + " não existe, e " + quem(usuario, instalado) + " não pode criá-la em " +
                     acima.string() + " (" + std::strerror(*resultado) + ")",
                 criar + ", ou rode -INSTALL de novo, que a cria");
    }
}

} // namespace

void TVerificacaoArquivos::verificar(const std::string& arquivo, const std::string& caminhoLog,
                                     const platform::TUserAccount& usuario, bool instalado,
                                     TResultadoVerificacao& resultado)
{
    configuracao(arquivo, usuario, instalado, resultado);
    pastaDeLog(caminhoLog, usuario, instalado, resultado);
}

} // namespace kovra
