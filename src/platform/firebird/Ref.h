/*
 * Holds one reference to a counted object and gives it back through the object's release() when
 * the holder dies or takes another pointer. Moving hands the reference over and leaves the source
 * null.
 */
#pragma once

#include <utility>

namespace kovra::platform::fb {

// Owner of one reference of a reference-counted client interface.
template <typename T> class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds; the count is not raised.
    explicit Ref(T* p) noexcept : FPtr(p) {}
    ~Ref() { reset(); }
    Ref(Ref&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) {
            reset();
            FPtr = std::exchange(other.FPtr, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    void reset(T* p = nullptr) noexcept
    {
        if (FPtr)
            FPtr->release();
        FPtr = p;
    }
    // Gives up the pointer without releasing the reference, which the caller must now do.
    T* release() noexcept { return std::exchange(FPtr, nullptr); }
    T* get() const noexcept { return FPtr; }
    T* operator->() const noexcept { return FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }

private:
    T* FPtr = nullptr;
};

} // namespace kovra::platform::fb
