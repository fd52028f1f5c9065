#include "TThreadMessages.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace kovra::platform {

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<TThreadMessage> messages; // GUARDED_BY(mutex)
};

// The registry lock guards only the map; each queue has its own lock, so a long pass on one
// thread never holds up posts to another.
std::mutex registryMutex;
std::map<std::thread::id, std::shared_ptr<Queue>>& registry()
{
    static auto* queues = new std::map<std::thread::id, std::shared_ptr<Queue>>();
    return *queues;
}

std::shared_ptr<Queue> queueOf(std::thread::id id)
{
    std::lock_guard lock(registryMutex);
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
        std::lock_guard lock(queue->mutex);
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
            std::lock_guard lock(queue->mutex);
            if (queue->messages.empty())
                return;
            msg = queue->messages.front();
            queue->messages.pop_front();
        }
        handler(msg);
    }
}

void TThreadMessages::WaitForMessage()
{
    auto queue = queueOf(std::this_thread::get_id());
    std::unique_lock lock(queue->mutex);
    queue->arrived.wait(lock, [&] { return !queue->messages.empty(); });
}

void TThreadMessages::Forget()
{
    std::lock_guard lock(registryMutex);
    registry().erase(std::this_thread::get_id());
}

} // namespace kovra::platform
