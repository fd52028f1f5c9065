#include "platform/firebird/TSIBfibEventAlerter.h"

#include "platform/thread/TMutexLock.h"

#include "platform/firebird/EFIBConnectionLost.h"
#include "platform/firebird/Ref.h"
#include "platform/firebird/Status.h"
#include "platform/firebird/TKeepAlive.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace kovra::platform {

namespace {

// The client's limit of names in one event block.
constexpr std::size_t NamesPerListener = 15;

uint32_t readCount(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// What the client's callback hands to the listener thread. Shared with the callback objects,
// which the client may call until their requests are released.
struct Mailbox {
    TMutex mutex;
    std::condition_variable_any signal;
    uint64_t current GUARDED_BY(mutex) = 0; // the request whose calls count
    bool fired GUARDED_BY(mutex) = false;
    bool stop GUARDED_BY(mutex) = false;
    std::vector<unsigned char> result GUARDED_BY(mutex);
};

// The client's event callback: copies the counts and wakes the listener thread. It runs on a
// thread of the client library and must never throw or block for long.
//
// The client calls a request's callback once more, without counts, when the request is released
// or cancelled, including a request that has already fired. Each callback object therefore
// carries the number of the request it was last queued with, and only calls for the current
// request count, so that such a call for a spent request never passes for news.
class Callback final : public Firebird::IEventCallbackImpl<Callback, Firebird::ThrowStatusWrapper> {
public:
    explicit Callback(std::shared_ptr<Mailbox> mailbox) : FKeep(std::move(mailbox))
    {
        // The client hands this object to its own thread by means a race detector cannot see;
        // publishing the mailbox through an atomic makes the hand-over visible.
        FMailbox.store(FKeep.get(), std::memory_order_release);
    }

    ~Callback() override
    {
        // The client's last release may come on another thread than its last call, ordered by
        // the client's own locking, which a race detector cannot see; taking the lock the call
        // took makes the order visible before the mailbox may go.
        TMutexLock lock(FKeep->mutex);
    }
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

    void addRef() override { ++FRefs; }
    int release() override
    {
        if (--FRefs == 0) {
            delete this;
            return 0;
        }
        return 1;
    }

    void eventCallbackFunction(unsigned length, const unsigned char* events) override
    {
        try {
            Mailbox* mailbox = FMailbox.load(std::memory_order_acquire);
            TMutexLock lock(mailbox->mutex);
            if (FRequest.load() != mailbox->current)
                return;
            // A call without counts (the request ended without a posting, as when the
            // connection goes) still wakes the listener, whose next queueing finds out why.
            const std::size_t n = std::min<std::size_t>(length, mailbox->result.size());
            if (events && n)
                std::memcpy(mailbox->result.data(), events, n);
            mailbox->fired = true;
            mailbox->signal.notify_all();
        } catch (...) {
            // Nothing may cross into the client library.
        }
    }

private:
public:
    void SetRequest(uint64_t request) noexcept { FRequest.store(request); }

private:
    std::shared_ptr<Mailbox> FKeep;
    std::atomic<uint64_t> FRequest{0};
    std::atomic<Mailbox*> FMailbox{nullptr};
    std::atomic<int> FRefs{1};
};

} // namespace

// One listener thread with up to 15 names and its queued request.
class TSIBfibEventAlerter::Listener {
public:
    Listener(TSIBfibEventAlerter& owner, TpFIBDatabase& database, std::vector<std::string> names)
        : FOwner(owner), FDatabase(database), FNames(std::move(names)), FMailbox(std::make_shared<Mailbox>()),
          FRequests(owner.FRoundTrips)
    {
        FBlock.push_back(1); // event block version
        for (const auto& name : FNames) {
            FBlock.push_back(static_cast<unsigned char>(name.size()));
            FBlock.insert(FBlock.end(), name.begin(), name.end());
            FCountOffsets.push_back(FBlock.size());
            FBlock.insert(FBlock.end(), 4, 0);
        }
        FMailbox->result = FBlock;
        // Made before any listener thread starts: the client may touch one listener's callback
        // from another listener's thread.
        for (auto& callback : FCallbacks)
            callback.reset(new Callback(FMailbox));
    }

    ~Listener()
    {
        stop();
        cancel();
    }

    // Queues the names on the owner's thread, so that a refusal reaches the caller of
    // RegisterEvents; then starts the thread.
    void start()
    {
        queue();
        FThread = std::thread([this] { run(); });
    }

