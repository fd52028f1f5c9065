/*
 * Parses the text once in the constructor and delays preparing until Inputs or Execute first needs
 * it. Registering with the database brings the closing callbacks, which drop the prepared state;
 * the next use after reconnecting prepares again with a new message, so input values must then be
 * set again.
 */
#include "platform/firebird/TFIBTypedStatement.h"

#include "platform/firebird/TpFIBDatabase.h"
#include "platform/firebird/TpFIBTransaction.h"

namespace kovra::platform {

namespace {

// The name of each input of a parsed text, by position.
std::vector<std::string> inputNames(const TFIBParams& Params)
{
    std::vector<std::string> names;
    for (int slot : Params.Slots())
        names.push_back(Params.Items(slot).Name());
    return names;
}

} // namespace

TFIBTypedStatement::TFIBTypedStatement(TpFIBTransaction& Transaction, const std::string& SQL)
    : FTransaction(Transaction), FDatabase(Transaction.DefaultDatabase())
{
    if (!FDatabase)
        throw EFIBError("Statement has no database");
    FParams.Parse(SQL);
    // Comes last because a constructor that throws runs no destructor, so nothing would undo the
    // registration.
    FDatabase->AddUser(this);
}

TFIBTypedStatement::~TFIBTypedStatement()
{
    ConnectionClosing();
    if (FDatabase)
        FDatabase->RemoveUser(this);
}

void TFIBTypedStatement::prepare()
{
    if (FStatement)
        return;
    if (!FDatabase || !FDatabase->Connected())
        throw EFIBError("Database is not connected");
    if (!FTransaction.Active())
        throw EFIBError("Transaction is not active");
    auto statement = std::make_unique<TFIBStatement>(*FDatabase, FTransaction, FParams.ServerSQL());
    // Built while the statement is still local: if this throws, FStatement stays null and the next
    // call starts over.
    FInputs = std::make_unique<TFIBInputMessage>(*FDatabase, statement->Prepared(), inputNames(FParams));
    FStatement = std::move(statement);
}

TFIBInputMessage& TFIBTypedStatement::Inputs()
{
    prepare();
    return *FInputs;
}

void TFIBTypedStatement::Execute()
{
    prepare();
    FStatement->Execute(FTransaction, *FInputs);
}

void TFIBTypedStatement::ConnectionClosing() noexcept
{
    FInputs.reset();
    FStatement.reset();
}

void TFIBTypedStatement::ConnectionDestroying() noexcept
{
    ConnectionClosing();
    // Keeps the destructor from calling RemoveUser on a destroyed database.
    FDatabase = nullptr;
}

} // namespace kovra::platform
