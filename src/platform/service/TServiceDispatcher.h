#pragma once

#include "platform/thread/TMutex.h"
#include "platform/thread/TThread.h"

#include <mutex>

#include <pthread.h>
#include <signal.h>

namespace kovra::platform {

class TService;

// The only thread of the process that takes the control signals. It waits for them with
// sigwaitinfo and hands each, as a control code, to the service's control handler:
//   SIGTERM, SIGINT -> stop      SIGPWR  -> shutdown     SIGTSTP -> pause
//   SIGCONT         -> continue  SIGUSR1 -> interrogate  SIGHUP  -> a code without effect
// SIGUSR2 is its own: Stop() uses it to wake the wait.
//
// BlockControlSignals must run on the main thread before any other thread exists, so every
// thread inherits the blocked mask and no handler ever runs.
//
// Threads: created, started and stopped by the application on the main thread.
class TServiceDispatcher final : public TThread {
public:
    explicit TServiceDispatcher(TService& service);
    ~TServiceDispatcher() override;

    // Blocks the control signals in the calling thread and restores their default disposition,
    // so that a signal ignored by our parent still reaches the wait. Throws std::runtime_error.
    static void BlockControlSignals();
    static sigset_t ControlSignals();

    // Ends the wait and the thread, and waits for it. Safe before Start and when called twice.
    void Stop();

protected:
    void Execute() override;

private:
    TService& FService;
    TMutex FMutex;
    bool FStopRequested GUARDED_BY(FMutex) = false;
    bool FWaiting GUARDED_BY(FMutex) = false;
    pthread_t FSelf GUARDED_BY(FMutex){};
};

} // namespace kovra::platform
