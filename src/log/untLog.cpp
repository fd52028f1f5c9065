#include "untLog.h"

#include "platform/thread/TMutexLock.h"

#include "platform/file/TFileHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace kovra {

namespace {

using platform::TFileHandle;

// The timestamp separators are "/" and ":" here; the process locale of a POSIX system has no
// notion of date or time separators of its own.
constexpr char DateSeparator = '/';
constexpr char TimeSeparator = ':';

// The purge lists the folder at most this often (and always for a new day's file): a busy
// log would otherwise spend most of each line listing a folder that rarely changes.
constexpr std::chrono::seconds IntervaloLimpeza{1};

std::string systemErrorText(int code)
{
    return std::strerror(code);
}

std::string hex(unsigned value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

std::string perdidas(uint64_t n)
{
    return n == 1 ? "1 mensagem não foi gravada no log" : std::to_string(n) + " mensagens não foram gravadas no log";
}

class TDirHandle {
public:
    explicit TDirHandle(DIR* dir) : Fdir(dir) {}
    ~TDirHandle()
    {
        if (Fdir)
            ::closedir(Fdir);
    }
    TDirHandle(const TDirHandle&) = delete;
    TDirHandle& operator=(const TDirHandle&) = delete;
    DIR* get() const { return Fdir; }

private:
    DIR* Fdir;
};

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// base + "*" + ext, "*" being any run of characters, letter case ignored (ASCII letters).
bool matchesPattern(std::string_view name, std::string_view base, std::string_view ext)
{
    return name.size() >= base.size() + ext.size() && equalsIgnoringCase(name.substr(0, base.size()), base) &&
           equalsIgnoringCase(name.substr(name.size() - ext.size()), ext);
}

std::tm localTime(std::time_t t)
{
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

// Days are compared as yyyymmdd so that only the calendar date of the local time counts.
long localDateKey(std::time_t t)
{
    std::tm local = localTime(t);
    return (local.tm_year + 1900L) * 10000L + (local.tm_mon + 1L) * 100L + local.tm_mday;
}

std::string formatTimestamp(const std::tm& t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d%c%02d%c%04d %02d%c%02d%c%02d", t.tm_mday, DateSeparator, t.tm_mon + 1,
                  DateSeparator, t.tm_year + 1900, t.tm_hour, TimeSeparator, t.tm_min, TimeSeparator, t.tm_sec);
    return buf;
}

int openForAppend(const std::string& fileName)
{
    int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    if (errno != ENOENT)
        throw std::runtime_error("Cannot open file \"" + fileName + "\". " + systemErrorText(errno));
    fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("Cannot create file \"" + fileName + "\". " + systemErrorText(errno));
    return fd;
}

} // namespace

TLogFile::TLogFile(const std::string& aFileName, std::shared_ptr<ILog> aLog, bool incluirDataHora)
    : FIncluirDataHora(incluirDataHora)
{
    auto slash = aFileName.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    FPath = aFileName.substr(0, nameStart);
    std::string name = aFileName.substr(nameStart);
    auto dot = name.rfind('.');
    if (dot == std::string::npos) {
        FFileName = name;
    } else {
        FFileName = name.substr(0, dot);
        Fextensao = name.substr(dot);
    }

    if (FPath.empty())
        throw std::runtime_error("Unable to create directory");
    // A folder that cannot be made is reported by the first line, which cannot list it.
    std::error_code ignored;
    std::filesystem::create_directories(FPath, ignored);

    FLog = aLog ? std::move(aLog) : std::make_shared<TLogNull>();
}

TLogFile::TLogFile(const std::string& aFileName, bool incluirDataHora)
    : TLogFile(aFileName, std::make_shared<TLogNull>(), incluirDataHora)
{
}

TLogFile::TLogFile(const std::string& aFileName) : TLogFile(aFileName, true) {}

TLogFile::~TLogFile()
{
    platform::TMutexLock lock(FCS);
}

void TLogFile::info(const std::string& msg)
{
    try {
        escrever({"(Info): " + umaLinha(msg)});
    } catch (...) {
        // Out of memory while building the line: it is lost, the caller goes on.
    }
}

void TLogFile::error(const std::string& msg)
{
    try {
        escrever({"(Erro): " + umaLinha(msg)});
    } catch (...) {
        // Out of memory while building the line: it is lost, the caller goes on.
    }
}

void TLogFile::infos(const std::vector<std::string>& msgs)
{
    if (msgs.empty())
        return;
    try {
        std::vector<std::string> texts;
        texts.reserve(msgs.size());
        for (const std::string& msg : msgs)
            texts.push_back("(Info): " + umaLinha(msg));
        escrever(texts);
    } catch (...) {
        // Out of memory while building the lines: they are lost, the caller goes on.
    }
}

TLogFile::TClock::time_point TLogFile::agora() const
{
    return TClock::now();
}

void TLogFile::avisar(const std::string& aviso) noexcept
{
    // No openlog: the system log names the program, which is what an administrator looks for.
    ::syslog(LOG_ERR | LOG_DAEMON, "%s", aviso.c_str());
    std::fprintf(stderr, "%s\n", aviso.c_str());
    std::fflush(stderr);
}

std::string TLogFile::nomeArquivo(const std::tm& local) const
{
    std::string suffix;
    if (FIncluirDataHora) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "_%04d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        suffix = buf;
    }
    return FPath + FFileName + suffix + Fextensao;
}

