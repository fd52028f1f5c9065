/*
 * Keeps a list in order of use, and a map from each key to its list node so that a repeated use or
 * a departure needs no search of the list. Both change together under one lock.
 */
#include "TPreparados.h"

#include "platform/thread/TMutexLock.h"

#include <algorithm>

namespace kovra {

TPreparados& TPreparados::doServico()
{
    static TPreparados preparados(PreparadosDoServico);
    return preparados;
}

// At least 1, or usou would push out the very entry it had just added.
TPreparados::TPreparados(std::size_t aCapacidade) : FCapacidade(std::max<std::size_t>(aCapacidade, 1)) {}

void TPreparados::usou(const void* quem, TPedido pedido)
{
    platform::TMutexLock lock(FLock);
    if (auto it = FPorQuem.find(quem); it != FPorQuem.end()) {
        FOrdem.erase(it->second);
        FPorQuem.erase(it);
    }
    FPorQuem[quem] = FOrdem.insert(FOrdem.end(), TEntrada{quem, std::move(pedido)});
    while (FOrdem.size() > FCapacidade) {
        // Moved out before the node goes, so the request still exists when it is called.
        TEntrada antiga = std::move(FOrdem.front());
        FOrdem.pop_front();
        FPorQuem.erase(antiga.quem);
        if (antiga.pedido)
            antiga.pedido();
    }
}

void TPreparados::sair(const void* quem) noexcept
{
    platform::TMutexLock lock(FLock);
    if (auto it = FPorQuem.find(quem); it != FPorQuem.end()) {
        FOrdem.erase(it->second);
        FPorQuem.erase(it);
    }
}

bool TPreparados::mantem(const void* quem) const
{
    platform::TMutexLock lock(FLock);
    return FPorQuem.count(quem) > 0;
}

std::size_t TPreparados::quantidade() const
{
    platform::TMutexLock lock(FLock);
    return FOrdem.size();
}

} // namespace kovra
