#include "FirebirdFixture.h"

#include "platform/firebird/EFIBConnectionLost.h"
#include "platform/firebird/EFIBError.h"
#include "platform/firebird/TSIBfibEventAlerter.h"
#include "support/TcpProxy.h"
#include "support/waitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace kovra::platform;
using kovra::test::FirebirdFixture;
using kovra::test::FirebirdTestServer;
using kovra::test::TcpProxy;
using kovra::test::waitUntil;

namespace {

// What the handler saw, for the test thread to wait on.
struct Deliveries {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, int>> calls; // GUARDED_BY(mutex)
    std::vector<std::thread::id> threads;           // GUARDED_BY(mutex)
    std::vector<std::string> errors;                // GUARDED_BY(mutex)

    void record(const std::string& name, int count)
    {
        std::lock_guard lock(mutex);
        calls.emplace_back(name, count);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    void recordError(const std::string& message)
    {
        std::lock_guard lock(mutex);
        errors.push_back(message);
        changed.notify_all();
    }
    // Waits (bounded, so a lost notification fails instead of hanging) for n calls in all.
    bool waitForCalls(std::size_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return calls.size() >= n; });
    }
    bool waitForError()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return !errors.empty(); });
    }
    std::size_t callCount()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

class TSIBfibEventAlerterTest : public FirebirdFixture {
protected:
    void post(const std::vector<std::string>& names) const
    {
        std::string block = "EXECUTE BLOCK AS BEGIN ";
        for (const auto& name : names)
            block += "POST_EVENT '" + name + "'; ";
        FDatabase.execute(block + "END");
    }

    // Binds the alerter and installs the handler before arming (handlers are not changed while
    // armed). The handler runs `extra` once the priming posting has been seen, then records.
    using Extra = std::function<void(const std::string&, int)>;
    void listen(TSIBfibEventAlerter& alerter, TpFIBDatabase& db, const std::vector<std::string>& names,
                Extra extra = {})
    {
        alerter.SetDatabase(&db);
        for (const auto& name : names)
            alerter.Events().Add(name);
        FExtra = std::move(extra);
        alerter.OnEventAlert = [this](TObject*, const std::string& name, int count) {
            if (FSettled && FExtra)
                FExtra(name, count);
            seen.record(name, count);
        };
        alerter.OnError = [this](TObject*, const std::string& message) { seen.recordError(message); };
    }

    // Arms and waits until the priming notification has been consumed: a posting made after
    // this is reported.
    void armAndSettle(TSIBfibEventAlerter& alerter, const std::string& probe)
    {
        alerter.RegisterEvents();
        // The server answers the first request at once; once the listener has queued again, a
        // posting is news.
        ASSERT_TRUE(waitUntil([&] { return alerter.RoundTrips() >= 2; })) << "no answer after arming";
        post({probe});
        ASSERT_TRUE(seen.waitForCalls(1)) << "no notification after arming";
        std::lock_guard lock(seen.mutex);
        seen.calls.clear();
        seen.threads.clear();
        FSettled = true;
    }

    Deliveries seen;
    Extra FExtra;
    std::atomic<bool> FSettled{false};
};

} // namespace

TEST_F(TSIBfibEventAlerterTest, EventsAreSortedWithoutDuplicates)
{
    TSIBfibEventAlerter alerter;
    for (const char* name : {"EVT_B", "EVT_A", "EVT_B"})
        alerter.Events().Add(name);
    EXPECT_EQ(alerter.Events().Lines(), (std::vector<std::string>{"EVT_A", "EVT_B"}));
    EXPECT_FALSE(alerter.AutoRegister());
}

TEST_F(TSIBfibEventAlerterTest, ArmingAloneCallsNothingAndPostingsArriveOnTheListenerThread)
{
    // Another listener keeps the event's count alive on the server and sees it rise to 2, so
    // the first answer to the listener under test carries a count of its own that must not be
    // reported as postings.
    auto keeperDb = openConnection();
    TSIBfibEventAlerter keeper;
    keeper.SetDatabase(keeperDb.get());
    keeper.Events().Add("EVT_INS_KOVRA_LOG");
    std::atomic<int> keeperSaw{0};
    keeper.OnEventAlert = [&](TObject*, const std::string&, int count) { keeperSaw += count; };
    keeper.RegisterEvents();
    ASSERT_TRUE(waitUntil([&] { return keeper.RoundTrips() >= 2; }));
    post({"EVT_INS_KOVRA_LOG", "EVT_INS_KOVRA_LOG"});
    ASSERT_TRUE(waitUntil([&] { return keeperSaw.load() >= 2; }));

    auto db = openConnection();
    TSIBfibEventAlerter alerter;
    listen(alerter, *db, {"EVT_INS_KOVRA_LOG"});
    alerter.RegisterEvents();
    EXPECT_TRUE(alerter.Registered());
    // The server answers the first request at once; the listener queues again once it has
    // taken that answer in.
    ASSERT_TRUE(waitUntil([&] { return alerter.RoundTrips() >= 2; }));
    EXPECT_EQ(seen.callCount(), 0u) << "arming was reported as a posting";

    post({"EVT_INS_KOVRA_LOG", "EVT_INS_KOVRA_LOG", "OTHER_EVENT"});
    ASSERT_TRUE(seen.waitForCalls(1));
    post({"EVT_INS_KOVRA_LOG"});
    ASSERT_TRUE(seen.waitForCalls(2));
    alerter.UnRegisterEvents();
    EXPECT_FALSE(alerter.Registered());

    std::lock_guard lock(seen.mutex);
    using Call = std::pair<std::string, int>;
    EXPECT_EQ(seen.calls, (std::vector<Call>{{"EVT_INS_KOVRA_LOG", 2}, {"EVT_INS_KOVRA_LOG", 1}}));
    EXPECT_NE(seen.threads[0], std::this_thread::get_id());
    EXPECT_EQ(seen.threads[0], seen.threads[1]);
}

