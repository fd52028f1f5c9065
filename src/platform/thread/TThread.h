#pragma once

#include "platform/thread/TMutex.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace kovra::platform {

// A thread object in the classic style: created suspended, started by its owner, asked to stop
// through the Terminated flag, waited for without a time limit, and destroyed by its owner.
//
// Threads: Start, Terminate, WaitFor and the destructor belong to the owner's thread; Execute runs
// on the new thread; Terminated may be read anywhere. The object is not freed when Execute ends.
//
// An exception that leaves Execute ends the thread quietly and is kept; FatalException and
// FatalMessage give it to the owner after WaitFor.
//
// Destruction of a running thread terminates it and waits first. A derived class whose Execute
// touches its own members must call TerminateAndWait() at the top of its own destructor, because
// by the time this base destructor runs the derived part is already gone.
class TThread {
public:
    TThread();
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Runs Execute on a new thread. Throws std::logic_error when called twice.
    void Start();
    // Sets Terminated, then calls TerminatedSet; Execute is expected to poll the flag or to be
    // woken by TerminatedSet. Never blocks for long.
    void Terminate() noexcept;
    bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
    // Blocks until Execute has returned; returns at once for a thread never started.
    void WaitFor();
    // Same, but gives up at ate; returns whether Execute has returned (true for a thread never
    // started).
    bool WaitFor(std::chrono::steady_clock::time_point ate);
    void TerminateAndWait();

    bool Started() const noexcept { return FStarted.load(std::memory_order_acquire); }
    bool Finished() const;
    std::thread::id ThreadID() const;

    // The error that ended Execute, or null. Valid once the thread has finished.
    std::exception_ptr FatalException() const;
    // Its message (what() of a std::exception, a fixed text otherwise); empty when none.
    std::string FatalMessage() const;

protected:
    virtual void Execute() = 0;
    // Called by Terminate, on the terminating thread, once Terminated is set: a thread that
    // sleeps on a condition of its own wakes here instead of polling the flag. Does nothing by
    // default. Not called for the base destructor's own Terminate.
    virtual void TerminatedSet() noexcept {}

private:
    void run() noexcept;

    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    mutable TMutex FMutex;
    std::condition_variable_any FFinishedChanged;
    bool FFinished GUARDED_BY(FMutex) = false;
    std::exception_ptr FFatalException GUARDED_BY(FMutex);
    std::thread::id FThreadID GUARDED_BY(FMutex);
    std::thread FThread; // joined by the destructor only
};

} // namespace kovra::platform
