#pragma once

#include "platform/thread/TThread.h"

#include <atomic>

namespace kovra::platform {

class TService;

// The thread on which a service runs: reports csRunning, calls the run procedure (or, without
// one, handles control codes until stopped), makes one last non-waiting pass, and reports
// csStopped when it ends, also after a failure.
//
// A run procedure that raises is written to the system log and standard error as
// "Service failed on execute: <message>", and Failed() turns true.
//
// Threads: created, started and waited for by the owner (the application). While it exists the
// service knows it as its ServiceThread; create at most one per service at a time.
class TServiceThread final : public TThread {
public:
    explicit TServiceThread(TService& service);
    ~TServiceThread() override;

    // True when the run ended in an error. Valid after WaitFor.
    bool Failed() const { return FFailed.load(); }

protected:
    void Execute() override;

private:
    void run();

    TService& FService;
    std::atomic<bool> FFailed{false};
};

} // namespace kovra::platform
