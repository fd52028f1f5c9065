#include "untLog.h"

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
#include <unistd.h>

namespace kovra {

namespace {

using platform::TFileHandle;

// The timestamp separators are "/" and ":" here; the process locale of a POSIX system has no
// notion of date or time separators of its own.
constexpr char kDateSeparator = '/';
constexpr char kTimeSeparator = ':';

std::string systemErrorText(int code)
{
    return std::strerror(code);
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
    std::snprintf(buf, sizeof buf, "%02d%c%02d%c%04d %02d%c%02d%c%02d", t.tm_mday, kDateSeparator, t.tm_mon + 1,
                  kDateSeparator, t.tm_year + 1900, t.tm_hour, kTimeSeparator, t.tm_min, kTimeSeparator, t.tm_sec);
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
    std::lock_guard lock(FCS);
}

void TLogFile::info(const std::string& msg)
{
    escrever("(Info): " + msg);
}

void TLogFile::error(const std::string& msg)
{
    escrever("(Erro): " + msg);
}

TLogFile::TClock::time_point TLogFile::agora() const
{
    return TClock::now();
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

void TLogFile::escrever(const std::string& text)
{
    std::lock_guard lock(FCS);
    apagarLogAntigos();

    // One reading of the clock dates both the file and the line, so a line written at midnight
    // never lands in one day's file with the next day's timestamp.
    std::tm now = localTime(TClock::to_time_t(agora()));
    std::string fileName = nomeArquivo(now);

    FLog->info(text);

    TFileHandle file(openForAppend(fileName));
    if (!file.writeAll(formatTimestamp(now) + " " + text + "\r\n"))
        throw std::runtime_error("Stream write error");
    if (::close(file.release()) != 0)
        throw std::runtime_error("Stream write error");
}

void TLogFile::apagarLogAntigos()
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
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (!matchesPattern(name, FFileName, Fextensao))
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

    constexpr size_t kKept = 5;
    if (found.size() <= kKept)
        return;
    std::stable_sort(found.begin(), found.end(), [](const TFound& a, const TFound& b) { return a.date > b.date; });
    // Nothing holds a file against deletion here; a file that cannot be removed stays for the
    // next line's purge.
    for (size_t i = kKept; i < found.size(); ++i)
        ::unlink((FPath + found[i].name).c_str());
}

} // namespace kovra
