/*
 * Runs a service on its service thread and checks how control codes change its status. The test
 * thread hands codes to Controller, the service thread takes them off its queue in
 * ProcessRequests, and the outcome is visible through Status, Terminated and the handlers. Because
 * this happens on another thread, tests poll with a deadline for a state they expect, and call
 * WaitFor once the service has been told to stop. A counter of loop rounds shows whether the
 * service thread is moving or held in a pause.
 */
#include "platform/service/TServiceThread.h"
#include "platform/service/TService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using namespace kovra::platform;

namespace {

class TestService final : public TService {
public:
    TestService() { FName = "KovraTestService"; }
    TServiceController GetServiceController() override { return nullptr; }
};

// The control loop the run procedure keeps: one non-waiting pass, then 1 ms of sleep. Counts its
// rounds so a test can see whether the service thread moves.
void controlLoop(TService& service, std::atomic<int>& rounds)
{
    while (!service.Terminated()) {
        // False means the pass does not wait for a code. A pause is the exception: the thread then
        // stays inside this call until the next code, so the counter stands still.
        service.ProcessRequests(false);
        ++rounds;
        std::this_thread::sleep_for(1ms);
    }
}

// Polls about once a millisecond and returns as soon as pred holds, so a passing test does not use
// up the 10 seconds. The steady clock keeps the deadline unaffected by changes of the system time.
template <class Pred> bool eventually(Pred pred)
{
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(1ms))
        if (pred())
            return true;
    // One last look after the deadline, for a condition that came true during the final sleep.
    return pred();
}

// Needs four further rounds: from 10 the counter must reach 14. A single step would not do, since
// the round already under way could supply it.
bool moves(const std::atomic<int>& rounds)
{
    int before = rounds.load();
    return eventually([&] { return rounds.load() > before + 3; });
}

class ServiceThreadTest : public ::testing::Test {
protected:
    // Returns once the service reports running, so that codes sent afterwards meet a started
    // service. It returns nothing because ASSERT_TRUE can only be used in a void function.
    void start()
    {
        // The run procedure must be in place before the thread starts, as the thread picks its way
        // of running from it.
        if (!useDefaultRun)
            service.OnExecute = [this](TService& s) { controlLoop(s, rounds); };
        thread = std::make_unique<TServiceThread>(service);
        thread->Start();
        ASSERT_TRUE(eventually([&] { return service.Status() == TCurrentStatus::csRunning; }));
    }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // thread goes while the service and the counter it refers to still exist.
    TestService service;
    std::atomic<int> rounds{0};
    bool useDefaultRun = false;
    std::unique_ptr<TServiceThread> thread;
};

} // namespace

