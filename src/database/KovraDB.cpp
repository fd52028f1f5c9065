/*
 * Applies the system's defaults to the database components, in their constructors and again in
 * Loaded, so that values assigned in between do not stay in force. A data set also hooks the
 * change event of its select text, chooses the field class for string columns and, once open,
 * hands the locale's currency format to its currency fields.
 */
#include "database/KovraDB.h"

#include <clocale>

namespace kovra {

using namespace platform;

TKovraDataBase::TKovraDataBase(TComponent* AOwner) : TpFIBDatabase(AOwner)
{
    SetLibraryName(KovraClientLibrary);
}

TKovraTransaction::TKovraTransaction(TComponent* AOwner) : TpFIBTransaction(AOwner)
{
    // Clearing first leaves exactly the four parameters below, whatever the base class had put
    // there.
    TRParams().Clear();
    TRParams().Add("write");
    TRParams().Add("nowait");
    TRParams().Add("rec_version");
    TRParams().Add("read_committed");
}

TKovraStringField::TKovraStringField(TComponent* AOwner) : TFIBStringField(AOwner)
{
    SetTransliterate(true);
}

void TKovraStringField::Loaded()
{
    TComponent::Loaded();
    SetTransliterate(true);
}

void TKovraStringField::SetTransliterate(bool)
{
    // The argument is ignored on purpose: assigning false still leaves the flag on.
    FTransliterate = true;
}

TKovraDataSet::TKovraDataSet(TComponent* AOwner) : TpFIBDataSet(AOwner)
{
    // The handler already in place is saved before it is replaced; SelectSQLChanging calls it
    // after closing the data set.
    FAnteriorOnChangeSelectSQL = SelectSQL().OnChanging;
    SelectSQL().OnChanging = [this](TObject* Sender) { SelectSQLChanging(Sender); };
    SetOptions(Options() + TpFIBDsOptions{poFetchAll, poDontCloseAfterEndTransaction});
}

void TKovraDataSet::SelectSQLChanging(TObject* Sender)
{
    if (Active())
        Close();
    if (FAnteriorOnChangeSelectSQL)
        FAnteriorOnChangeSelectSQL(Sender);
}

void TKovraDataSet::Loaded()
{
    TpFIBDataSet::Loaded();
    // Character fields keep their trailing blanks.
    SetOptions(Options() - TpFIBDsOptions{poTrimCharFields});
    SetOptions(Options() + TpFIBDsOptions{poFetchAll, poDontCloseAfterEndTransaction});
    SetPrepareOptions(PrepareOptions() - TpPrepareOptions{pfImportDefaultValues});
    DefaultFormats().DateTimeDisplayFormat = "dd/mm/yyyy";
    DefaultFormats().DisplayFormatDate = "dd/mm/yyyy";
    DefaultFormats().DisplayFormatTime = "hh:mm:ss";
    DefaultFormats().NumericDisplayFormat = "##0.##";
}

void TKovraDataSet::DoAfterOpen()
{
    TpFIBDataSet::DoAfterOpen();
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields(i);
        bool currency = false;
        // The two field classes share no Currency method through TField here, so each is asked by
        // its own cast; other fields keep their formats.
        if (auto* floatField = dynamic_cast<TFIBFloatField*>(field))
            currency = floatField->Currency();
        else if (auto* bcdField = dynamic_cast<TFIBBCDField*>(field))
            currency = bcdField->Currency();
        if (currency) {
            field->SetDisplayFormat(CurrencyDisplayFormat());
            field->SetEditFormat(CurrencyEditFormat());
        }
    }
}

TFieldClass TKovraDataSet::GetFieldClass(TFieldType FieldType) const
{
    if (FieldType == ftString)
        return &NewField<TKovraStringField>;
    return TpFIBDataSet::GetFieldClass(FieldType);
}

std::string CurrencyDisplayFormat()
{
    const std::lconv* conventions = std::localeconv();
    // The symbol is copied because localeconv returns shared storage. In the "C" locale it is
    // empty and the format starts with a blank.
    const std::string symbol = conventions && conventions->currency_symbol ? conventions->currency_symbol : "";
    return symbol + " #,##0.00";
}

std::string CurrencyEditFormat()
{
    return "0.00";
}

} // namespace kovra
