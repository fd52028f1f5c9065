#pragma once

#include "platform/thread/TMutex.h"
#include "platform/thread/TThread.h"

#include <mutex>
#include <string>

#include <pthread.h>
#include <signal.h>

namespace kovra::platform {

class TService;

// The only thread of the process that takes the control signals. It waits for them with
// sigwaitinfo and hands each, as a control code, to the service's control handler:
//   SIGTERM, SIGINT, SIGQUIT -> stop     SIGPWR  -> shutdown      SIGTSTP -> pause
//   SIGCONT                  -> continue SIGUSR1 -> interrogate   SIGHUP  -> parameter change
// Every other signal whose default action would end the process without a word, and that no
// fault raises (SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGUSR2 and the
// real-time signals), is taken as well and handed over as ControlSignal + its number, for the
// service to note and go on. SIGPIPE is ignored: a write to a closed pipe or socket fails with
// EPIPE instead. SIGUSR2 also serves Stop() to wake the wait.
//
// BlockControlSignals must run on the main thread before any other thread exists, so every
// thread inherits the blocked mask and no handler ever runs. ReportFatalSignals makes the signals
// of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) write one line on
// standard error before they end the process as they would have.
//
// Threads: created, started and stopped by the application on the main thread.
class TServiceDispatcher final : public TThread {
public:
    explicit TServiceDispatcher(TService& service);
    ~TServiceDispatcher() override;

    // Blocks the control signals in the calling thread and restores their default disposition,
    // so that a signal ignored by our parent still reaches the wait; ignores SIGPIPE. Throws
    // std::runtime_error.
    static void BlockControlSignals();
    static sigset_t ControlSignals();
    // Installs the handlers that name a fault's signal on standard error, "<name>: terminated
    // by signal SIGSEGV (Segmentation fault)", then let it take its course (a core, the status of
    // a killed process). Main thread, once, before any thread starts.
    static void ReportFatalSignals(const std::string& name);
    // "SIGALRM", "SIGRTMIN+3".
    static std::string SignalName(int signal);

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
