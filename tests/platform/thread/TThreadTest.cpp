/*
 * Drives TThread through its life: created suspended, started once, asked to terminate, waited for
 * and destroyed. Two subclasses supply the bodies: one runs a function given by the test, usually
 * one that polls for termination, and the other sleeps on its own condition and must be woken by
 * the stop request. Atomics and promises carry results from the body back to the test thread.
 */
#include "platform/thread/TThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>

using namespace std::chrono_literals;
using kovra::platform::TThread;

namespace {

// Runs a body given by the test; the body sees the thread so it can poll Terminated.
class TestThread final : public TThread {
public:
    explicit TestThread(std::function<void(TestThread&)> body) : FBody(std::move(body)) {}
    // The stop has to happen in this class: by the time a base destructor runs, FBody is already
    // destroyed while Execute could still be using it.
    ~TestThread() override { TerminateAndWait(); }
    bool PollTerminated() const { return Terminated(); }

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TestThread&)> FBody;
};

void pollUntilTerminated(TestThread& self)
{
    while (!self.PollTerminated())
        std::this_thread::sleep_for(1ms);
}

} // namespace

TEST(TThread, IsCreatedSuspendedAndRunsOnlyAfterStart)
{
    std::atomic<bool> ran{false};
    std::promise<std::thread::id> where;
    TestThread t([&](TestThread&) {
        ran = true;
        where.set_value(std::this_thread::get_id());
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(t.Started());

    t.Start();
    t.WaitFor();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(t.Finished());
    // After WaitFor the promise is already fulfilled, so get() returns at once.
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(t.FatalException(), nullptr);
    EXPECT_EQ(t.FatalMessage(), "");
}

TEST(TThread, TerminateIsSeenByThePollingBody)
{
    TestThread t(pollUntilTerminated);
    t.Start();
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(t.Finished());
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(t.Terminated());
    EXPECT_TRUE(t.Finished());
}

// Sleeps on a condition of its own, with no time limit, until its stop is requested.
class SleepingThread final : public TThread {
public:
    ~SleepingThread() override { TerminateAndWait(); }
    // Wakes the body without a stop request, so that a failed case still ends.
    void wake()
    {
        {
            std::lock_guard lock(FLock);
            FWoken = true;
        }
        FWake.notify_all();
    }

protected:
    void Execute() override
    {
        std::unique_lock lock(FLock);
        // Terminated() is part of the predicate, so a stop requested before the body gets here
        // ends it without any sleep.
        FWake.wait(lock, [this] { return Terminated() || FWoken; });
    }
    void TerminatedSet() noexcept override
    {
        {
            // The empty locked block closes a gap: the body holds FLock from testing its predicate
            // until it sleeps, so the notify below cannot fall between the two and be lost. This
            // relies on Terminated() already being true when the hook runs.
            std::lock_guard lock(FLock);
        }
        FWake.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FWoken = false; // GUARDED_BY(FLock)
};

TEST(TThread, TerminateWakesABodyThatSleepsOnItsOwnCondition)
{
    SleepingThread t;
    t.Start();
    t.Terminate();
    // Polling with a limit turns a lost wake-up into a failed check; calling WaitFor straight away
    // would hang the test instead.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!t.Finished() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(t.Finished()) << "the stop request did not wake the body";
    t.wake();
    t.WaitFor();
}

TEST(TThread, KeepsTheErrorThatEndedExecute)
{
    TestThread t([](TestThread&) { throw std::runtime_error("boom"); });
    t.Start();
    t.WaitFor();
    ASSERT_NE(t.FatalException(), nullptr);
    EXPECT_EQ(t.FatalMessage(), "boom");

    // An int carries no message text, so a fixed one is expected.
    TestThread odd([](TestThread&) { throw 42; });
    odd.Start();
    odd.WaitFor();
    EXPECT_EQ(odd.FatalMessage(), "Unknown error");
}

TEST(TThread, StartingTwiceIsAnError)
{
    TestThread t([](TestThread&) {});
    t.Start();
    EXPECT_THROW(t.Start(), std::logic_error);
}

TEST(TThread, WaitForOnANeverStartedThreadReturnsAtOnce)
{
    TestThread t([](TestThread&) { FAIL() << "never started"; });
    t.WaitFor();
    EXPECT_FALSE(t.Finished());
}

TEST(TThread, DestroyingARunningThreadTerminatesAndWaits)
{
    std::atomic<bool> bodyEnded{false};
    {
        TestThread t([&](TestThread& self) {
            pollUntilTerminated(self);
            // The delay after the stop request exposes a destructor that sets the flag but does
            // not wait: bodyEnded would still be false at the check.
            std::this_thread::sleep_for(20ms);
            bodyEnded = true;
        });
        t.Start();
    }
    EXPECT_TRUE(bodyEnded);
}

TEST(TThread, SeveralThreadsMayWaitForTheSameEnd)
{
    TestThread t(pollUntilTerminated);
    t.Start();
    auto a = std::async(std::launch::async, [&] { t.WaitFor(); });
    auto b = std::async(std::launch::async, [&] { t.WaitFor(); });
    // The timeout shows that a waiter really blocks while the body runs.
    EXPECT_EQ(a.wait_for(20ms), std::future_status::timeout);
    t.Terminate();
    a.get();
    b.get();
    EXPECT_TRUE(t.Finished());
}