std::string TLogFile::umaLinha(const std::string& msg)
{
    const auto byte = [&](size_t i) { return i < msg.size() ? static_cast<unsigned char>(msg[i]) : 0u; };
    // How many bytes from i form one character that is written as an escape; 0 for none.
    const auto escapado = [&](size_t i) -> size_t {
        const unsigned c = byte(i);
        if (i >= msg.size())
            return 0;
        if (c < 0x20 || c == 0x7F)
            return 1;
        if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F)
            return 2;
        if (c == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
            return 3;
        return 0;
    };

    std::string linha;
    linha.reserve(msg.size());
    for (size_t i = 0; i < msg.size(); ++i) {
        const unsigned c = byte(i);
        if (c == '\\') {
            const bool antesDeEscape = escapado(i + 1) > 0 || std::strchr("\\nrtxu", msg[i + 1]) != nullptr;
            linha += antesDeEscape && i + 1 < msg.size() ? "\\\\" : "\\";
            continue;
        }
        switch (escapado(i)) {
        case 0: linha += static_cast<char>(c); break;
        case 1: linha += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\x" + hex(c, 2); break;
        case 2:
            linha += "\\u" + hex(byte(i + 1), 4);
            i += 1;
            break;
        default:
            linha += "\\u" + hex(0x2000 + byte(i + 2) - 0x80, 4);
            i += 2;
            break;
        }
    }
    return linha;
}

void TLogFile::escrever(const std::vector<std::string>& texts) noexcept
{
    platform::TMutexLock lock(FCS);
    try {
        const TClock::time_point momento = agora();
        // One reading of the clock dates both the file and the line, so a line written at
        // midnight never lands in one day's file with the next day's timestamp.
        const std::tm now = localTime(TClock::to_time_t(momento));
        const std::string fileName = nomeArquivo(now);
        const bool limpar = !FUltimaLimpeza || fileName != FArquivoUltimaLimpeza || momento < *FUltimaLimpeza ||
                            momento - *FUltimaLimpeza >= IntervaloLimpeza;
        const auto perder = [&](const std::string& motivo, size_t quantas) REQUIRES(FCS) {
            const uint64_t antes = FPerdidas;
            FPerdidas += quantas;
            if (antes == 0) {
                FMotivoPerda = motivo;
                avisar("Falha ao gravar o log \"" + fileName + "\": " + motivo +
                       " (as próximas falhas serão apenas contadas)");
            }
        };
        // Writes lines in one write; false, with the reason, when it failed.
        const auto tentar = [&](const std::vector<std::string>& linhas, std::string& motivo) REQUIRES(FCS) {
            try {
                gravarLinhas(fileName, now, linhas);
                return true;
            } catch (const std::exception& e) {
                motivo = e.what();
            } catch (...) {
                motivo = "unknown error";
            }
            return false;
        };
        const auto gravadas = [&]() REQUIRES(FCS) {
            if (FPerdidas > 0) {
                avisar("Log \"" + fileName + "\" gravado novamente; " + perdidas(FPerdidas));
                FPerdidas = 0;
            }
        };
        try {
            if (limpar) {
                apagarLogAntigos(fileName);
                FUltimaLimpeza = momento;
                FArquivoUltimaLimpeza = fileName;
            }
        } catch (const std::exception& e) {
            perder(e.what(), texts.size());
            return;
        } catch (...) {
            perder("unknown error", texts.size());
            return;
        }
        std::string motivo;
        if (tentar(texts, motivo))
            return gravadas();
        if (texts.size() == 1)
            return perder(motivo, 1);
        // Several lines that did not go in one write (a disk almost full) go one at a time, as far
        // as they go, as lines written one by one would.
        for (const std::string& text : texts) {
            if (tentar({text}, motivo))
                gravadas();
            else
                perder(motivo, 1);
        }
    } catch (...) {
        // Out of memory while building a line or a notice: the line is lost, the caller goes on.
    }
}