TEST_F(ServiceThreadTest, ControlCodesChangeTheStatusAsTheServiceManagerExpects)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> codes;
        TCurrentStatus status; // once every code is handled
        bool stopped;
    };
    const Case cases[] = {
        {"stop", {ControlStop}, TCurrentStatus::csStopped, true},
        {"shutdown", {ControlShutdown}, TCurrentStatus::csStopped, true},
        {"pause", {ControlPause}, TCurrentStatus::csPaused, false},
        {"pause, continue", {ControlPause, ControlContinue}, TCurrentStatus::csRunning, false},
        {"pause, stop", {ControlPause, ControlStop}, TCurrentStatus::csStopped, true},
        {"pause, shutdown", {ControlPause, ControlShutdown}, TCurrentStatus::csStopped, true},
        {"continue while running", {ControlContinue}, TCurrentStatus::csRunning, false},
        {"interrogate", {ControlInterrogate}, TCurrentStatus::csRunning, false},
        {"parameter change without handler", {ControlParamChange}, TCurrentStatus::csRunning, false},
        {"unknown code", {77, 200}, TCurrentStatus::csRunning, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestService svc;
        std::atomic<int> loopRounds{0};
        svc.OnExecute = [&](TService& s) { controlLoop(s, loopRounds); };
        // Declared after svc and loopRounds so that it is destroyed before them.
        TServiceThread t(svc);
        t.Start();
        ASSERT_TRUE(eventually([&] { return svc.Status() == TCurrentStatus::csRunning; }));
        for (uint32_t code : c.codes)
            svc.Controller(code);
        if (c.stopped) {
            // For a stopping service the end of the thread is the only sure point to look: no
            // later code would be handled.
            t.WaitFor();
        } else {
            // The codes were handled once a later interrogate has been taken off the queue.
            svc.Controller(ControlInterrogate);
            // A paused service makes no rounds, so its status is awaited instead. The interrogate
            // sent above must not lift the pause.
            if (c.status == TCurrentStatus::csPaused) {
                ASSERT_TRUE(eventually([&] { return svc.Status() == TCurrentStatus::csPaused; }));
            } else {
                // Running is also the status before the codes were handled, so it proves nothing
                // by itself. Further rounds show that the loop has passed through ProcessRequests
                // since.
                ASSERT_TRUE(moves(loopRounds));
            }
        }
        EXPECT_EQ(svc.Status(), c.status);
        EXPECT_EQ(t.Finished(), c.stopped);
        EXPECT_EQ(svc.Terminated(), c.stopped);
        EXPECT_FALSE(t.Failed());
        // Ends the thread before svc and the counter go out of scope, and shows that a stop still
        // works from each state the cases end in.
        if (!c.stopped) {
            svc.Controller(ControlStop);
            t.WaitFor();
            EXPECT_EQ(svc.Status(), TCurrentStatus::csStopped);
        }
    }
}

TEST_F(ServiceThreadTest, APausedServiceThreadStaysSuspendedUntilTheNextCode)
{
    start();
    service.Controller(ControlPause);
    ASSERT_TRUE(eventually([&] { return service.Status() == TCurrentStatus::csPaused; }));
    int frozen = rounds.load();
    // An unpaused loop would make many rounds in this time. With the counter read at 12, it may be
    // 13 afterwards but no more.
    std::this_thread::sleep_for(30ms);
    EXPECT_LE(rounds.load(), frozen + 1); // at most the round that held the pause

    // A code without effect still resumes the thread, which then waits in the pass no more.
    service.Controller(ControlContinue);
    EXPECT_TRUE(moves(rounds));
    EXPECT_EQ(service.Status(), TCurrentStatus::csRunning);
    service.Controller(ControlStop);
    thread->WaitFor();
}

// What the service holds still must be held by the time the status says so: the pause and
// continue handlers run on the service thread while the status is still pending.
TEST_F(ServiceThreadTest, PauseAndContinueHandlersRunBeforeTheStatusChanges)
{
    std::vector<std::pair<std::string, TCurrentStatus>> seen; // written and read on the service thread only
    std::atomic<int> calls{0};
    service.OnPause = [&](TService& s) {
        seen.emplace_back("pause", s.Status());
        // Counted after the entry has been stored, so two calls mean two complete entries.
        ++calls;
    };
    service.OnContinue = [&](TService& s) {
        seen.emplace_back("continue", s.Status());
        ++calls;
    };
    start();
    service.Controller(ControlPause);
    service.Controller(ControlPause); // refused while paused: no second call
    service.Controller(ControlContinue);
    service.Controller(ControlContinue); // refused while running
    // Both conditions are needed. The service also reports running before the first pause is
    // taken, and the second call is counted while the status is still csContinuePending.
    ASSERT_TRUE(eventually([&] { return calls.load() == 2 && service.Status() == TCurrentStatus::csRunning; }));
    service.Controller(ControlStop);
    thread->WaitFor();
    // Read only after WaitFor, when the service thread can no longer write to the vector. Two
    // entries for four codes show that the repeated ones were refused.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, TCurrentStatus>>{
                        {"pause", TCurrentStatus::csPausePending}, {"continue", TCurrentStatus::csContinuePending}}));
}

