/*
 * Joins the records of an entry's successive workers into one view: encerrar adds a finished
 * worker's counts to the sums and keeps its record, and vista adds those sums to the running
 * worker's figures; once encerrar has taken a record, vista must not get it as atual, or its rows
 * count twice.
 */
#include "TAcumulado.h"

#include <algorithm>

namespace kovra {

using Steady = std::chrono::steady_clock;

void TAcumulado::encerrar(const TSituacaoProcesso& final)
{
    FCabecalhos += final.cabecalhosCopiados;
    FCampos += final.camposCopiados;
    // A worker that ended without a newer success keeps its predecessor's time.
    TSituacaoProcesso ultima = final;
    if (FUltima)
        ultima.ultimoSucesso = std::max(ultima.ultimoSucesso, FUltima->ultimoSucesso);
    FUltima = std::move(ultima);
}

TSituacaoProcesso TAcumulado::vista(const TSituacaoProcesso* atual, bool parando, Steady::time_point agora) const
{
    TSituacaoProcesso s;
    if (atual) {
        s = *atual;
        if (FUltima && s.estado == TEstadoProcesso::Conectando) {
            // The successor has not reported yet: what its predecessor knew of the source stands.
            s.pendentes = FUltima->pendentes;
            s.pendentesEstimado = FUltima->pendentesEstimado;
            s.atraso = FUltima->atraso;
            s.atrasoMedidoEm = FUltima->atrasoMedidoEm;
            s.falhasConsecutivas = FUltima->falhasConsecutivas;
            s.ultimoErro = FUltima->ultimoErro;
        }
    } else if (FUltima) {
        s = *FUltima;
        // Already in the sums: 100 rows copied would otherwise show as 200.
        s.cabecalhosCopiados = 0;
        s.camposCopiados = 0;
    }
    s.cabecalhosCopiados += FCabecalhos;
    s.camposCopiados += FCampos;
    if (FUltima)
        s.ultimoSucesso = std::max(s.ultimoSucesso, FUltima->ultimoSucesso);

    // Asks atual, not s: a copied last record may still say Ocioso though its worker has ended.
    const bool conectado =
        atual && (atual->estado == TEstadoProcesso::Ocioso || atual->estado == TEstadoProcesso::Transferindo ||
                  atual->estado == TEstadoProcesso::Falhou);
    // Needs the old atrasoMedidoEm, so the new stamp comes after.
    s.atraso = atrasoEm(s, conectado, agora);
    s.atrasoMedidoEm = agora;
    if (parando)
        s.estado = TEstadoProcesso::Parando;
    return s;
}

std::int64_t TAcumulado::atrasoEm(const TSituacaoProcesso& s, bool conectado, Steady::time_point agora)
{
    if (s.atraso < 0)
        return -1;
    const auto idade = std::max(Steady::duration::zero(), agora - s.atrasoMedidoEm);
    // Whole seconds: 10 measured 3.9 s ago gives 13.
    if (s.atraso > 0)
        return s.atraso + std::chrono::duration_cast<std::chrono::seconds>(idade).count();
    // Unconnected, a zero exactly 5 s old is already unknown.
    return conectado || idade < ValidadeAtraso ? 0 : -1;
}

} // namespace kovra
