#include "TPurgaDaPassagem.h"

#include "database/datasetUtil.h"

#include <limits>
#include <string>
#include <utility>

namespace kovra {

namespace {

// Highest header ID of a database (NULL, read as 0, when it has none). The key's index is
// ascending, so the server finds a maximum by reading every header: the log database, which only
// grows, is asked first for the maximum from the one it last had, which the index finds among the
// few headers above it; only when it holds none of those is it asked for the whole table's.
const std::string SqlMaximo = R"(SELECT
  MAX(KOVRA_LOG.ID) CURRENT_ID
FROM
  KOVRA_LOG)";
const std::string SqlMaximoDesde = R"(SELECT
  MAX(KOVRA_LOG.ID) CURRENT_ID
FROM
  KOVRA_LOG
WHERE
  KOVRA_LOG.ID >= :DESDE)";

} // namespace

TPurgaDaPassagem::TPurgaDaPassagem(TKovraTransaction& origem, TKovraTransaction& log, int32_t& maximoLog,
                                   TCronometro cronometro)
    : FOrigem(origem), FLog(log), FMaximoLog(maximoLog), FCronometro(std::move(cronometro))
{
}

TConflitos TPurgaDaPassagem::purgar()
{
    const int32_t maximoLog = lerMaximoLog();
    FDesde = std::numeric_limits<int32_t>::min();
    TConflitos conflitos = medir(FCronometro, "purga", [&] {
        TPurga::TAdiada purga = TPurga::purgarAdiando(FOrigem, FLog, maximoLog);
        if (purga.completa && !purga.apagar.vazio() && maximoLog < std::numeric_limits<int32_t>::max()) {
            FPendentes = std::move(purga.apagar);
            FDesde = maximoLog + 1;
        } else {
            TPurga::apagar(FOrigem, purga.apagar);
        }
        return purga.conflitos;
    });
    if (conflitos.quantidade == 0 || FConflitosInformados)
        return {};
    FConflitosInformados = true;
    return conflitos;
}

void TPurgaDaPassagem::apagarPendentes()
{
    TPurga::apagar(FOrigem, FPendentes);
    FPendentes = {};
}

int32_t TPurgaDaPassagem::lerMaximoLog()
{
    return medir(FCronometro, "maximos", [&] {
        if (FMaximoLog != 0) {
            auto resultado = TDatasetUtil::openSQL(&FLog, SqlMaximoDesde, TParametros{{"DESDE", Variant(FMaximoLog)}});
            if (!resultado->Fields(0)->IsNull())
                return FMaximoLog = resultado->Fields(0)->AsInteger();
        }
        auto resultado = TDatasetUtil::openSQL(&FLog, SqlMaximo, TParametros{});
        return FMaximoLog = resultado->Fields(0)->AsInteger();
    });
}

} // namespace kovra
