#pragma once

namespace kovra::platform::fb {

// Owner of a disposable client object (parameter block builders).
template <typename T> class Disposable {
public:
    explicit Disposable(T* p) noexcept : FPtr(p) {}
    ~Disposable()
    {
        if (FPtr)
            FPtr->dispose();
    }
    Disposable(const Disposable&) = delete;
    Disposable& operator=(const Disposable&) = delete;
    T* operator->() const noexcept { return FPtr; }
    T* get() const noexcept { return FPtr; }

private:
    T* FPtr;
};

} // namespace kovra::platform::fb
