#pragma once

#include "platform/firebird/TComponent.h"
#include "platform/firebird/TFIBParams.h"
#include "platform/firebird/TFIBStatement.h"
#include "platform/firebird/TField.h"
#include "platform/firebird/TSet.h"
#include "platform/firebird/TStringList.h"
#include "platform/firebird/TpFIBDatabase.h"
#include "platform/firebird/TpFIBTransaction.h"

#include <memory>
#include <string>
#include <vector>

namespace kovra::platform {

enum TpFIBDsOption {
    poTrimCharFields,               // trailing blanks of CHAR values removed on reading
    poRefreshAfterPost,             // kept for callers; this layer never edits
    poStartTransaction,             // opening on an inactive transaction starts it
    poAutoFormatFields,             // the default display formats go to the fields on open
    poFetchAll,                     // opening fetches every row at once
    poDontCloseAfterEndTransaction, // the fetched rows stay readable after commit or rollback
};
using TpFIBDsOptions = TSet<TpFIBDsOption>;

// Kept for callers; the layer reads only and applies none of them.
enum TpPrepareOption { pfImportDefaultValues, psUseBooleanField, psGetOrderInfo, psSetEmptyStrToNull };
using TpPrepareOptions = TSet<TpPrepareOption>;

// Display patterns the dataset gives its fields on open (with poAutoFormatFields), date and
// time fields the date/time ones, BCD and float fields NumericDisplayFormat.
struct TFIBDefaultFormats {
    std::string DateTimeDisplayFormat = "dd/mm/yyyy hh:nn:ss";
    std::string DisplayFormatDate = "dd/mm/yyyy";
    std::string DisplayFormatTime = "hh:nn:ss";
    std::string NumericDisplayFormat = "#,##0.##";
};

using TBookmark = int;

// A buffered result set of a select text. Rows are read into memory: all at once with
// poFetchAll, otherwise as the position moves forward (Last fetches the rest). RecordCount is
// the number of rows fetched so far. Positioning follows the classic rules: Next on the last row
// sets Eof and stays there; an empty result is Eof and Bof at once.
//
// Default Options: poTrimCharFields, poRefreshAfterPost, poStartTransaction, poAutoFormatFields.
// Default PrepareOptions: pfImportDefaultValues, psUseBooleanField, psGetOrderInfo,
// psSetEmptyStrToNull.
//
// When its transaction ends, an open dataset with poDontCloseAfterEndTransaction fetches what is
// left and stays open; without it, it closes. Closing its connection closes it.
//
// Errors: EFIBError (no database or transaction, an inactive transaction without
// poStartTransaction, a statement that returns no rows, the server's text, a field name the
// result lacks, a change of the select text while open). A failed Open leaves it closed.
// Threads: one at a time.
class TpFIBDataSet : public TComponent, private IFIBConnectionUser, private IFIBTransactionUser {
public:
    explicit TpFIBDataSet(TComponent* AOwner = nullptr);
    ~TpFIBDataSet() override;

    TpFIBDatabase* Database() const noexcept { return FDatabase; }
    void SetDatabase(TpFIBDatabase* Value);
    TpFIBTransaction* Transaction() const noexcept { return FTransaction; }
    void SetTransaction(TpFIBTransaction* Value);

    // OnChanging of this list is the dataset's before-change handler: it refuses a change while
    // the dataset is open. OnChange re-reads the parameters.
    TStringList& SelectSQL() noexcept { return FSelectSQL; }

    TpFIBDsOptions Options() const noexcept { return FOptions; }
    virtual void SetOptions(TpFIBDsOptions Value);
    TpPrepareOptions PrepareOptions() const noexcept { return FPrepareOptions; }
    virtual void SetPrepareOptions(TpPrepareOptions Value) { FPrepareOptions = Value; }
    TFIBDefaultFormats& DefaultFormats() noexcept { return FDefaultFormats; }

    TFIBParams& Params() noexcept { return FParams; }
    TFIBParam& ParamByName(const std::string& Name) { return FParams.ByName(Name); }

    void Open();
    void Close() noexcept;
    bool Active() const noexcept { return FActive; }
    void SetActive(bool Value);

    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const noexcept { return FEof; }
    bool Bof() const noexcept { return FBof; }
    bool IsEmpty() const noexcept { return FRows.empty(); }
    int RecordCount() const noexcept { return static_cast<int>(FRows.size()); }
    // 1-based number of the current row, 0 without one.
    int RecNo() const noexcept { return FCurrent < 0 ? 0 : FCurrent + 1; }
    void FetchAll();

    TBookmark GetBookmark() const noexcept { return FCurrent; }
    // Throws EFIBError for a bookmark outside the fetched rows.
    void GotoBookmark(TBookmark Bookmark);
    void FreeBookmark(TBookmark) noexcept {}

    // Data-aware controls: this layer has none; the count is kept for callers that pair them.
    void DisableControls() noexcept { ++FDisableCount; }
    void EnableControls() noexcept
    {
        if (FDisableCount > 0)
            --FDisableCount;
    }
    bool ControlsDisabled() const noexcept { return FDisableCount > 0; }

    int FieldCount() const noexcept { return static_cast<int>(FFields.size()); }
    // Throws std::out_of_range outside 0..FieldCount()-1.
    TField* Fields(int Index) const;
    // Names compare without regard to ASCII case; FieldByName throws EFIBError when missing.
    TField* FieldByName(const std::string& Name) const;
    TField* FindField(const std::string& Name) const;

    // For the fields: the current row's stored value of a column (Null without a current row).
    const Variant& CurrentValue(int Column) const noexcept;
    const TFBCharset& Charset() const;

protected:
    // Runs right after the dataset has opened and its fields exist.
    virtual void DoAfterOpen();
    // The class of field the dataset makes for a column of this type.
    virtual TFieldClass GetFieldClass(TFieldType FieldType) const;
    // The dataset's own before-change handling of SelectSQL.
    virtual void BeforeSelectSQLChange(TObject* Sender);

private:
    void ConnectionClosing() noexcept override { Close(); }
    int ClosingOrder() const noexcept override { return 1; }
    void ConnectionDestroying() noexcept override;
    void TransactionEnding() override;
    void TransactionDestroying() noexcept override { FTransaction = nullptr; }

    TpFIBDatabase& effectiveDatabase() const;
    bool fetchOne();
    void createFields();
    void trimRow(TFIBRow& row) const;

    TpFIBDatabase* FDatabase = nullptr;
    TpFIBDatabase* FOpenOn = nullptr;
    TpFIBTransaction* FTransaction = nullptr;
    TStringList FSelectSQL;
    TFIBParams FParams;
    TpFIBDsOptions FOptions{poTrimCharFields, poRefreshAfterPost, poStartTransaction, poAutoFormatFields};
    TpPrepareOptions FPrepareOptions{pfImportDefaultValues, psUseBooleanField, psGetOrderInfo, psSetEmptyStrToNull};
    TFIBDefaultFormats FDefaultFormats;
    std::unique_ptr<TFIBStatement> FStatement;
    std::vector<TField*> FFields; // kept as owned components, freed by Close
    std::vector<TFIBRow> FRows;
    int FCurrent = -1;
    bool FActive = false;
    bool FEof = true;
    bool FBof = true;
    int FDisableCount = 0;
};

} // namespace kovra::platform
