#include "TAvisoStatus.h"

#include "platform/thread/TMutexLock.h"

namespace kovra {

TAvisoStatus::TAvisoStatus(platform::TService& aServico, TResumo aResumo, std::chrono::milliseconds aIntervalo)
    : FServico(aServico), FResumo(std::move(aResumo)), FIntervalo(aIntervalo)
{
}

TAvisoStatus::~TAvisoStatus()
{
    parar();
}

void TAvisoStatus::parar()
{
    Terminate();
    FMudanca.notify_all();
    WaitFor();
}

void TAvisoStatus::avisar() noexcept
{
    {
        platform::TMutexLock lock(FLock);
        FMudou = true;
    }
    FMudanca.notify_all();
}

void TAvisoStatus::Execute()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point ultimoEnvio = Clock::now() - FIntervalo;
    unsigned relatosVistos = FServico.StatusReports() - 1; // the framework's last report is newer
    while (!Terminated()) {
        bool mudou;
        {
            // Woken early by a change or a stop; the timeout notices the framework's own reports
            // and lets a held-back change go out once the interval has passed.
            platform::TMutexLock lock(FLock);
            FMudanca.wait_for(lock, std::chrono::milliseconds(100));
            mudou = FMudou;
        }
        const auto agora = Clock::now();
        if (Terminated() || (!mudou && FServico.StatusReports() == relatosVistos) || agora - ultimoEnvio < FIntervalo ||
            FServico.Status() != platform::TCurrentStatus::csRunning)
            continue;
        {
            platform::TMutexLock lock(FLock);
            FMudou = false;
        }
        relatosVistos = FServico.StatusReports();
        if (FServico.ReportRunningText(FResumo())) {
            ultimoEnvio = agora;
        } else {
            // Paused or stopping meanwhile: shown again once running.
            platform::TMutexLock lock(FLock);
            FMudou = true;
        }
    }
}

} // namespace kovra