TEST_F(ServiceThreadTest, CodesArriveOnlyThroughTheServiceThreadsQueue)
{
    start();
    service.Controller(ControlPause);
    ASSERT_TRUE(eventually([&] { return service.Status() == TCurrentStatus::csPaused; }));
    // Another thread's pass finds nothing of the service's and never blocks on its pause.
    std::thread([&] { service.ProcessRequests(false); }).join();
    // The join above has returned, so the other thread did not get held by the pause, and the
    // status shows that it changed nothing.
    EXPECT_EQ(service.Status(), TCurrentStatus::csPaused);
    service.Controller(ControlStop);
    thread->WaitFor();
    EXPECT_EQ(service.Status(), TCurrentStatus::csStopped);
}

TEST_F(ServiceThreadTest, WithoutRunProcedureTheThreadServesControlsUntilStopped)
{
    // Leaves OnExecute empty, so the thread has to handle the codes without a loop of the
    // service's own.
    useDefaultRun = true;
    start();
    service.Controller(ControlPause);
    // The pause has to be seen before the continue is sent: otherwise the wait for csRunning below
    // could be met by the status from before the pause.
    ASSERT_TRUE(eventually([&] { return service.Status() == TCurrentStatus::csPaused; }));
    service.Controller(ControlContinue);
    ASSERT_TRUE(eventually([&] { return service.Status() == TCurrentStatus::csRunning; }));
    EXPECT_FALSE(thread->Finished());
    service.Controller(ControlStop);
    thread->WaitFor();
    EXPECT_EQ(service.Status(), TCurrentStatus::csStopped);
    EXPECT_FALSE(thread->Failed());
}

TEST_F(ServiceThreadTest, StopIsIgnoredWhenTheServiceDoesNotAllowIt)
{
    class Unstoppable final : public TService {
    public:
        Unstoppable()
        {
            // Both permissions are withdrawn, so stop and pause must pass without effect while the
            // loop keeps moving.
            FAllowStop = false;
            FAllowPause = false;
        }
        TServiceController GetServiceController() override { return nullptr; }
    } svc;
    std::atomic<int> loopRounds{0};
    svc.OnExecute = [&](TService& s) { controlLoop(s, loopRounds); };
    TServiceThread t(svc);
    t.Start();
    ASSERT_TRUE(eventually([&] { return svc.Status() == TCurrentStatus::csRunning; }));
    svc.Controller(ControlStop);
    svc.Controller(ControlPause);
    // Gives the service thread several passes in which it could have acted on the two codes.
    EXPECT_TRUE(moves(loopRounds));
    EXPECT_EQ(svc.Status(), TCurrentStatus::csRunning);
    svc.Controller(ControlShutdown); // a shutdown cannot be refused
    t.WaitFor();
    EXPECT_EQ(svc.Status(), TCurrentStatus::csStopped);
}

TEST_F(ServiceThreadTest, AFailingRunIsReportedAndTheServiceStops)
{
    // The exception is thrown on the service thread. If it left that thread uncaught, the whole
    // process would end, so it must be caught and turned into the Failed flag and a message.
    service.OnExecute = [](TService&) { throw std::runtime_error("no configuration"); };
    // Must begin before the thread starts and be read after it has ended, or part of the message
    // could be missed.
    testing::internal::CaptureStderr();
    // Does not use start(), which waits for csRunning: a run that fails at once may pass that
    // status too quickly to be seen.
    TServiceThread t(service);
    t.Start();
    t.WaitFor();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Service failed on execute: no configuration\n");
    EXPECT_TRUE(t.Failed());
    EXPECT_EQ(service.Status(), TCurrentStatus::csStopped);
}

TEST(Service, HasNoStopFlagWithoutServiceThread)
{
    TestService service;
    EXPECT_FALSE(service.Terminated());
    EXPECT_EQ(service.ServiceThread(), nullptr);
    {
        // Never started: the constructor alone ties the thread to the service and the destructor
        // unties it, so the service holds no pointer to a destroyed thread.
        TServiceThread t(service);
        EXPECT_EQ(service.ServiceThread(), &t);
    }
    EXPECT_EQ(service.ServiceThread(), nullptr);
}
