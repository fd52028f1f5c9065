#pragma once

#include <mutex>

// Lock rules the compiler checks: Clang's thread-safety analysis reads these attributes
// (-Wthread-safety); other compilers see nothing.
#if defined(__clang__)
#define KOVRA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KOVRA_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) KOVRA_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY KOVRA_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) KOVRA_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) KOVRA_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) KOVRA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KOVRA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KOVRA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KOVRA_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KOVRA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) KOVRA_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KOVRA_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace kovra::platform {

// A std::mutex the analysis knows as a lock (libstdc++'s carries no attributes).
class CAPABILITY("mutex") TMutex {
public:
    void lock() ACQUIRE() { FMutex.lock(); }
    void unlock() RELEASE() { FMutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return FMutex.try_lock(); }

private:
    std::mutex FMutex;
};

} // namespace kovra::platform
