#include "TServiceDispatcher.h"

#include "platform/thread/TMutexLock.h"

#include "TService.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace kovra::platform {

namespace {

constexpr int WakeSignal = SIGUSR2;

struct TSignalMapping {
    int signal;
    uint32_t code;
};

constexpr TSignalMapping Mappings[] = {
    {SIGTERM, ControlStop},  {SIGINT, ControlStop},      {SIGQUIT, ControlStop},        {SIGPWR, ControlShutdown},
    {SIGTSTP, ControlPause}, {SIGCONT, ControlContinue}, {SIGUSR1, ControlInterrogate}, {SIGHUP, ControlParamChange},
};

// Asynchronous signals that would end the process by default and carry no control of their own.
constexpr int Noted[] = {SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT, SIGXCPU, SIGXFSZ, WakeSignal};

// The signals of a fault, and the line each writes; filled before any handler is installed.
constexpr int Fatal[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
std::string FatalLines[NSIG];
struct sigaction PreviousActions[NSIG];

void reportFatal(int signal, siginfo_t* info, void*)
{
    // Only async-signal-safe calls here: the line was written beforehand.
    const int savedErrno = errno;
    const std::string& line = FatalLines[signal];
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
    // The previous disposition takes over. A faulting instruction faults again when the handler
    // returns; any other (kill, abort, a trap) is sent again.
    ::sigaction(signal, &PreviousActions[signal], nullptr);
    const bool instruction = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
    if (!instruction || info == nullptr || info->si_code <= 0)
        ::raise(signal);
    errno = savedErrno;
}

} // namespace

std::string TServiceDispatcher::SignalName(int signal)
{
    if (signal >= SIGRTMIN && signal <= SIGRTMAX)
        return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    if (const char* abbreviation = ::sigabbrev_np(signal))
        return std::string("SIG") + abbreviation;
    return "signal " + std::to_string(signal);
}

TServiceDispatcher::TServiceDispatcher(TService& service) : FService(service) {}

TServiceDispatcher::~TServiceDispatcher()
{
    Stop();
}

sigset_t TServiceDispatcher::ControlSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const auto& m : Mappings)
        sigaddset(&set, m.signal);
    for (int signal : Noted)
        sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
    return set;
}

void TServiceDispatcher::BlockControlSignals()
{
    sigset_t set = ControlSignals();
    if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0)
        throw std::runtime_error(std::strerror(rc));
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&set, signal) == 1)
            ::signal(signal, SIG_DFL);
    ::signal(SIGPIPE, SIG_IGN);
}

void TServiceDispatcher::ReportFatalSignals(const std::string& name)
{
    for (int signal : Fatal) {
        FatalLines[signal] = name + ": terminated by signal " + SignalName(signal) + " (" + ::strsignal(signal) + ")\n";
        struct sigaction action {};
        action.sa_sigaction = reportFatal;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &PreviousActions[signal]);
    }
}

void TServiceDispatcher::Stop()
{
    {
        TMutexLock lock(FMutex);
        FStopRequested = true;
        // A blocked signal stays pending, so the wake is not lost if the thread is just about
        // to enter sigwaitinfo.
        if (FWaiting)
            pthread_kill(FSelf, WakeSignal);
    }
    TerminateAndWait();
}

void TServiceDispatcher::Execute()
{
    {
        TMutexLock lock(FMutex);
        if (FStopRequested)
            return;
        FSelf = pthread_self();
        FWaiting = true;
    }
    const TServiceController controller = FService.GetServiceController();
    const sigset_t set = ControlSignals();
    for (;;) {
        siginfo_t info;
        int signal = sigwaitinfo(&set, &info);
        if (signal < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            TMutexLock lock(FMutex);
            FWaiting = false;
            throw std::runtime_error(std::strerror(code));
        }
        {
            TMutexLock lock(FMutex);
            if (FStopRequested) {
                FWaiting = false;
                return;
            }
        }
        uint32_t code = ControlSignal + static_cast<uint32_t>(signal);
        for (const auto& m : Mappings)
            if (m.signal == signal)
                code = m.code;
        controller(code);
    }
}

} // namespace kovra::platform
