/*
 * Keeps one message queue per thread id in a process-wide map, created by whichever side uses it
 * first. Post appends and wakes the receiver, which sleeps in WaitForMessage and takes messages
 * out with ProcessPending. Each user holds a shared_ptr to the queue, so Forget can drop the map
 * entry while a Post is still working on it.
 */
#include "TThreadMessages.h"

#include "platform/thread/TMutexLock.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace kovra::platform {

namespace {

struct Queue {
    TMutex mutex;
    std::condition_variable_any arrived;
    std::deque<TThreadMessage> messages GUARDED_BY(mutex);
};

// The registry lock guards only the map; each queue has its own lock, so a long pass on one
// thread never holds up posts to another.
TMutex registryMutex;
std::map<std::thread::id, std::shared_ptr<Queue>>& registry()
{
    // Never freed, so a thread that posts while static objects are being destroyed still finds the
    // map.
    static auto* queues = new std::map<std::thread::id, std::shared_ptr<Queue>>();
    return *queues;
}

std::shared_ptr<Queue> queueOf(std::thread::id id)
{
    TMutexLock lock(registryMutex);
    auto& slot = registry()[id];
    if (!slot)
        slot = std::make_shared<Queue>();
    return slot;
}

} // namespace

void TThreadMessages::Post(std::thread::id to, TThreadMessage msg)
{
    auto queue = queueOf(to);
    {
        TMutexLock lock(queue->mutex);
        queue->messages.push_back(msg);
    }
    queue->arrived.notify_all();
}

void TThreadMessages::ProcessPending(const Handler& handler)
{
    auto queue = queueOf(std::this_thread::get_id());
    for (;;) {
        TThreadMessage msg;
        {
            TMutexLock lock(queue->mutex);
            if (queue->messages.empty())
                return;
            msg = queue->messages.front();
            queue->messages.pop_front();
        }
        // Called without the lock, so a handler may post to its own thread; that message is
        // handled in this same pass.
        handler(msg);
    }
}

void TThreadMessages::WaitForMessage()
{
    auto queue = queueOf(std::this_thread::get_id());
    TMutexLock lock(queue->mutex);
    while (queue->messages.empty())
        queue->arrived.wait(lock);
}

void TThreadMessages::Forget()
{
    TMutexLock lock(registryMutex);
    registry().erase(std::this_thread::get_id());
}

} // namespace kovra::platform
