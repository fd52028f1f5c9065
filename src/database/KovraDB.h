#pragma once

#include "platform/firebird/TField.h"
#include "platform/firebird/TSIBfibEventAlerter.h"
#include "platform/firebird/TpFIBDataSet.h"
#include "platform/firebird/TpFIBDatabase.h"
#include "platform/firebird/TpFIBQuery.h"
#include "platform/firebird/TpFIBStoredProc.h"
#include "platform/firebird/TpFIBTransaction.h"

#include <string>

// The database components every part of the system uses, each the platform component with the
// system's defaults. Threads, ownership and errors are the platform components' (one thread at a
// time per component; owners free what they own; EFIBError passes through unchanged).
namespace kovra {

using platform::TComponent;
using platform::TNotifyEvent;
using platform::TObject;

// The Firebird client library every connection loads unless told otherwise.
inline constexpr const char* KovraClientLibrary = "libfbclient.so.2";

class TKovraDataBase : public platform::TpFIBDatabase {
public:
    explicit TKovraDataBase(TComponent* AOwner = nullptr);
};

// Read-write, fails at once on a lock conflict, reads the latest committed version of a record.
class TKovraTransaction : public platform::TpFIBTransaction {
public:
    explicit TKovraTransaction(TComponent* AOwner = nullptr);
};

class TKovraQuery : public platform::TpFIBQuery {
public:
    using TpFIBQuery::TpFIBQuery;
};

class TKovraStoredProc : public platform::TpFIBStoredProc {
public:
    using TpFIBStoredProc::TpFIBStoredProc;
};

// A string field whose Transliterate stays on whatever is assigned.
class TKovraStringField : public platform::TFIBStringField {
public:
    explicit TKovraStringField(TComponent* AOwner = nullptr);
    void Loaded() override;
    bool Transliterate() const override { return FTransliterate; }
    void SetTransliterate(bool Value) override;
};

// A dataset that fetches everything on open and stays readable after its transaction ends;
// changing its select text closes it first; currency fields get currency formats; VARCHAR
// columns get TKovraStringField.
class TKovraDataSet : public platform::TpFIBDataSet {
public:
    explicit TKovraDataSet(TComponent* AOwner = nullptr);
    void Loaded() override;

protected:
    void DoAfterOpen() override;
    platform::TFieldClass GetFieldClass(platform::TFieldType FieldType) const override;

private:
    void SelectSQLChanging(TObject* Sender);

    TNotifyEvent FAnteriorOnChangeSelectSQL;
};

// The process locale's currency symbol, read at the call, then " #,##0.00".
std::string CurrencyDisplayFormat();
std::string CurrencyEditFormat();

} // namespace kovra
