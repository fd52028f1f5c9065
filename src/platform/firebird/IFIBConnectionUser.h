#pragma once

namespace kovra::platform {

// A component that uses a connection's resources (transactions, statements, datasets, event
// listeners) and must let go of them before the connection closes.
class IFIBConnectionUser {
public:
    // After the connection opened (an event listener with AutoRegister arms here). Errors pass
    // to the caller of Open.
    virtual void ConnectionOpened() {}
    // Before the connection closes: give back statements, end transactions, disarm.
    virtual void ConnectionClosing() noexcept = 0;
    // Order of the calls before closing: listeners first, then statements and datasets, then
    // transactions.
    virtual int ClosingOrder() const noexcept = 0;
    // The connection component is being freed: forget it.
    virtual void ConnectionDestroying() noexcept = 0;

protected:
    ~IFIBConnectionUser() = default;
};

} // namespace kovra::platform
