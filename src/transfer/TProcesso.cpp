/*
 * Holds a worker's status record behind a lock and hands out copies of it.
 */
#include "transfer/TProcesso.h"

#include "platform/thread/TMutexLock.h"

namespace kovra {

TProcesso::TProcesso(std::string aDescricao)
{
    FSituacao.descricao = std::move(aDescricao);
}

TSituacaoProcesso TProcesso::situacao() const
{
    platform::TMutexLock lock(FSituacaoLock);
    return FSituacao;
}

void TProcesso::atualizar(const std::function<bool(TSituacaoProcesso&)>& mudanca)
{
    TSituacaoProcesso copia;
    {
        platform::TMutexLock lock(FSituacaoLock);
        if (!mudanca(FSituacao))
            return;
        // Copied under the lock, so the observer gets the record as this change left it, even if
        // another follows.
        copia = FSituacao;
    }
    if (FAoMudar)
        FAoMudar(copia);
}

} // namespace kovra
