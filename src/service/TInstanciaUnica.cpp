#include "TInstanciaUnica.h"

#include "platform/service/TServiceApplication.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovra {

namespace {

namespace fs = std::filesystem;

// FNV-1a: a stable name for a path, not a secret.
uint64_t fnv1a(const std::string& text)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Only root and the service's user write the folder; a link in the lock file's place is still
// refused rather than followed.
int abrirTrava(const fs::path& arquivo)
{
    int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // Readable by root and the service's user alike, whichever made it: a read-only descriptor
        // is enough for flock and to learn who holds it.
        (void)::fchmod(fd, 0644);
        return fd;
    }
    // Root's file, in the folder of the service's user: locking needs only reading.
    if (errno == EACCES)
        fd = ::open(arquivo.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("Não foi possível abrir o arquivo de trava " + arquivo.string() + ": " +
                                 std::strerror(errno) + "; remova-o (como root): ele é criado de novo na partida");
    return fd;
}

// The process the holder wrote into the file, when it still lives; empty otherwise (a holder
// that could only read the file wrote nothing, and the file keeps an older instance's number).
std::string processoDono(int fd)
{
    char buf[32] = {};
    const ssize_t lidos = ::pread(fd, buf, sizeof buf - 1, 0);
    std::string pid = lidos > 0 ? std::string(buf, static_cast<size_t>(lidos)) : std::string();
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos)
        return "";
    const pid_t numero = static_cast<pid_t>(std::stol(pid));
    const bool vivo = numero > 0 && (::kill(numero, 0) == 0 || errno == EPERM);
    return vivo ? pid : std::string();
}

} // namespace

fs::path TInstanciaUnica::arquivoTrava(const fs::path& aProgramaReal, const fs::path& aPasta)
{
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(aProgramaReal.string())));
    return aPasta / (aProgramaReal.filename().string() + "-" + hash + ".lock");
}

TInstanciaUnica::TInstanciaUnica(const fs::path& aPrograma, const fs::path& aPasta)
    : Ftrava(abrirTrava(arquivoTrava(fs::canonical(aPrograma), aPasta)))
{
    const fs::path programa = fs::canonical(aPrograma);
    if (::flock(Ftrava.get(), LOCK_EX | LOCK_NB) != 0) {
        const int erro = errno;
        const std::string trava = arquivoTrava(programa, aPasta).string();
        if (erro == EWOULDBLOCK) {
            const std::string dono = processoDono(Ftrava.get());
            const std::string como = dono.empty() ? "; fuser -v " + trava + " mostra o processo" : ", ou kill " + dono;
            throw platform::EServiceStartRefused(
                "Outra instância de " + programa.string() + " já está em execução" +
                    (dono.empty() ? std::string() : " (processo " + dono + ")") +
                    ": pare-a antes de iniciar esta (systemctl stop KovraLogTransferService, se for a do systemd" +
                    como + "); -status consulta a que está em execução",
                platform::ExitAlreadyRunning);
        }
        throw std::runtime_error("Não foi possível travar " + trava + ": " + std::strerror(erro));
    }
    // Who holds it, for the message of a second start; a file of another user stays as it is.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(Ftrava.get(), 0) == 0) {
        const ssize_t escritos = ::pwrite(Ftrava.get(), pid.data(), pid.size(), 0);
        (void)escritos; // without it a second start only names the program
    }
}

} // namespace kovra
