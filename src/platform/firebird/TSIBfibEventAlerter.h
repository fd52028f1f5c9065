#pragma once

#include "platform/firebird/TComponent.h"
#include "platform/firebird/TStringList.h"
#include "platform/firebird/TpFIBDatabase.h"
#include "platform/thread/TMutex.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kovra::platform {

// A listener for Firebird events posted on its bound connection.
//
// Events is a sorted list without duplicates. RegisterEvents (arming) needs the connection open
// and starts one listener thread for every 15 names; each thread queues its names, waits, and on
// every notification calls OnEventAlert once for each of its names whose count changed, with the
// name and the postings since the previous notification, on that listener thread. The first
// notification after arming only primes the counts and calls nothing. After the handler returns
// the thread queues its names again; postings that arrive meanwhile come as one notification.
//
// UnRegisterEvents (disarming) stops every listener thread and waits for it to end (so a handler
// running there has returned), then cancels what is still queued. The connection disarms its
// listeners before it closes, and the destructor disarms.
//
// An idle listener costs the server nothing: it makes no round trip while it waits. When the
// connection goes away (the server stops or crashes, or the system gives up a silent peer, see
// TKeepAlive), the client calls the queued request back without counts and the listener's next
// queueing fails. A connection the server drops while its socket stays open (an attachment
// deleted through MON$ATTACHMENTS) gives no sign: no notification arrives on it any more, and
// only the connection's next use finds out.
// When a listener thread cannot queue its events again, it ends; the
// error is kept (LastError), OnError is called with it on that thread, and no further
// notifications arrive. The next UnRegisterEvents then throws that error after disarming, as
// EFIBConnectionLost when the connection was lost.
// An exception from OnEventAlert ends its listener thread in the same way.
//
// Threads: configure, arm and disarm from one thread (the owner's); OnEventAlert and OnError run
// on listener threads. Disarming from inside OnEventAlert is refused (it would wait for itself).
class TSIBfibEventAlerter : public TComponent, private IFIBConnectionUser {
public:
    using TEventAlert = std::function<void(TObject* Sender, const std::string& EventName, int EventCount)>;
    using TEventError = std::function<void(TObject* Sender, const std::string& Message)>;

    explicit TSIBfibEventAlerter(TComponent* AOwner = nullptr);
    ~TSIBfibEventAlerter() override;

    TStringList& Events() noexcept { return FEvents; }
    TpFIBDatabase* Database() const noexcept { return FDatabase; }
    // Throws EFIBError when changed while armed.
    void SetDatabase(TpFIBDatabase* Value);

    // Arm as soon as the bound connection opens.
    bool AutoRegister() const noexcept { return FAutoRegister; }
    void SetAutoRegister(bool Value) { FAutoRegister = Value; }
    // Handing the handler to a main thread's message loop is not available in this layer:
    // arming with VCLSynchronize on throws EFIBError. Off by default.
    bool VCLSynchronize() const noexcept { return FVCLSynchronize; }
    void SetVCLSynchronize(bool Value) { FVCLSynchronize = Value; }

    TEventAlert OnEventAlert;
    TEventError OnError;

    // Errors: EFIBError for no connection, a closed connection, no event names, a name longer
    // than 255 bytes, VCLSynchronize on, or the server's refusal to queue. Arming twice does
    // nothing. A failed arm leaves nothing running.
    void RegisterEvents();
    // See above. Disarming an unarmed listener does nothing.
    void UnRegisterEvents();
    bool Registered() const noexcept { return !FListeners.empty(); }

    // The error that ended a listener thread, empty when none.
    std::string LastError() const;
    // Whether that error was a lost connection (see EFIBConnectionLost).
    bool LastErrorLostConnection() const;

    // Round trips to the server that listener threads made since this object was made: one
    // queued request per thread at arming and after every notification. Any thread.
    uint64_t RoundTrips() const noexcept { return FRoundTrips.load(); }

private:
    class Listener;

    void ConnectionOpened() override;
    void ConnectionClosing() noexcept override;
    int ClosingOrder() const noexcept override { return 0; }
    void ConnectionDestroying() noexcept override { FDatabase = nullptr; }
    void disarm(bool raiseKeptError);

    TStringList FEvents;
    TpFIBDatabase* FDatabase = nullptr;
    bool FAutoRegister = false;
    bool FVCLSynchronize = false;
    std::vector<std::unique_ptr<Listener>> FListeners;

    mutable TMutex FErrorMutex;
    std::string FLastError GUARDED_BY(FErrorMutex);
    bool FLastErrorLost GUARDED_BY(FErrorMutex) = false;
    std::atomic<uint64_t> FRoundTrips{0};
};

} // namespace kovra::platform