void TLogFile::gravarLinhas(const std::string& fileName, const std::tm& now, const std::vector<std::string>& texts)
{
    const std::string carimbo = formatTimestamp(now) + " ";
    std::string linhas;
    if (FPerdidas > 0) {
        const std::string aviso = "(Erro): " + umaLinha(perdidas(FPerdidas) + ": " + FMotivoPerda);
        FLog->info(aviso);
        linhas = carimbo + aviso + "\r\n";
    }
    for (const std::string& text : texts) {
        FLog->info(text);
        linhas += carimbo + text + "\r\n";
    }

    TFileHandle file(openForAppend(fileName));
    // A line cut short (a full disk) is taken back, so the next line still starts on a line
    // of its own.
    struct stat antes {};
    const bool tamanhoConhecido = ::fstat(file.get(), &antes) == 0;
    if (!file.writeAll(linhas)) {
        const int erro = errno;
        if (tamanhoConhecido) {
            const int desfeito = ::ftruncate(file.get(), antes.st_size);
            (void)desfeito; // the line is lost either way; the next one may still run into it
        }
        throw std::runtime_error("Stream write error: " + systemErrorText(erro));
    }
    if (::close(file.release()) != 0)
        throw std::runtime_error("Stream write error: " + systemErrorText(errno));
}

void TLogFile::apagarLogAntigos(const std::string& arquivoDoDia)
{
    TDirHandle dir(::opendir(FPath.c_str()));
    if (!dir.get()) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw std::runtime_error("The specified path was not found");
        throw std::runtime_error(systemErrorText(errno));
    }

    struct TFound {
        std::string name;
        long date;
    };
    std::vector<TFound> found;
    // The day's file counts among the five whether or not its first line has created it yet, and it
    // is never the one to go: five files remain once the line is written, not six.
    const std::string doDia = arquivoDoDia.substr(FPath.size());
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (!matchesPattern(name, FFileName, Fextensao) || name == doDia)
            continue;
        struct stat st {};
        std::string fullName = FPath + name;
        if (::stat(fullName.c_str(), &st) != 0) {
            int code = errno;
            // A dangling link is no log file; only a file that vanished since the listing fails.
            if (code == ENOENT && ::lstat(fullName.c_str(), &st) == 0)
                continue;
            if (code == ENOENT)
                throw std::runtime_error("The specified file was not found");
            throw std::runtime_error(systemErrorText(code));
        }
        if (S_ISREG(st.st_mode))
            found.push_back({std::move(name), localDateKey(st.st_mtime)});
    }

    constexpr size_t KeptFiles = 5;
    constexpr size_t KeptBesideTheDays = KeptFiles - 1;
    if (found.size() <= KeptBesideTheDays)
        return;
    std::stable_sort(found.begin(), found.end(), [](const TFound& a, const TFound& b) { return a.date > b.date; });
    // Nothing holds a file against deletion here; a file that cannot be removed stays for the
    // next line's purge.
    for (size_t i = KeptBesideTheDays; i < found.size(); ++i)
        ::unlink((FPath + found[i].name).c_str());
}

} // namespace kovra
