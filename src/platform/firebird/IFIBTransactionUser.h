#pragma once

namespace kovra::platform {

// A component whose results depend on a transaction staying open (a dataset still fetching, a
// statement's cursor). Told before the transaction ends; a fully fetched dataset may stay open.
class IFIBTransactionUser {
public:
    // Before commit or rollback (not the retaining forms). May fetch the rest of a result;
    // an error stops the commit and passes to its caller. On rollback errors are ignored.
    virtual void TransactionEnding() = 0;
    // The transaction component is being freed: forget it.
    virtual void TransactionDestroying() noexcept = 0;

protected:
    ~IFIBTransactionUser() = default;
};

} // namespace kovra::platform
