#pragma once

#include "platform/firebird/EFIBError.h"

#include <firebird/Interface.h>

#include <memory>
#include <string>
#include <utility>

// Plumbing shared by the components: the loaded client library, owners of the client's
// interfaces and the translation of its status into EFIBError. Not for use outside the layer.
namespace kovra::platform::fb {

// One loaded Firebird client library. Loaded libraries stay loaded for the life of the process
// (the client keeps threads and caches of its own that do not survive an unload).
class FBClient {
public:
    // Loads the library by file name (dlopen's search rules), or returns the one already loaded
    // under that name. Throws EFIBError when it cannot be loaded or lacks the object API.
    // Any thread.
    static FBClient& load(const std::string& libraryName);

    Firebird::IMaster* master() const noexcept { return FMaster; }
    Firebird::IUtil* util() const noexcept { return FUtil; }

    // Throws the status of a failed call as EFIBError, or as EFIBConnectionLost when its codes say
    // the connection is gone.
    [[noreturn]] void raise(const Firebird::IStatus* status) const;

private:
    using SqlStateFunction = void (*)(char*, const ISC_STATUS*);

    FBClient(Firebird::IMaster* master, SqlStateFunction sqlState)
        : FMaster(master), FUtil(master->getUtilInterface()), FSqlState(sqlState)
    {
    }

    Firebird::IMaster* FMaster;
    Firebird::IUtil* FUtil;
    SqlStateFunction FSqlState; // the client's own mapping of error codes to SQLSTATE, may be null
};

// A status object and its throwing wrapper for one sequence of calls on one thread.
class Status {
public:
    explicit Status(const FBClient& client) : FClient(client), FStatus(client.master()->getStatus()), FWrapper(FStatus)
    {
    }
    ~Status() { FStatus->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    Firebird::ThrowStatusWrapper* operator&() noexcept { return &FWrapper; }
    Firebird::ThrowStatusWrapper* get() noexcept { return &FWrapper; }
    const FBClient& client() const noexcept { return FClient; }

private:
    const FBClient& FClient;
    Firebird::IStatus* FStatus;
    Firebird::ThrowStatusWrapper FWrapper;
};

// Runs a sequence of client calls; a failure leaves as EFIBError with the client's text.
template <typename F> auto call(const FBClient& client, F&& body)
{
    try {
        return body();
    } catch (const Firebird::FbException& e) {
        client.raise(e.getStatus());
    }
}

// Owner of one reference of a reference-counted client interface.
template <typename T> class Ref {
public:
    Ref() = default;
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
    T* release() noexcept { return std::exchange(FPtr, nullptr); }
    T* get() const noexcept { return FPtr; }
    T* operator->() const noexcept { return FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }

private:
    T* FPtr = nullptr;
};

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
