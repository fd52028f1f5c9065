#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kovra::platform {

// The systemd journal, for a process that systemd started with the journal as its standard error.
// systemd then sets JOURNAL_STREAM to the device and inode of that stream; the variable names
// stderr's own only while stderr still is the journal, so a redirection or a child process with
// other output never takes it for one.
//
// Stateless; any thread (libsystemd's sending is thread-safe).
class TJournal {
public:
    TJournal() = delete;

    // Whether standard error is the journal's stream (JOURNAL_STREAM matches it).
    static bool IsStandardError();

    // One entry: MESSAGE, PRIORITY (syslog's LOG_ERR, LOG_INFO...), SYSLOG_IDENTIFIER and the
    // fields given, in native form so that a message may hold any text. False when it could not
    // be sent; never throws.
    static bool Send(int priority, const std::string& identifier, const std::string& message,
                     const std::vector<std::pair<std::string, std::string>>& fields = {}) noexcept;
};

} // namespace kovra::platform
