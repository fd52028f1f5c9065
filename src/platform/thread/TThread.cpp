/*
 * Runs Execute on a std::thread that can be started once, asked to stop by a flag and waited for
 * through a condition variable. Start launches run, which calls Execute and then, under FMutex,
 * stores any exception and sets FFinished; both WaitFor overloads sleep until that flag is set.
 */
#include "TThread.h"

#include "platform/thread/TMutexLock.h"

#include <stdexcept>

namespace kovra::platform {

TThread::TThread() = default;

TThread::~TThread()
{
    // FFinished is set while run is still returning, so the join is needed as well; destroying a
    // joinable std::thread would end the process.
    TerminateAndWait();
    if (FThread.joinable())
        FThread.join();
}

void TThread::Start()
{
    bool expected = false;
    if (!FStarted.compare_exchange_strong(expected, true))
        throw std::logic_error("Thread already started");
    // Held while the thread is created, so that a new thread asking for its ThreadID, or finishing
    // at once, waits until FThreadID is stored.
    TMutexLock lock(FMutex);
    FThread = std::thread(&TThread::run, this);
    FThreadID = FThread.get_id();
}

void TThread::Terminate() noexcept
{
    FTerminated.store(true, std::memory_order_release);
    TerminatedSet();
}

void TThread::WaitFor()
{
    if (!Started())
        return;
    TMutexLock lock(FMutex);
    while (!FFinished)
        FFinishedChanged.wait(lock);
}

bool TThread::WaitFor(std::chrono::steady_clock::time_point ate)
{
    if (!Started())
        return true;
    TMutexLock lock(FMutex);
    return FFinishedChanged.wait_until(lock, ate, [this]() REQUIRES(FMutex) { return FFinished; });
}

void TThread::TerminateAndWait()
{
    Terminate();
    WaitFor();
}

bool TThread::Finished() const
{
    TMutexLock lock(FMutex);
    return FFinished;
}

std::thread::id TThread::ThreadID() const
{
    TMutexLock lock(FMutex);
    return FThreadID;
}

std::exception_ptr TThread::FatalException() const
{
    TMutexLock lock(FMutex);
    return FFatalException;
}

std::string TThread::FatalMessage() const
{
    auto error = FatalException();
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void TThread::run() noexcept
{
    std::exception_ptr error;
    try {
        Execute();
    } catch (...) {
        error = std::current_exception();
    }
    TMutexLock lock(FMutex);
    FFatalException = error;
    FFinished = true;
    FFinishedChanged.notify_all();
}

} // namespace kovra::platform