    void stop()
    {
        {
            TMutexLock lock(FMailbox->mutex);
            FMailbox->stop = true;
            FMailbox->signal.notify_all();
        }
        if (FThread.joinable())
            FThread.join();
    }

    bool onThisThread() const { return FThread.joinable() && FThread.get_id() == std::this_thread::get_id(); }

private:
    // Releases the spent request, then queues a new one with FBlock's counts as the baseline
    // (the server answers at once only when a count it holds is above the one queued).
    //
    // The order matters: releasing a spent request after queueing its successor cancels the
    // successor, whose callback then comes at once without counts; the listener queued again,
    // and so on, thousands of round trips a second on an idle database.
    void queue()
    {
        fb::FBClient& client = FDatabase.Client();
        fb::Status status(client);
        Firebird::IAttachment* attachment = FDatabase.Attachment();
        const uint64_t request = ++FRequests;
        // The two callbacks take turns, so the spent request's last call finds its callback
        // still numbered for it.
        Callback* callback = FCallbacks[request % 2].get();
        {
            TMutexLock lock(FMailbox->mutex);
            FMailbox->current = 0;
        }
        {
            TMutexLock lock(FEventsMutex);
            FEvents.reset();
        }
        callback->SetRequest(request);
        {
            // Before queueing: the client may call back before queEvents returns.
            TMutexLock lock(FMailbox->mutex);
            FMailbox->current = request;
        }
        fb::Ref<Firebird::IEvents> events(
            attachment->queEvents(&status, callback, static_cast<unsigned>(FBlock.size()), FBlock.data()));
        TMutexLock lock(FEventsMutex);
        FEvents = std::move(events);
    }

    void cancel() noexcept
    {
        {
            TMutexLock lock(FMailbox->mutex);
            FMailbox->current = 0;
        }
        TMutexLock lock(FEventsMutex);
        if (FEvents) {
            try {
                fb::Status status(FDatabase.Client());
                FEvents->cancel(&status);
                FEvents.release(); // a successful cancel has released the interface
            } catch (...) {
                FEvents.reset(); // the connection is gone, and the request with it
            }
        }
    }

    void run() noexcept
    {
        bool primed = false;
        for (;;) {
            std::vector<unsigned char> result;
            {
                // No round trip while waiting: a connection that goes away wakes the thread
                // through the client's call without counts, and the next queueing fails.
                TMutexLock lock(FMailbox->mutex);
                FMailbox->signal.wait(lock,
                                      [&]() REQUIRES(FMailbox->mutex) { return FMailbox->fired || FMailbox->stop; });
                if (FMailbox->stop)
                    return;
                FMailbox->fired = false;
                result = FMailbox->result;
            }
            try {
                std::vector<std::pair<std::string, int>> changed;
                for (std::size_t i = 0; i < FNames.size(); ++i) {
                    const std::size_t at = FCountOffsets[i];
                    const uint32_t now = readCount(result.data() + at);
                    const uint32_t before = readCount(FBlock.data() + at);
                    std::memcpy(FBlock.data() + at, result.data() + at, 4);
                    if (now > before)
                        changed.emplace_back(FNames[i], static_cast<int>(now - before));
                }
                // The first notification after arming reports the counts as they stand, not new
                // postings.
                if (primed) {
                    for (const auto& [name, count] : changed)
                        if (FOwner.OnEventAlert)
                            FOwner.OnEventAlert(&FOwner, name, count);
                }
                primed = true;
                {
                    TMutexLock lock(FMailbox->mutex);
                    if (FMailbox->stop)
                        return;
                }
                queue();
            } catch (const EFIBConnectionLost& e) {
                fail(e.what(), true);
                return;
            } catch (const std::exception& e) {
                fail(e.what());
                return;
            } catch (...) {
                fail("Unknown error in the event listener");
                return;
            }
        }
    }

    void fail(const std::string& message, bool connectionLost = false) noexcept
    {
        try {
            {
                TMutexLock lock(FOwner.FErrorMutex);
                FOwner.FLastError = message;
                FOwner.FLastErrorLost = connectionLost;
            }
            if (FOwner.OnError)
                FOwner.OnError(&FOwner, message);
        } catch (...) {
            // The thread ends either way; the error is kept when it could be.
        }
    }

