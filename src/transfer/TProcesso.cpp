#include "transfer/TProcesso.h"

namespace kovra {

TProcesso::TProcesso(std::string aDescricao)
{
    FSituacao.descricao = std::move(aDescricao);
}

TSituacaoProcesso TProcesso::situacao() const
{
    std::lock_guard lock(FSituacaoLock);
    return FSituacao;
}

void TProcesso::atualizar(const std::function<bool(TSituacaoProcesso&)>& mudanca)
{
    TSituacaoProcesso copia;
    {
        std::lock_guard lock(FSituacaoLock);
        if (!mudanca(FSituacao))
            return;
        copia = FSituacao;
    }
    if (FAoMudar)
        FAoMudar(copia);
}

} // namespace kovra