TEST_F(TSIBfibEventAlerterTest, AnIdleListenerWaitsForAPostingWithoutRoundTrips)
{
    auto db = openConnection();
    TSIBfibEventAlerter alerter;
    listen(alerter, *db, {"EVT"});
    armAndSettle(alerter, "EVT");

    // Idleness is what is measured here, not a wait for something to happen: longer than any
    // period at which a listener might ask the server whether its connection lives.
    const uint64_t before = alerter.RoundTrips();
    std::this_thread::sleep_for(3s);
    const uint64_t idle = alerter.RoundTrips() - before;
    EXPECT_EQ(idle, 0u) << "round trips in three idle seconds";

    post({"EVT"});
    ASSERT_TRUE(seen.waitForCalls(1));
    ASSERT_TRUE(waitUntil([&] { return alerter.RoundTrips() > before + idle; }));
    EXPECT_LE(alerter.RoundTrips() - before - idle, 3u) << "round trips for one posting";
    alerter.UnRegisterEvents();
    std::lock_guard lock(seen.mutex);
    using Call = std::pair<std::string, int>;
    EXPECT_EQ(seen.calls, (std::vector<Call>{{"EVT", 1}}));
}

TEST_F(TSIBfibEventAlerterTest, PostingsDuringAHandlerComeAsOneLaterNotification)
{
    auto db = openConnection();
    TSIBfibEventAlerter alerter;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> extraCalls{0};
    listen(alerter, *db, {"EVT", "MARK"}, [&](const std::string&, int) {
        if (extraCalls++ == 0) {
            entered.set_value();
            released.wait(); // the first handler call holds the listener until the test lets go
        }
    });
    armAndSettle(alerter, "EVT");

    post({"EVT"});
    entered.get_future().wait();
    post({"EVT"});
    post({"EVT"});
    post({"EVT"});
    release.set_value();
    ASSERT_TRUE(seen.waitForCalls(2));
    // Notifications arrive in order: once the marker is seen, nothing of the postings above is
    // still on its way.
    post({"MARK"});
    ASSERT_TRUE(seen.waitForCalls(3));
    alerter.UnRegisterEvents();
    std::lock_guard lock(seen.mutex);
    using Call = std::pair<std::string, int>;
    EXPECT_EQ(seen.calls, (std::vector<Call>{{"EVT", 1}, {"EVT", 3}, {"MARK", 1}}));
}

TEST_F(TSIBfibEventAlerterTest, DisarmWaitsForARunningHandler)
{
    auto db = openConnection();
    TSIBfibEventAlerter alerter;
    std::promise<void> entered;
    std::atomic<bool> handlerDone{false};
    listen(alerter, *db, {"EVT"}, [&](const std::string&, int) {
        entered.set_value();
        std::this_thread::sleep_for(700ms);
        handlerDone = true;
    });
    armAndSettle(alerter, "EVT");
    post({"EVT"});
    entered.get_future().wait();
    alerter.UnRegisterEvents();
    EXPECT_TRUE(handlerDone.load());
}

TEST_F(TSIBfibEventAlerterTest, DisarmFromItsOwnHandlerIsRefused)
{
    auto db = openConnection();
    TSIBfibEventAlerter alerter;
    std::string refusal;
    listen(alerter, *db, {"EVT"}, [&](const std::string&, int) {
        try {
            alerter.UnRegisterEvents();
        } catch (const EFIBError& e) {
            refusal = e.what();
        }
    });
    armAndSettle(alerter, "EVT");
    post({"EVT"});
    ASSERT_TRUE(seen.waitForCalls(1));
    alerter.UnRegisterEvents();
    EXPECT_EQ(refusal, "An event listener cannot be disarmed from its own event handler");
}

TEST_F(TSIBfibEventAlerterTest, SixteenNamesUseTwoListenerThreads)
{
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i)
        names.push_back("EVT_" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    auto db = openConnection();
    TSIBfibEventAlerter alerter;
    listen(alerter, *db, names);
    alerter.RegisterEvents();
    // Both threads have taken in the server's first answer and queued again.
    ASSERT_TRUE(waitUntil([&] { return alerter.RoundTrips() >= 4; }));
    post({"EVT_00", "EVT_15"});
    ASSERT_TRUE(seen.waitForCalls(2));
    alerter.UnRegisterEvents();
    std::lock_guard lock(seen.mutex);
    std::map<std::string, std::thread::id> threadOf;
    for (std::size_t i = 0; i < seen.calls.size(); ++i)
        threadOf[seen.calls[i].first] = seen.threads[i];
    ASSERT_EQ(threadOf.size(), 2u);
    EXPECT_NE(threadOf["EVT_00"], threadOf["EVT_15"]);
}

