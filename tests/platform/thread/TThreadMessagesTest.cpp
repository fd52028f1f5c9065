/*
 * Exercises a message queue kept per thread: one thread posts to another by thread id, and the
 * receiver empties its own queue with a pass that does not wait. The queue functions are static,
 * so the tests call Forget first to drop anything an earlier test left for this thread.
 */
#include "platform/thread/TThreadMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using kovra::platform::TThreadMessage;
using kovra::platform::TThreadMessages;

namespace {
std::vector<uint32_t> drain()
{
    std::vector<uint32_t> seen;
    // Just the value is kept; the tests use it to tell messages apart and to check their order.
    TThreadMessages::ProcessPending([&](const TThreadMessage& m) { seen.push_back(m.value); });
    return seen;
}
} // namespace

TEST(TThreadMessages, APassTakesEveryWaitingMessageInArrivalOrderAndDoesNotWait)
{
    TThreadMessages::Forget();
    EXPECT_TRUE(drain().empty());

    auto me = std::this_thread::get_id();
    // The join completes all three posts before the drain, which would not wait for late ones.
    std::thread([&] {
        for (uint32_t i = 1; i <= 3; ++i)
            TThreadMessages::Post(me, {7, i});
    }).join();
    EXPECT_EQ(drain(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(drain().empty());
}

TEST(TThreadMessages, MessagesReachOnlyTheThreadTheyArePostedTo)
{
    TThreadMessages::Forget();
    std::promise<std::thread::id> otherId;
    std::promise<void> posted;
    auto other = std::async(std::launch::async, [&] {
        otherId.set_value(std::this_thread::get_id());
        // The drain must not start before the post, or it would find nothing and return an empty
        // list.
        posted.get_future().wait();
        auto seen = drain();
        TThreadMessages::Forget();
        return seen;
    });
    TThreadMessages::Post(otherId.get_future().get(), {1, 99});
    posted.set_value();
    EXPECT_EQ(other.get(), (std::vector<uint32_t>{99}));
    EXPECT_TRUE(drain().empty());
}

TEST(TThreadMessages, WaitForMessageBlocksUntilAPostArrives)
{
    TThreadMessages::Forget();
    std::promise<std::thread::id> waiterId;
    std::atomic<bool> woke{false};
    auto waiter = std::async(std::launch::async, [&] {
        waiterId.set_value(std::this_thread::get_id());
        TThreadMessages::WaitForMessage();
        woke = true;
        auto seen = drain();
        TThreadMessages::Forget();
        return seen;
    });
    auto id = waiterId.get_future().get();
    std::this_thread::sleep_for(30ms);
    // The flag is false both while the waiter blocks and before it gets that far, so a slow start
    // does not fail this check.
    EXPECT_FALSE(woke);
    TThreadMessages::Post(id, {2, 5});
    EXPECT_EQ(waiter.get(), (std::vector<uint32_t>{5}));
}

TEST(TThreadMessages, AThrowingHandlerLeavesTheRestQueued)
{
    TThreadMessages::Forget();
    auto me = std::this_thread::get_id();
    TThreadMessages::Post(me, {0, 1});
    TThreadMessages::Post(me, {0, 2});
    EXPECT_THROW(
        TThreadMessages::ProcessPending([](const TThreadMessage&) { throw std::runtime_error("handler failed"); }),
        std::runtime_error);
    // Message 1 was taken before its handler threw and is not delivered again; message 2 is still
    // there.
    EXPECT_EQ(drain(), (std::vector<uint32_t>{2}));
}
