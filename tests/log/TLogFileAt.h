#pragma once

#include "log/untLog.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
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

inline std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits on CR LF; a text that does not end in CR LF yields its tail as the last element.
inline std::vector<std::string> crlfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

} // namespace kovra::test