    TSIBfibEventAlerter& FOwner;
    TpFIBDatabase& FDatabase;
    const std::vector<std::string> FNames;
    std::vector<unsigned char> FBlock; // the names with the counts last seen; listener thread
    std::vector<std::size_t> FCountOffsets;
    std::shared_ptr<Mailbox> FMailbox;
    std::atomic<uint64_t>& FRequests; // the owner's count of round trips
    TMutex FEventsMutex;
    fb::Ref<Firebird::IEvents> FEvents GUARDED_BY(FEventsMutex);
    fb::Ref<Callback> FCallbacks[2]; // released after the last request (destructor)
    std::thread FThread;
};

TSIBfibEventAlerter::TSIBfibEventAlerter(TComponent* AOwner) : TComponent(AOwner)
{
    FEvents.SetSorted(true);
    FEvents.SetIgnoreDuplicates(true);
}

TSIBfibEventAlerter::~TSIBfibEventAlerter()
{
    try {
        disarm(false);
    } catch (...) {
        // Disarming from a handler is the only refusal; a destructor cannot honour it.
    }
    if (FDatabase)
        FDatabase->RemoveUser(this);
}

void TSIBfibEventAlerter::SetDatabase(TpFIBDatabase* Value)
{
    if (Value == FDatabase)
        return;
    if (Registered())
        throw EFIBError("Cannot change the database of an armed event listener");
    if (FDatabase)
        FDatabase->RemoveUser(this);
    FDatabase = Value;
    if (FDatabase)
        FDatabase->AddUser(this);
}

std::string TSIBfibEventAlerter::LastError() const
{
    TMutexLock lock(FErrorMutex);
    return FLastError;
}

bool TSIBfibEventAlerter::LastErrorLostConnection() const
{
    TMutexLock lock(FErrorMutex);
    return FLastErrorLost;
}

void TSIBfibEventAlerter::RegisterEvents()
{
    if (Registered())
        return;
    if (FVCLSynchronize)
        throw EFIBError("VCLSynchronize is not available: event handlers run on the listener's thread");
    if (!FDatabase)
        throw EFIBError("Event listener has no database");
    if (!FDatabase->Connected())
        throw EFIBError("Database is not connected");
    if (FEvents.Count() == 0)
        throw EFIBError("Event listener has no events");
    for (const auto& name : FEvents.Lines())
        if (name.empty() || name.size() > 255)
            throw EFIBError("Event name \"" + name + "\" must have 1 to 255 bytes");
    {
        TMutexLock lock(FErrorMutex);
        FLastError.clear();
        FLastErrorLost = false;
    }
    const auto& names = FEvents.Lines();
    try {
        // Every listener exists before any thread starts: the client may touch one listener's
        // callback from another listener's thread.
        for (std::size_t first = 0; first < names.size(); first += NamesPerListener) {
            const std::size_t last = std::min(names.size(), first + NamesPerListener);
            FListeners.push_back(std::make_unique<Listener>(
                *this, *FDatabase,
                std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(first),
                                         names.begin() + static_cast<std::ptrdiff_t>(last))));
        }
        for (auto& listener : FListeners)
            listener->start();
    } catch (...) {
        FListeners.clear();
        throw;
    }
    // The first queueing on a connection opened the client's connection for events.
    TKeepAlive::Tune();
}

void TSIBfibEventAlerter::disarm(bool raiseKeptError)
{
    for (const auto& listener : FListeners)
        if (listener->onThisThread())
            throw EFIBError("An event listener cannot be disarmed from its own event handler");
    const bool wasArmed = Registered();
    FListeners.clear(); // each stops its thread, waits for it, then cancels its request
    if (!wasArmed || !raiseKeptError)
        return;
    std::string error = LastError();
    if (error.empty())
        return;
    if (LastErrorLostConnection())
        throw EFIBConnectionLost("Event listener had stopped: " + error);
    throw EFIBError("Event listener had stopped: " + error);
}

void TSIBfibEventAlerter::UnRegisterEvents()
{
    disarm(true);
}

void TSIBfibEventAlerter::ConnectionOpened()
{
    if (FAutoRegister)
        RegisterEvents();
}

void TSIBfibEventAlerter::ConnectionClosing() noexcept
{
    try {
        disarm(false);
    } catch (...) {
        // Closed from inside a handler: the listeners stay until the handler returns.
    }
}

} // namespace kovra::platform
