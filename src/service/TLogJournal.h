#pragma once

#include "log/untLog.h"

#include <memory>
#include <string>

namespace kovra {

// The service's log as systemd's journal sees it: every line goes to the log it wraps (the daily
// file, which stays the witness, unchanged) and then to the journal, written as the file writes it
// (one line, TLogFile::umaLinha), with its priority (err for
// error, info for info) and, for a worker's line ("[Matriz] ..."), the field KOVRA_BANCO=Matriz:
// `journalctl -u KovraLogTransferService -p err` lists the errors, `journalctl KOVRA_BANCO=Matriz`
// one database's lines.
//
// Threads: any, as the wrapped log. A line the journal does not take is lost to the journal only.
class TLogJournal final : public ILog {
public:
    TLogJournal(std::shared_ptr<ILog> aLog, std::string aIdentificador);

    // aLog wrapped when standard error is the journal's stream (systemd started the service);
    // aLog itself otherwise, so that outside systemd nothing more is sent or printed.
    static std::shared_ptr<ILog> paraOJournal(std::shared_ptr<ILog> aLog, const std::string& aIdentificador);

    void info(const std::string& msg) override;
    void error(const std::string& msg) override;

    // "Matriz" for "[Matriz] Processado"; empty for a line of no database.
    static std::string banco(const std::string& msg);

private:
    void enviar(int prioridade, const std::string& msg) noexcept;

    const std::shared_ptr<ILog> FLog;
    const std::string FIdentificador;
};

} // namespace kovra
