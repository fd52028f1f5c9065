#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace kovra {

// The system's logging interface, shared by every thread as std::shared_ptr<ILog>.
// Text is UTF-8. Both operations may be called from any thread; a failure is raised to the caller
// as std::runtime_error and the log stays usable for the next message.
class ILog {
public:
    virtual ~ILog() = default;
    virtual void info(const std::string& msg) = 0;
    virtual void error(const std::string& msg) = 0;
};

// Discards everything.
class TLogNull final : public ILog {
public:
    void info(const std::string&) override {}
    void error(const std::string&) override {}
};

// Appends each message as one timestamped line, "dd/mm/yyyy hh:nn:ss (Info): msg" + CR LF, to a
// text file of its own; with the daily suffix on, the file changes every day
// (KovraLogTransfer.log -> KovraLogTransfer_2024_03_05.log). Before every line it deletes all but
// the five newest files of its name in the folder (by calendar date of their last write).
//
// Threads: any. One lock per object keeps every line, with its purge and the inner log call,
// whole and in lock order. The file is opened and closed for every line; nothing is buffered.
//
// Failures of a line (folder gone, file cannot be created or opened, short write, inner log
// failing) are raised to the caller of info/error with the message the operator sees; the lock
// is released and the next line is tried afresh.
class TLogFile : public ILog {
public:
    using TClock = std::chrono::system_clock;

    // aFileName: "<folder>/<base><.ext>"; the folder part ends at the last "/". The folder is
    // created with its parents; a failure there is not reported here (the first line fails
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

    void info(const std::string& msg) override;
    void error(const std::string& msg) override;

protected:
    // The moment that dates a line (file suffix and timestamp). Tests override it to cross
    // midnight; it is called once per line, under the lock.
    virtual TClock::time_point agora() const;

private:
    void escrever(const std::string& text);
    void apagarLogAntigos();
    std::string nomeArquivo(const std::tm& local) const;

    // Constant after construction.
    std::string FFileName; // base name, no folder, no extension
    std::string FPath;     // folder with its trailing "/"
    std::string Fextensao; // ".log", or empty
    std::shared_ptr<ILog> FLog;
    std::mutex FCS; // serializes whole lines
    bool FIncluirDataHora;
};

} // namespace kovra
