/*
 * Checks that a TMutexLock holds its TMutex until the scope ends, including after a manual unlock
 * and relock, and that it can serve as the lock of a condition_variable_any. The state of the
 * mutex is probed from a second thread, because the question is what a thread other than the
 * holder would find.
 */
#include "platform/thread/TMutexLock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

using namespace kovra::platform;

namespace {

// Whether another thread could take the mutex at this moment.
bool freeElsewhere(TMutex& mutex)
{
    // The async policy forces a separate thread, and get() waits until the probe has released the
    // mutex again.
    return std::async(std::launch::async,
                      [&] {
                          if (!mutex.try_lock())
                              return false;
                          mutex.unlock();
                          return true;
                      })
        .get();
}

} // namespace

TEST(TMutex, ALockHoldsItsMutexForItsScopeAndMayLetGoAndRetakeIt)
{
    TMutex mutex;
    {
        TMutexLock lock(mutex);
        EXPECT_FALSE(freeElsewhere(mutex));
        lock.unlock();
        EXPECT_TRUE(freeElsewhere(mutex));
        lock.lock();
        EXPECT_FALSE(freeElsewhere(mutex));
        lock.unlock(); // the end of the scope must not let go a second time
    }
    EXPECT_TRUE(freeElsewhere(mutex));
}

TEST(TMutex, AConditionVariableWaitsWithALockAndWakesHoldingIt)
{
    TMutex mutex;
    std::condition_variable_any changed;
    bool ready = false;
    std::thread writer([&] {
        TMutexLock lock(mutex);
        ready = true;
        changed.notify_all();
    });
    {
        TMutexLock lock(mutex);
        // The predicate covers a writer that notified before this wait began.
        changed.wait(lock, [&] { return ready; });
        EXPECT_TRUE(ready);
        EXPECT_FALSE(freeElsewhere(mutex));
    }
    writer.join();
}
