#pragma once

#include "platform/thread/TMutex.h"
#include "platform/thread/TThread.h"
#include "transfer/TSituacaoProcesso.h"

#include <functional>
#include <mutex>
#include <string>

namespace kovra {

// A transfer worker as its supervisor sees it: a thread that keeps a status record of its own
// and tells an observer when its state changes or a run ends.
//
// Threads: setAoMudar and pausar belong to the owner's thread (setAoMudar before Start);
// situacao may be called from any thread. The observer runs on the worker's own thread, without
// any lock of the worker held, so it may call situacao (or the supervisor's situacoes); it must
// be quick and must not wait for the worker to end.
class TProcesso : public platform::TThread {
public:
    using TAoMudar = std::function<void(const TSituacaoProcesso&)>;

    explicit TProcesso(std::string aDescricao);

    void setAoMudar(TAoMudar aAoMudar) { FAoMudar = std::move(aAoMudar); }

    // A copy of the record as it stands now.
    TSituacaoProcesso situacao() const;

    // While paused the worker starts no run; what arrives meanwhile is remembered and run once
    // on continue. A run in progress finishes. Never blocks.
    virtual void pausar(bool aPausado) = 0;

    // Asks the worker to measure how far behind its source is (atraso) when the figure it holds
    // may be stale. True when a measurement follows soon (its atrasoMedidoEm will pass the moment
    // of the request); false when the figure is current without one, or none can be taken now
    // (not connected, or a run in progress, which measures as it goes). Never blocks; any thread.
    virtual bool pedirAtraso() { return false; }

protected:
    // Applies mudanca to the record under its lock; when mudanca returns true the observer is
    // told, with a copy, after the lock is released.
    void atualizar(const std::function<bool(TSituacaoProcesso&)>& mudanca);

private:
    TAoMudar FAoMudar;
    mutable platform::TMutex FSituacaoLock;
    TSituacaoProcesso FSituacao GUARDED_BY(FSituacaoLock);
};

} // namespace kovra
