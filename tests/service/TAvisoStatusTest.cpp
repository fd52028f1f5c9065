/*
 * Runs a service against a notify socket in a temporary folder and reads back, message by message,
 * what the framework reports and what a TAvisoStatus adds after it. Each summary made takes the
 * next number from a shared counter, so the expected texts show both the order of the messages and
 * how often a summary was asked for. One test uses a zero interval, the other an interval of one
 * hour.
 */
#include "service/TAvisoStatus.h"
#include "NotifyListener.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using namespace std::chrono_literals;
using kovra::TAvisoStatus;
using kovra::platform::TCurrentStatus;

namespace {

class QuietService final : public kovra::platform::TService {
public:
    kovra::platform::TServiceController GetServiceController() override { return nullptr; }
};

// The service reports to a socket of the test's, as it would to systemd.
class StatusLineTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the path can be asked for here.
    StatusLineTest() { ::setenv("NOTIFY_SOCKET", notify.path().c_str(), 1); }
    ~StatusLineTest() override { ::unsetenv("NOTIFY_SOCKET"); }

    std::string resumo() { return "resumo " + std::to_string(++asked); }

    // Stays ahead of notify, whose path lies inside it: members are destroyed in reverse order, so
    // the folder goes last.
    kovra::test::TempFolder tmp;
    kovra::test::NotifyListener notify{tmp.path() / "notify"};
    QuietService service;
    std::atomic<int> asked{0};
};

} // namespace

TEST_F(StatusLineTest, TheSummaryFollowsChangesAndComesBackAfterEveryControlStatus)
{
    service.ReportStatus(TCurrentStatus::csStartPending);
    ASSERT_EQ(notify.next(), "STATUS=csStartPending");
    TAvisoStatus aviso(
        service, [this] { return resumo(); }, 0ms);
    aviso.Start();

    // Once running: the framework's report, then the summary.
    service.ReportStatus(TCurrentStatus::csRunning);
    EXPECT_EQ(notify.next(), "READY=1\nSTATUS=csRunning");
    EXPECT_EQ(notify.next(), "STATUS=resumo 1");
    aviso.avisar();
    EXPECT_EQ(notify.next(), "STATUS=resumo 2");

    // A pause shows the pause, whatever changes meanwhile; the continue brings the summary back.
    service.ReportStatus(TCurrentStatus::csPaused);
    EXPECT_EQ(notify.next(), "STATUS=csPaused");
    aviso.avisar();
    // The summary is not even made while paused: the one after the continue is number 3, not 4.
    EXPECT_EQ(notify.next(300ms), std::nullopt);
    service.ReportStatus(TCurrentStatus::csRunning);
    EXPECT_EQ(notify.next(), "READY=1\nSTATUS=csRunning");
    EXPECT_EQ(notify.next(), "STATUS=resumo 3");

    // An interrogation's report is followed by the summary again.
    service.ReportStatus();
    EXPECT_EQ(notify.next(), "READY=1\nSTATUS=csRunning");
    EXPECT_EQ(notify.next(), "STATUS=resumo 4");

    service.ReportStatus(TCurrentStatus::csStopPending);
    EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=csStopPending");
    aviso.avisar();
    EXPECT_EQ(notify.next(300ms), std::nullopt);
}

TEST_F(StatusLineTest, ChangesWithinTheIntervalWaitForItsEnd)
{
    service.ReportStatus(TCurrentStatus::csRunning);
    ASSERT_EQ(notify.next(), "READY=1\nSTATUS=csRunning");
    TAvisoStatus aviso(
        service, [this] { return resumo(); }, 1h);
    aviso.Start();
    EXPECT_EQ(notify.next(), "STATUS=resumo 1");
    for (int i = 0; i < 20; ++i)
        aviso.avisar();
    // The first summary opened the interval of one hour, so all twenty changes fall within it.
    EXPECT_EQ(notify.next(500ms), std::nullopt);
    EXPECT_EQ(asked.load(), 1) << "the summary is not even made before its time";
}
