/*
 * Drives a real service process from outside: each test starts the host program, sends it signals
 * and watches two channels, the notify socket for state reports and a text file for what the run
 * procedure does. The usual order is start(), expectReady(), signals with a wait for the state
 * each one leads to, then expectStopsCleanly(). Reports queue in one socket and every wait
 * consumes them, so a skipped wait leaves old reports for the next check to trip over.
 */
#include "ChildProcess.h"

#include "NotifyListener.h"
#include "support/TempFolder.h"
#include "support/readFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

using namespace std::chrono_literals;
using kovra::test::ChildProcess;
using kovra::test::NotifyListener;

namespace {

int countLines(const std::string& text, const std::string& line)
{
    int n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        n += l == line;
    return n;
}

// One service process under test, with the notify socket that systemd would give it.
class ServiceProcessTest : public ::testing::Test {
protected:
    // The socket is a fixture member and already bound here, so the child's first report cannot be
    // missed.
    std::unique_ptr<ChildProcess> start(const std::string& mode, const std::string& program = KOVRA_TEST_HOST)
    {
        auto child = std::make_unique<ChildProcess>(program, std::vector<std::string>{},
                                                    std::map<std::string, std::string>{
                                                        {"NOTIFY_SOCKET", notify.path()},
                                                        {"KOVRA_TEST_HOST_MODE", mode},
                                                        {"KOVRA_TEST_HOST_FILE", file.string()},
                                                    },
                                                    tmp.path());
        return child;
    }
    void expectReady()
    {
        // The wanted text is the second line of the ready message; until() compares line by line
        // and returns the whole message, which is checked in full below.
        auto seen = notify.until("STATUS=csRunning");
        ASSERT_FALSE(seen.empty()) << "the service never reported csRunning";
        EXPECT_EQ(seen.front(), "STATUS=csStartPending");
        EXPECT_EQ(seen.back(), "READY=1\nSTATUS=csRunning");
    }
    // Waits, bounded, until the run procedure's helper thread has written more ticks.
    bool ticksGoOn()
    {
        // Counts from here on, so ticks written earlier prove nothing. With 10 ticks now, the 13th
        // ends the wait; the sleeps alone allow about 10 seconds.
        int before = countLines(kovra::test::readFile(file), "tick");
        for (int i = 0; i < 5000; ++i) {
            if (countLines(kovra::test::readFile(file), "tick") > before + 2)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    void expectStopsCleanly(ChildProcess& child, int sig = SIGTERM)
    {
        child.signal(sig);
        auto seen = notify.until("STATUS=csStopped");
        ASSERT_FALSE(seen.empty()) << "the service never reported csStopped";
        // The first unread message must be the stop's own, so callers must have consumed all
        // earlier reports before they come here.
        EXPECT_EQ(seen.front(), "STOPPING=1\nSTATUS=csStopPending");
        EXPECT_EQ(child.waitExit(), 0) << child.err();
        EXPECT_EQ(child.err(), "");
    }

    // Declared before the listener and thus destroyed after it: the socket's path is unlinked
    // while its folder still exists.
    kovra::test::TempFolder tmp;
    std::filesystem::path file = tmp.path() / "host.txt";
    NotifyListener notify{tmp.path() / "notify"};
};

} // namespace

TEST_F(ServiceProcessTest, StopAndShutdownSignalsEndTheRunAndTheProcessWithStatusZero)
{
    for (int sig : {SIGTERM, SIGINT, SIGPWR}) {
        SCOPED_TRACE(strsignal(sig));
        // The host appends to this file. Without the removal, the previous signal's lines would
        // satisfy the checks on "running" and "stopped".
        std::filesystem::remove(file);
        auto child = start("loop");
        expectReady();
        ASSERT_TRUE(ticksGoOn());
        expectStopsCleanly(*child, sig);
        auto lines = kovra::test::readFile(file);
        EXPECT_EQ(lines.substr(0, 8), "running\n");
        // "running\n" and "stopped\n" are both 8 characters long. The tail comparison also rejects
        // the host's "stopped without stop flag".
        EXPECT_EQ(lines.substr(lines.size() - 8), "stopped\n");
    }
}

TEST_F(ServiceProcessTest, APausedServiceStillStopsAndOtherThreadsWorkOnMeanwhile)
{
    auto child = start("loop");
    expectReady();
    // SIGTSTP can be handled by the process, unlike SIGSTOP, so the service can report its pause
    // instead of being frozen.
    child->signal(SIGTSTP);
    auto seen = notify.until("STATUS=csPaused");
    ASSERT_EQ(seen, (std::vector<std::string>{"STATUS=csPausePending", "STATUS=csPaused"}));
    // The pause holds the service's control loop but not the helper thread, whose calls of
    // sincronizar() must keep returning.
    EXPECT_TRUE(ticksGoOn());
    EXPECT_TRUE(child->running());
    expectStopsCleanly(*child);
    // Exactly one such line: the run procedure left its loop and finished once, although it was
    // paused when the stop came.
    EXPECT_EQ(countLines(kovra::test::readFile(file), "stopped"), 1);
}

TEST_F(ServiceProcessTest, PauseThenContinueThenStop)
{
    auto child = start("loop");
    expectReady();
    child->signal(SIGTSTP);
    ASSERT_FALSE(notify.until("STATUS=csPaused").empty());
    child->signal(SIGCONT);
    // The exact list shows that continuing passes through its own pending state and reports ready
    // again.
    ASSERT_EQ(notify.until("STATUS=csRunning"),
              (std::vector<std::string>{"STATUS=csContinuePending", "READY=1\nSTATUS=csRunning"}));
    // Paused again, to see that the loop took up its work after the continue.
    child->signal(SIGTSTP);
    ASSERT_FALSE(notify.until("STATUS=csPaused").empty());
    child->signal(SIGCONT);
    ASSERT_FALSE(notify.until("STATUS=csRunning").empty());
    expectStopsCleanly(*child);
}

TEST_F(ServiceProcessTest, AHangUpChangesNothingAndInterrogateReportsTheStatusAgain)
{
    auto child = start("loop");
    expectReady();
    child->signal(SIGHUP);
    child->signal(SIGUSR1);
    // The next report is the interrogation's: the hang-up before it reported nothing.
    EXPECT_EQ(notify.next(), "READY=1\nSTATUS=csRunning");
    EXPECT_TRUE(child->running());
    EXPECT_TRUE(ticksGoOn());
    expectStopsCleanly(*child);
}

TEST_F(ServiceProcessTest, WithoutRunProcedureTheServiceWaitsForItsStop)
{
    // In this mode the host assigns no run procedure, so nothing ticks and only the notify reports
    // show the state.
    auto child = start("default");
    expectReady();
    child->signal(SIGTSTP);
    ASSERT_FALSE(notify.until("STATUS=csPaused").empty());
    expectStopsCleanly(*child);
}

TEST_F(ServiceProcessTest, AFailingRunIsReportedOnStandardErrorAndEndsTheProcessWithAnError)
{
    auto child = start("fail");
    auto seen = notify.until("STATUS=csStopped");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "STATUS=csStopped");
    auto status = child->waitExit();
    // waitExit() can come back without a status; this must be ruled out before the value is read
    // below.
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_LT(*status, 128) << "killed by a signal";
    EXPECT_EQ(child->err(), "Service failed on execute: configuration missing\n");
}

TEST_F(ServiceProcessTest, WithoutNotifySocketTheServiceStillRuns)
{
    // Built directly because start() always passes the listener's path. The mode is left unset,
    // which makes the host choose "loop".
    ChildProcess child(KOVRA_TEST_HOST, {}, {{"KOVRA_TEST_HOST_FILE", file.string()}, {"NOTIFY_SOCKET", ""}},
                       tmp.path());
    // No ready report can be awaited here, so the ticks in the file show that the run procedure is
    // working.
    ASSERT_TRUE(ticksGoOn());
    child.signal(SIGTERM);
    EXPECT_EQ(child.waitExit(), 0);
    EXPECT_EQ(countLines(kovra::test::readFile(file), "stopped"), 1);
    // The listener is still bound; a short wait is enough because the child has already exited and
    // anything it sent would be queued.
    EXPECT_FALSE(notify.next(50ms));
}
