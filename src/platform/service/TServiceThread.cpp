#include "TServiceThread.h"

#include "TService.h"
#include "platform/thread/TThreadMessages.h"

namespace kovra::platform {

TServiceThread::TServiceThread(TService& service) : FService(service)
{
    FService.FServiceThread.store(this);
}

TServiceThread::~TServiceThread()
{
    Terminate();
    // Wakes a thread waiting for requests (paused, or serving without a run procedure), which
    // then sees the stop flag.
    if (Started() && !Finished())
        TThreadMessages::Post(ThreadID(), {});
    WaitFor();
    FService.FServiceThread.store(nullptr);
}

void TServiceThread::Execute()
{
    try {
        run();
    } catch (const std::exception& e) {
        FFailed = true;
        FService.LogError(std::string("Service failed on execute: ") + e.what());
    } catch (...) {
        FFailed = true;
        FService.LogError("Service failed on execute: Unknown error");
    }
    // Thread ids are reused; the next thread with ours must not find our leftovers.
    TThreadMessages::Forget();
    FService.ReportStatus(TCurrentStatus::csStopped);
}

void TServiceThread::run()
{
    FService.ReportStatus(TCurrentStatus::csRunning);
    if (FService.OnExecute)
        FService.OnExecute(FService);
    else
        FService.ProcessRequests(true);
    FService.ProcessRequests(false);
}

} // namespace kovra::platform
