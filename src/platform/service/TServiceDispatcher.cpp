#include "TServiceDispatcher.h"

#include "platform/thread/TMutexLock.h"

#include "TService.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kovra::platform {

namespace {

constexpr int WakeSignal = SIGUSR2;

struct TSignalMapping {
    int signal;
    uint32_t code;
};

constexpr TSignalMapping Mappings[] = {
    {SIGTERM, ControlStop},     {SIGINT, ControlStop},         {SIGPWR, ControlShutdown}, {SIGTSTP, ControlPause},
    {SIGCONT, ControlContinue}, {SIGUSR1, ControlInterrogate}, {SIGHUP, ControlHangUp},
};

} // namespace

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
    sigaddset(&set, WakeSignal);
    return set;
}

void TServiceDispatcher::BlockControlSignals()
{
    sigset_t set = ControlSignals();
    if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0)
        throw std::runtime_error(std::strerror(rc));
    for (const auto& m : Mappings)
        ::signal(m.signal, SIG_DFL);
    ::signal(WakeSignal, SIG_DFL);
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
        for (const auto& m : Mappings)
            if (m.signal == signal)
                controller(m.code);
    }
}

} // namespace kovra::platform