TEST_F(TSIBfibEventAlerterTest, ClosingTheConnectionDisarmsFirst)
{
    auto db = openConnection();
    TSIBfibEventAlerter alerter;
    listen(alerter, *db, {"EVT"});
    alerter.RegisterEvents();
    db->Close();
    EXPECT_FALSE(alerter.Registered());
    EXPECT_EQ(otherAttachments(), "0");
}

TEST_F(TSIBfibEventAlerterTest, AutoRegisterArmsWhenTheConnectionOpens)
{
    auto db = newConnection();
    TSIBfibEventAlerter alerter;
    listen(alerter, *db, {"EVT"});
    alerter.SetAutoRegister(true);
    db->Open();
    EXPECT_TRUE(alerter.Registered());
}

// The connection goes away under an idle listener (the network or the server drops it): the
// listener hears of it through the client without a posting or a round trip of its own.
TEST_F(TSIBfibEventAlerterTest, ALostConnectionEndsTheListenerWithAKeptError)
{
    TcpProxy proxy(TcpProxy::Modo::Encaminha);
    auto db = newConnection();
    db->SetDatabaseName(FirebirdTestServer::get().host + "/" + std::to_string(proxy.porta()) + ":" +
                        FDatabase.file().string());
    db->Open();
    TSIBfibEventAlerter alerter;
    listen(alerter, *db, {"EVT"});
    armAndSettle(alerter, "EVT");
    const uint64_t before = alerter.RoundTrips();
    proxy.setModo(TcpProxy::Modo::Recusa);
    ASSERT_TRUE(seen.waitForError());
    // The one round trip is the queueing that failed.
    EXPECT_LE(alerter.RoundTrips() - before, 1u);
    EXPECT_FALSE(alerter.LastError().empty());
    EXPECT_TRUE(alerter.LastErrorLostConnection());
    try {
        alerter.UnRegisterEvents();
        FAIL() << "disarming a listener that had stopped succeeded";
    } catch (const EFIBConnectionLost& e) {
        EXPECT_NE(std::string(e.what()).find("Event listener had stopped"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(alerter.Registered());
}

TEST_F(TSIBfibEventAlerterTest, AFailingHandlerEndsTheListenerWithAPlainError)
{
    auto db = openConnection();
    TSIBfibEventAlerter alerter;
    listen(alerter, *db, {"EVT"}, [](const std::string&, int) { throw std::runtime_error("handler broke"); });
    armAndSettle(alerter, "EVT");
    post({"EVT"});
    ASSERT_TRUE(seen.waitForError());
    EXPECT_EQ(alerter.LastError(), "handler broke");
    EXPECT_FALSE(alerter.LastErrorLostConnection());
    try {
        alerter.UnRegisterEvents();
        FAIL() << "disarming a listener that had stopped succeeded";
    } catch (const EFIBConnectionLost& e) {
        FAIL() << "a handler's error reported as a lost connection: " << e.what();
    } catch (const EFIBError& e) {
        EXPECT_STREQ(e.what(), "Event listener had stopped: handler broke");
    }
}

struct ArmFailure {
    const char* what;
    bool bind;
    bool open;
    bool vcl;
    std::vector<std::string> names;
    std::string message;
};

class TSIBfibEventAlerterArmFailure : public FirebirdFixture, public ::testing::WithParamInterface<ArmFailure> {};

TEST_P(TSIBfibEventAlerterArmFailure, IsAClearErrorAndLeavesNothingRunning)
{
    const ArmFailure& c = GetParam();
    auto db = newConnection();
    if (c.open)
        db->Open();
    TSIBfibEventAlerter alerter;
    if (c.bind)
        alerter.SetDatabase(db.get());
    alerter.SetVCLSynchronize(c.vcl);
    for (const auto& name : c.names)
        alerter.Events().Add(name);
    try {
        alerter.RegisterEvents();
        FAIL() << "armed";
    } catch (const EFIBError& e) {
        EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_FALSE(alerter.Registered());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TSIBfibEventAlerterArmFailure,
    ::testing::Values(ArmFailure{"unbound", false, false, false, {"EVT"}, "Event listener has no database"},
                      ArmFailure{"closed", true, false, false, {"EVT"}, "Database is not connected"},
                      ArmFailure{"no names", true, true, false, {}, "Event listener has no events"},
                      ArmFailure{"long name",
                                 true,
                                 true,
                                 false,
                                 {std::string(256, 'E')},
                                 "Event name \"" + std::string(256, 'E') + "\" must have 1 to 255 bytes"},
                      ArmFailure{"vcl",
                                 true,
                                 true,
                                 true,
                                 {"EVT"},
                                 "VCLSynchronize is not available: event handlers run on the listener's thread"}));
