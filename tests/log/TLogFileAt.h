#pragma once

#include "log/untLog.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace kovra::test {

// A log file whose clock the test sets, so a test can cross midnight at will, and which keeps
// the notices it would give standard error and the system log.
class TLogFileAt final : public TLogFile {
public:
    TLogFileAt(const std::string& fileName, std::shared_ptr<ILog> inner, bool incluirDataHora)
        : TLogFile(fileName, std::move(inner), incluirDataHora)
    {
    }
    void setNow(int year, int month, int day, int hour, int minute, int second)
    {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        t.tm_isdst = -1;
        FNow = TClock::from_time_t(std::mktime(&t));
    }
    void advance(std::chrono::milliseconds by) { FNow = FNow.load() + by; }

    std::vector<std::string> avisos()
    {
        std::lock_guard lock(FAvisosLock);
        return FAvisos;
    }

protected:
    TClock::time_point agora() const override { return FNow.load(); }
    void avisar(const std::string& aviso) noexcept override
    {
        std::lock_guard lock(FAvisosLock);
        FAvisos.push_back(aviso);
    }

private:
    std::atomic<TClock::time_point> FNow{TClock::now()};
    std::mutex FAvisosLock;
    std::vector<std::string> FAvisos;
};

} // namespace kovra::test
