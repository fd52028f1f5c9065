#pragma once

#include "platform/firebird/IFIBConnectionUser.h"
#include "platform/firebird/IFIBTransactionUser.h"
#include "platform/firebird/Ref.h"
#include "platform/firebird/TComponent.h"
#include "platform/firebird/TStringList.h"
#include "platform/firebird/TpFIBDatabase.h"

#include <vector>

namespace kovra::platform {

// A transaction on its DefaultDatabase. TRParams holds one transaction item per line, named as
// the client's isc_tpb_ constants without the prefix: write, read, wait, nowait, rec_version,
// no_rec_version, read_committed, concurrency, consistency, autocommit, no_auto_undo,
// lock_timeout=<seconds> (the prefix is accepted too). The block is built by the client's own
// builder when the transaction starts; an unknown line is an EFIBError then.
//
// Owns: the transaction handle. The destructor rolls an active transaction back and never
// throws; closing its connection rolls it back too.
//
// Threads: one thread at a time.
class TpFIBTransaction : public TComponent, private IFIBConnectionUser {
public:
    explicit TpFIBTransaction(TComponent* AOwner = nullptr);
    ~TpFIBTransaction() override;

    TStringList& TRParams() noexcept { return FTRParams; }
    const TStringList& TRParams() const noexcept { return FTRParams; }

    TpFIBDatabase* DefaultDatabase() const noexcept { return FDatabase; }
    // Throws EFIBError when changed while active.
    void SetDefaultDatabase(TpFIBDatabase* Value);

    bool Active() const noexcept { return static_cast<bool>(FTransaction); }
    // Active(false) rolls back; Active(true) starts.
    void SetActive(bool Value);

    // Errors (all EFIBError): no default database, connection closed, already active, an
    // unknown TRParams line, or the server's own.
    void StartTransaction();
    // Commit and Rollback end the transaction; the retaining forms keep it (and every open
    // result) alive with a new snapshot of committed data. All throw EFIBError("Transaction is
    // not active") when inactive, or the server's error (the transaction then stays active).
    void Commit();
    void CommitRetaining();
    void Rollback();
    void RollbackRetaining();

    // For the layer's components.
    Firebird::ITransaction* Handle() const;
    void AddUser(IFIBTransactionUser* User);
    void RemoveUser(IFIBTransactionUser* User) noexcept;

private:
    void ConnectionClosing() noexcept override;
    int ClosingOrder() const noexcept override { return 2; }
    void ConnectionDestroying() noexcept override { FDatabase = nullptr; }
    void notifyEnding(bool ignoreErrors);
    std::vector<unsigned char> buildParameterBlock(fb::FBClient& client) const;
    void rollbackQuietly() noexcept;

    TStringList FTRParams;
    TpFIBDatabase* FDatabase = nullptr;
    fb::Ref<Firebird::ITransaction> FTransaction;
    std::vector<IFIBTransactionUser*> FUsers;
};

} // namespace kovra::platform
