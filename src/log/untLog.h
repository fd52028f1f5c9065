#pragma once

#include "platform/thread/TMutex.h"
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kovra {

// The system's logging interface, shared by every thread as std::shared_ptr<ILog>.
// Text is UTF-8. Both operations may be called from any thread.
class ILog {
public:
    virtual ~ILog() = default;
    virtual void info(const std::string& msg) = 0;
    virtual void error(const std::string& msg) = 0;
    // Several info messages at once, in order, as consecutive lines where the log can keep them
    // together; by default one info call each.
    virtual void infos(const std::vector<std::string>& msgs)
    {
        for (const std::string& msg : msgs)
            info(msg);
    }
};

// Discards everything.
class TLogNull final : public ILog {
public:
    void info(const std::string&) override {}
    void error(const std::string&) override {}
};

// Appends each message as one timestamped line, "dd/mm/yyyy hh:nn:ss (Info): msg" + CR LF, to a
// text file of its own; with the daily suffix on, the file changes every day
// (KovraLogTransfer.log -> KovraLogTransfer_2024_03_05.log). It keeps five files of its name in
// the folder: the day's file and the four newest others (by calendar date of their last write).
// The folder is listed and the older files deleted before the first line, before the first line
// of each new file (which counts among the five before it exists), and otherwise at most once a
// second, so a busy log does not pay a listing per line.
//
// Each message is one line: control characters inside it are written as escapes (see
// umaLinha), so every line of the file begins with its own timestamp.
//
// The log is a witness, never a gate: info and error do not throw. A line that cannot be
// written (folder gone, disk full, file cannot be created or opened, inner log failing) is lost;
// the first loss of a streak is reported through avisar with the file and the reason, later ones
// are only counted. The first line written after a streak is preceded by an error line saying
// how many messages were lost.
//
// Threads: any. One lock per object keeps every line, with its purge and the inner log call,
// whole and in lock order. The file is opened and closed for every line; nothing is buffered.
class TLogFile : public ILog {
public:
    using TClock = std::chrono::system_clock;

    // aFileName: "<folder>/<base><.ext>"; the folder part ends at the last "/". The folder is
    // created with its parents; a failure there is not reported here (the first line is lost
    // instead). A name without folder throws std::runtime_error("Unable to create directory").
    // aLog receives each tagged message (without timestamp) before the file is written.
    TLogFile(const std::string& aFileName, std::shared_ptr<ILog> aLog, bool incluirDataHora);
    // As above with a TLogNull as the inner log.
    TLogFile(const std::string& aFileName, bool incluirDataHora);
    // As above with the daily suffix on.
    explicit TLogFile(const std::string& aFileName);
    // Waits for a line in progress on another thread.
    ~TLogFile() override;

    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Never throw; see the class comment for what a failure does.
    void info(const std::string& msg) override;
    void error(const std::string& msg) override;
    // The messages as consecutive lines of one write, dated by one reading of the clock.
    void infos(const std::vector<std::string>& msgs) override;

    // msg as one line of the file: CR, LF and TAB become \r, \n and \t; the other C0 controls
    // and DEL become \xHH; the C1 controls and the Unicode line and paragraph separators become
    // \uHHHH. A backslash that would read as the start of one of these (one followed by \, n, r,
    // t, x or u) is doubled, so the line reads back to exactly the message; any other backslash,
    // as in a Windows path, stays as it is.
    static std::string umaLinha(const std::string& msg);

protected:
    // The moment that dates a line (file suffix and timestamp) and paces the purge. Tests
    // override it to cross midnight; it is called once per line, under the lock.
    virtual TClock::time_point agora() const;
    // Reports a failure or recovery of the log itself where an administrator sees it without
    // the log: standard error and the system log. Called under the lock; must not throw.
    virtual void avisar(const std::string& aviso) noexcept;

private:
    // Writes tagged texts as lines of one write.
    void escrever(const std::vector<std::string>& texts) noexcept;
    void gravarLinhas(const std::string& fileName, const std::tm& now, const std::vector<std::string>& texts)
        REQUIRES(FCS);
    void apagarLogAntigos(const std::string& arquivoDoDia);
    std::string nomeArquivo(const std::tm& local) const;

    // Constant after construction.
    std::string FFileName; // base name, no folder, no extension
    std::string FPath;     // folder with its trailing "/"
    std::string Fextensao; // ".log", or empty
    std::shared_ptr<ILog> FLog;
    bool FIncluirDataHora;

    platform::TMutex FCS;                                             // serializes whole lines and guards what follows
    std::optional<TClock::time_point> FUltimaLimpeza GUARDED_BY(FCS); // last successful purge
    std::string FArquivoUltimaLimpeza GUARDED_BY(FCS);                // the day's file then
    uint64_t FPerdidas GUARDED_BY(FCS) = 0;                           // lines lost in this streak
    std::string FMotivoPerda GUARDED_BY(FCS);                         // why the streak began
};

} // namespace kovra
