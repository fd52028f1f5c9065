#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace kovra::platform {

// A message posted to a thread, in the manner of a thread message queue: a kind and a value.
struct TThreadMessage {
    uint32_t kind = 0;
    uint32_t value = 0;
};

// Per-thread message queues. Any thread may post to any thread; only the owning thread takes its
// own messages. A queue comes into being at the first post to, or the first pass of, its thread,
// and is dropped when that thread calls Forget (or at process end).
class TThreadMessages {
public:
    using Handler = std::function<void(const TThreadMessage&)>;

    // Appends msg to the queue of the thread `to`. Never blocks for long; never fails.
    static void Post(std::thread::id to, TThreadMessage msg);

    // One non-waiting pass over the calling thread's queue: hands every waiting message, in
    // arrival order, to handler, and returns as soon as the queue is empty (also at once when it
    // is empty to begin with). A handler that throws leaves the rest queued and passes the error on.
    static void ProcessPending(const Handler& handler);

    // Blocks the calling thread until its queue holds at least one message; takes none.
    static void WaitForMessage();

    // Drops the calling thread's queue and any messages left in it.
    static void Forget();
};

} // namespace kovra::platform
