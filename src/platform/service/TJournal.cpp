/*
 * Decides whether stderr is the journal by comparing its device and inode with JOURNAL_STREAM, and
 * sends entries to the journal as NAME=value fields. The two methods are independent: Send does
 * not check the stream itself.
 */
#include "TJournal.h"

#include <cstdlib>

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace kovra::platform {

bool TJournal::IsStandardError()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    char* end = nullptr;
    const unsigned long long device = std::strtoull(stream, &end, 10);
    // "8:12345" yields device 8 and inode 12345; a missing number, another separator or trailing
    // text counts as no match.
    if (end == stream || *end != ':')
        return false;
    const char* inodeText = end + 1;
    const unsigned long long inode = std::strtoull(inodeText, &end, 10);
    if (end == inodeText || *end != '\0')
        return false;
    struct stat st {};
    return ::fstat(STDERR_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

bool TJournal::Send(int priority, const std::string& identifier, const std::string& message,
                    const std::vector<std::pair<std::string, std::string>>& fields) noexcept
{
    // Building the strings may throw, which would end the process in a noexcept function.
    try {
        std::vector<std::string> entries = {"MESSAGE=" + message, "PRIORITY=" + std::to_string(priority),
                                            "SYSLOG_IDENTIFIER=" + identifier};
        for (const auto& [name, value] : fields)
            entries.push_back(name + "=" + value);
        // The vectors point into entries, so they are filled only after its last push_back, which
        // could move the strings.
        std::vector<iovec> vectors;
        for (auto& entry : entries)
            vectors.push_back({entry.data(), entry.size()});
        return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size())) >= 0;
    } catch (...) {
        return false;
    }
}

} // namespace kovra::platform
