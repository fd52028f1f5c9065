/*
 * Runs at most one server transaction at a time, with FTransaction as both the handle and the
 * active flag. Starting turns the text lines of FTRParams into a parameter block and stores the
 * handle the attachment returns. Commit and Rollback first tell the registered users, then call
 * the server, and give up the handle only once that call succeeded. The destructor and a closing
 * connection share rollbackQuietly, which leaves the object inactive whatever the server answers.
 */
#include "platform/firebird/TpFIBTransaction.h"
#include "platform/firebird/Disposable.h"
#include "platform/firebird/Status.h"

#include <algorithm>
#include <cctype>

namespace kovra::platform {

namespace {

struct TpbItem {
    const char* name;
    unsigned char tag;
};

// Names are compared with the output of normalized, so an entry must be lower case, without spaces
// or prefix.
constexpr TpbItem TpbItems[] = {
    {"write", isc_tpb_write},
    {"read", isc_tpb_read},
    {"wait", isc_tpb_wait},
    {"nowait", isc_tpb_nowait},
    {"rec_version", isc_tpb_rec_version},
    {"no_rec_version", isc_tpb_no_rec_version},
    {"read_committed", isc_tpb_read_committed},
    {"concurrency", isc_tpb_concurrency},
    {"consistency", isc_tpb_consistency},
    {"autocommit", isc_tpb_autocommit},
    {"no_auto_undo", isc_tpb_no_auto_undo},
    {"lock_timeout", isc_tpb_lock_timeout},
};

// Removes all whitespace, inner spaces too, then lowers the case and drops one leading prefix of 8
// characters: " ISC_TPB_Lock_Timeout = 10" becomes "lock_timeout=10".
std::string normalized(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (out.rfind("isc_tpb_", 0) == 0)
        out = out.substr(8);
    return out;
}

} // namespace

TpFIBTransaction::TpFIBTransaction(TComponent* AOwner) : TComponent(AOwner) {}

TpFIBTransaction::~TpFIBTransaction()
{
    // Done here because the base destructor runs only after FUsers and FTransaction are gone.
    DestroyComponents();
    rollbackQuietly();
    // The loop walks a copy and FUsers is already empty, so a user that calls RemoveUser from
    // TransactionDestroying disturbs nothing.
    auto users = FUsers;
    FUsers.clear();
    for (auto* user : users)
        user->TransactionDestroying();
    if (FDatabase)
        FDatabase->RemoveUser(this);
}

void TpFIBTransaction::SetDefaultDatabase(TpFIBDatabase* Value)
{
    // Tested before the active check, so setting the same database again is accepted during a
    // transaction.
    if (Value == FDatabase)
        return;
    if (Active())
        throw EFIBError("Cannot change the database of an active transaction");
    if (FDatabase)
        FDatabase->RemoveUser(this);
    FDatabase = Value;
    if (FDatabase)
        FDatabase->AddUser(this);
}

void TpFIBTransaction::SetActive(bool Value)
{
    // Makes repeated calls harmless, where StartTransaction and Rollback would throw for a state
    // already reached.
    if (Value == Active())
        return;
    if (Value)
        StartTransaction();
    else
        Rollback();
}

std::vector<unsigned char> TpFIBTransaction::buildParameterBlock(fb::FBClient& client) const
{
    fb::Status status(client);
    fb::Disposable<Firebird::IXpbBuilder> tpb(
        client.util()->getXpbBuilder(&status, Firebird::IXpbBuilder::TPB, nullptr, 0));
    for (const std::string& line : FTRParams.Lines()) {
        std::string item = normalized(line);
        if (item.empty())
            continue;
        std::string value;
        // "lock_timeout=10" splits at index 12 into the item "lock_timeout" and the value "10".
        if (auto eq = item.find('='); eq != std::string::npos) {
            value = item.substr(eq + 1);
            item = item.substr(0, eq);
        }
        auto known =
            std::find_if(std::begin(TpbItems), std::end(TpbItems), [&](const TpbItem& i) { return item == i.name; });
        if (known == std::end(TpbItems))
            throw EFIBError("Unknown transaction parameter \"" + line + "\"");
        if (known->tag == isc_tpb_lock_timeout) {
            std::size_t used = 0;
            int seconds = 0;
            // stoi throws invalid_argument or out_of_range, both logic_errors; either ends in the
            // same EFIBError below.
            try {
                seconds = std::stoi(value, &used);
            } catch (const std::logic_error&) {
                used = 0;
            }
            // used must cover the whole value: "10" gives 2 of 2, "10s" gives 2 of 3 and is
            // refused. An empty value needs its own test, since used and size are then both 0.
            if (value.empty() || used != value.size())
                throw EFIBError("Transaction parameter \"" + line + "\" needs a number of seconds");
            tpb->insertInt(&status, known->tag, seconds);
        } else {
            if (!value.empty())
                throw EFIBError("Transaction parameter \"" + line + "\" takes no value");
            tpb->insertTag(&status, known->tag);
        }
    }
    const unsigned char* buffer = tpb->getBuffer(&status);
    // Copied because the buffer belongs to the builder, which does not outlive this function.
    return std::vector<unsigned char>(buffer, buffer + tpb->getBufferLength(&status));
}

void TpFIBTransaction::StartTransaction()
{
    if (Active())
        throw EFIBError("Transaction is already active");
    if (!FDatabase)
        throw EFIBError("Transaction has no default database");
    Firebird::IAttachment* attachment = FDatabase->Attachment();
    fb::FBClient& client = FDatabase->Client();
    // Built before the server is called, so a bad line throws with nothing started.
    std::vector<unsigned char> tpb = buildParameterBlock(client);
    EFIBError::OnDatabase(FDatabase, [&] {
        fb::Status status(client);
        // If startTransaction throws, reset is not reached and the transaction stays inactive.
        FTransaction.reset(attachment->startTransaction(&status, static_cast<unsigned>(tpb.size()), tpb.data()));
    });
}

// Doubles as the active check of the four ending and retaining methods, which call it first.
Firebird::ITransaction* TpFIBTransaction::Handle() const
{
    if (!FTransaction)
        throw EFIBError("Transaction is not active");
    return FTransaction.get();
}

// With ignoreErrors every user is told even if one throws; without it the first exception leaves
// at once and later users are not told. The copy lets a user add or remove itself during the call.
void TpFIBTransaction::notifyEnding(bool ignoreErrors)
{
    auto users = FUsers;
    for (auto* user : users) {
        try {
            user->TransactionEnding();
        } catch (...) {
            if (!ignoreErrors)
                throw;
        }
    }
}

// A user that throws from TransactionEnding stops the commit before it reaches the server, and the
// transaction stays active.
void TpFIBTransaction::Commit()
{
    Firebird::ITransaction* handle = Handle();
    notifyEnding(false);
    fb::FBClient& client = FDatabase->Client();
    EFIBError::OnDatabase(FDatabase, [&] {
        fb::Status status(client);
        handle->commit(&status);
    });
    FTransaction.release(); // a successful commit has released the interface
}

// Users are not notified and FTransaction is kept, because the transaction goes on under the same
// handle.
void TpFIBTransaction::CommitRetaining()
{
    Firebird::ITransaction* handle = Handle();
    fb::FBClient& client = FDatabase->Client();
    EFIBError::OnDatabase(FDatabase, [&] {
        fb::Status status(client);
        handle->commitRetaining(&status);
    });
}

void TpFIBTransaction::Rollback()
{
    Firebird::ITransaction* handle = Handle();
    // Errors of users are ignored here: their failure must not keep the transaction from being
    // rolled back.
    notifyEnding(true);
    fb::FBClient& client = FDatabase->Client();
    EFIBError::OnDatabase(FDatabase, [&] {
        fb::Status status(client);
        handle->rollback(&status);
    });
    // Gives up the pointer without releasing it again, as in Commit.
    FTransaction.release();
}

void TpFIBTransaction::RollbackRetaining()
{
    Firebird::ITransaction* handle = Handle();
    fb::FBClient& client = FDatabase->Client();
    EFIBError::OnDatabase(FDatabase, [&] {
        fb::Status status(client);
        handle->rollbackRetaining(&status);
    });
}

void TpFIBTransaction::rollbackQuietly() noexcept
{
    if (!FTransaction)
        return;
    try {
        Rollback();
    } catch (...) {
        // A connection that is gone has taken the transaction with it.
        FTransaction.reset();
    }
}

// Keeps FDatabase and FUsers, so only the transaction ends and the registrations stay.
void TpFIBTransaction::ConnectionClosing() noexcept
{
    rollbackQuietly();
}

// A user added twice is stored once, so it gets one notification per event and one RemoveUser is
// enough.
void TpFIBTransaction::AddUser(IFIBTransactionUser* User)
{
    if (std::find(FUsers.begin(), FUsers.end(), User) == FUsers.end())
        FUsers.push_back(User);
}

void TpFIBTransaction::RemoveUser(IFIBTransactionUser* User) noexcept
{
    FUsers.erase(std::remove(FUsers.begin(), FUsers.end(), User), FUsers.end());
}

} // namespace kovra::platform
