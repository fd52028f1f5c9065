#pragma once

#include "platform/thread/TMutex.h"

namespace kovra::platform {

// Holds a TMutex for its scope. It may let go and take it again inside the scope, which is what
// std::condition_variable_any does with it while waiting.
class SCOPED_CAPABILITY TMutexLock {
public:
    explicit TMutexLock(TMutex& Mutex) ACQUIRE(Mutex) : FMutex(Mutex) { FMutex.lock(); }
    ~TMutexLock() RELEASE()
    {
        if (FOwns)
            FMutex.unlock();
    }
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;

    void lock() ACQUIRE()
    {
        FMutex.lock();
        FOwns = true;
    }
    void unlock() RELEASE()
    {
        FOwns = false;
        FMutex.unlock();
    }

private:
    TMutex& FMutex;
    bool FOwns = true;
};

} // namespace kovra::platform
