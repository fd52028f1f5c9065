#pragma once

#include "platform/file/TFileHandle.h"
#include "platform/thread/TThread.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kovra::platform {

// Where a running service and a status command of the same program file meet: a Unix socket,
// one per program file (named after a hash of the program's real path, so two installations
// never answer for each other), in the service's runtime folder (TRuntimeFolder), which only
// root and the service's user can enter. The service answers every connection with one report
// and closes it; a service that died leaves at most a socket nobody listens on, which reads as
// "not running", never as a stale report. A query believes only a socket, in a folder, made by
// root or the service's user and answered by a process of theirs.
//
// Threads: the channel's own thread accepts and answers; Report runs there. Constructed and
// destroyed by one owner thread.
class TStatusChannel final : public TThread {
public:
    using TReport = std::function<std::string()>;

    // Binds the socket for the program executable in folder (TRuntimeFolder::ForService) and
    // starts answering. A socket left by a dead instance is replaced. Throws std::runtime_error
    // with the reason when another instance answers there or the socket cannot be made.
    TStatusChannel(const std::string& folder, const std::string& executable, TReport report);
    // Stops answering and removes the socket. Never throws.
    ~TStatusChannel() override;

    const std::string& Path() const { return FPath; }

    enum class TQueryResult { Answered, NotRunning, Unreadable };
    struct TQuery {
        TQueryResult result;
        std::string text; // the report, or why it could not be read
    };
    // Asks the instance running from executable for its report, in the folders of
    // TRuntimeFolder::ForQuery, waiting at most timeout. A socket, its folder or the process
    // answering that belong to neither root, this user nor serviceUser give Unreadable with the
    // reason: their answer is not read.
    static TQuery Query(const std::string& serviceName, const std::string& serviceUser, const std::string& executable,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The socket's file name for a program file.
    static std::string SocketName(const std::string& executable);

protected:
    void Execute() override;

private:
    void answer(int client);

    const TReport FReport;
    const std::string FPath;
    const TFileHandle FListener;
};

} // namespace kovra::platform
