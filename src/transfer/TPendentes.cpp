#include "TPendentes.h"

#include "database/datasetUtil.h"
#include "transfer/rollbackSeAtiva.h"

#include <algorithm>

namespace kovra {

const std::string TPendentes::SqlPendentes = R"(SELECT
  MIN(KOVRA_LOG.ID),
  MAX(KOVRA_LOG.ID)
FROM
  KOVRA_LOG)";

namespace {

// One row read through the primary key's index, whatever the backlog; no row when nothing waits.
const std::string SqlAtraso = R"(SELECT FIRST 1
  DATEDIFF(SECOND FROM KOVRA_LOG.DATA TO CURRENT_TIMESTAMP)
FROM
  KOVRA_LOG
WHERE
  KOVRA_LOG.ID >= :DESDE
ORDER BY
  KOVRA_LOG.ID)";

// Field rows of the source that name no header: how many, the lowest and the highest ID.
const std::string SqlOrfaos = R"(SELECT
  COUNT(*),
  MIN(KOVRA_LOG_CAMPOS.ID),
  MAX(KOVRA_LOG_CAMPOS.ID)
FROM
  KOVRA_LOG_CAMPOS
WHERE
  KOVRA_LOG_CAMPOS.ID_KOVRA_LOG IS NULL
  OR NOT EXISTS (SELECT 1 FROM KOVRA_LOG WHERE KOVRA_LOG.ID = KOVRA_LOG_CAMPOS.ID_KOVRA_LOG))";

// Runs ler in a transaction of its own on leitura, started afresh and committed; rolled back when
// ler fails.
template <typename F> auto emTransacao(TKovraTransaction& leitura, F&& ler)
{
    try {
        rollbackSeAtiva(leitura);
        leitura.StartTransaction();
        auto resultado = ler();
        leitura.Commit();
        return resultado;
    } catch (...) {
        try {
            rollbackSeAtiva(leitura);
        } catch (...) {
        }
        throw;
    }
}

} // namespace

TPendentes TPendentes::ler(TKovraTransaction& leitura)
{
    return emTransacao(leitura, [&] {
        auto resultado = TDatasetUtil::openSQL(&leitura, SqlPendentes, TParametros{});
        TPendentes pendentes;
        if (!resultado->Fields(0)->IsNull()) {
            pendentes.quantidade =
                std::int64_t(resultado->Fields(1)->AsInteger()) - resultado->Fields(0)->AsInteger() + 1;
            pendentes.estimado = true;
        }
        resultado.reset();
        pendentes.medidoEm = std::chrono::steady_clock::now();
        if (pendentes.quantidade > 0)
            pendentes.atraso = lerAtraso(leitura).value_or(0);
        return pendentes;
    });
}

std::optional<std::int64_t> TPendentes::medirAtraso(TKovraTransaction& leitura)
{
    return emTransacao(leitura, [&] { return lerAtraso(leitura); });
}

std::optional<std::int64_t> TPendentes::lerAtraso(TKovraTransaction& transacao, int32_t desde)
{
    auto resultado = TDatasetUtil::openSQL(&transacao, SqlAtraso, TParametros{{"DESDE", Variant(desde)}});
    resultado->First();
    if (resultado->Eof())
        return std::nullopt;
    if (resultado->Fields(0)->IsNull())
        return -1;
    // A DATA ahead of the server's clock (written by a client whose clock runs fast) has not
    // waited at all.
    return std::max<std::int64_t>(0, resultado->Fields(0)->AsLargeInt());
}

std::string TPendentes::orfaos(TKovraTransaction& transacao)
{
    auto resultado = TDatasetUtil::openSQL(&transacao, SqlOrfaos, TParametros{});
    const int quantidade = resultado->Fields(0)->AsInteger();
    if (quantidade == 0)
        return {};
    return std::to_string(quantidade) + (quantidade == 1 ? " linha" : " linhas") +
           " de KOVRA_LOG_CAMPOS sem cabeçalho em KOVRA_LOG (ID_KOVRA_LOG nulo ou de um cabeçalho que não existe), "
           "do ID " +
           resultado->Fields(1)->AsString() + " ao " + resultado->Fields(2)->AsString() +
           ": ficam na origem, sem cópia no banco de log";
}

bool TPendentes::registrar(TSituacaoProcesso& s) const
{
    const bool mudou = s.pendentes != quantidade;
    s.pendentes = quantidade;
    s.pendentesEstimado = estimado;
    s.atraso = atraso;
    s.atrasoMedidoEm = medidoEm;
    return mudou;
}

void TPendentes::registrarAtraso(TSituacaoProcesso& s, std::optional<std::int64_t> atraso,
                                 std::chrono::steady_clock::time_point medidoEm)
{
    s.atraso = atraso.value_or(0);
    s.atrasoMedidoEm = medidoEm;
    if (!atraso) {
        s.pendentes = 0;
        s.pendentesEstimado = false;
    } else if (s.pendentes == 0) {
        s.pendentes = -1;
    }
}

bool TPendentes::pedirAtraso(const TSituacaoProcesso& s, bool atento, bool anunciados,
                             std::chrono::steady_clock::time_point agora)
{
    if (s.estado != TEstadoProcesso::Ocioso && s.estado != TEstadoProcesso::Falhou)
        return false;
    // Idle with nothing waiting, and any arrival would wake it: the figure is 0 without asking.
    if (s.estado == TEstadoProcesso::Ocioso && s.pendentes == 0 && s.atraso == 0 && atento)
        return false;
    // A figure just taken stands, unless rows have arrived since (announced while paused).
    const bool recente = s.atraso >= 0 && agora - s.atrasoMedidoEm < IdadeAtraso;
    return !recente || anunciados;
}

} // namespace kovra
