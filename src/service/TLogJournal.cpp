#include "TLogJournal.h"

#include "platform/service/TJournal.h"

#include <syslog.h>

namespace kovra {

TLogJournal::TLogJournal(std::shared_ptr<ILog> aLog, std::string aIdentificador)
    : FLog(std::move(aLog)), FIdentificador(std::move(aIdentificador))
{
}

std::shared_ptr<ILog> TLogJournal::paraOJournal(std::shared_ptr<ILog> aLog, const std::string& aIdentificador)
{
    if (!platform::TJournal::IsStandardError())
        return aLog;
    return std::make_shared<TLogJournal>(std::move(aLog), aIdentificador);
}

std::string TLogJournal::banco(const std::string& msg)
{
    // The worker's prefix is "[" + description + "] ".
    if (msg.empty() || msg[0] != '[')
        return "";
    const auto fim = msg.find("] ");
    return fim == std::string::npos ? "" : msg.substr(1, fim - 1);
}

void TLogJournal::info(const std::string& msg)
{
    FLog->info(msg);
    enviar(LOG_INFO, msg);
}

void TLogJournal::error(const std::string& msg)
{
    FLog->error(msg);
    enviar(LOG_ERR, msg);
}

void TLogJournal::enviar(int prioridade, const std::string& msg) noexcept
{
    try {
        // The same line as the file's: one line, its control characters escaped.
        const std::string linha = TLogFile::umaLinha(msg);
        const std::string descricao = banco(msg);
        if (descricao.empty())
            platform::TJournal::Send(prioridade, FIdentificador, linha);
        else
            platform::TJournal::Send(prioridade, FIdentificador, linha, {{"KOVRA_BANCO", descricao}});
    } catch (...) {
        // The file has the line; the journal is a second copy.
    }
}

} // namespace kovra
