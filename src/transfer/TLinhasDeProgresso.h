#pragma once

#include "platform/thread/TMutex.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kovra {

// The progress lines of one run, written on a thread of their own, so that the run goes on with
// its next block while the log writes the lines of the last one; the lines of each group go to
// the log in one call. The run waits for what it queued (esperar) before it writes any other line
// itself, so the file keeps the run's order; the destructor writes whatever is still queued, so no
// line is lost when the run ends, however it ends.
//
// At most MaximoNaFila groups wait: a run that gets that far ahead of the log waits for it, so the
// lines of a batch of any size take bounded memory.
//
// Threads: informar and esperar on the run's thread; gravar on the object's own thread, started by
// the first informar. gravar must not throw (the service's log does not); a group whose gravar
// throws is lost and the rest still goes.
class TLinhasDeProgresso final {
public:
    using TGravar = std::function<void(const std::vector<std::string>&)>;

    static constexpr size_t MaximoNaFila = 64;

    explicit TLinhasDeProgresso(TGravar aGravar);
    ~TLinhasDeProgresso();
    TLinhasDeProgresso(const TLinhasDeProgresso&) = delete;
    TLinhasDeProgresso& operator=(const TLinhasDeProgresso&) = delete;

    // Queues the lines of one group, first waiting for room in the queue.
    void informar(std::vector<std::string> linhas);
    // Returns once every queued line has been written.
    void esperar();

private:
    void executar();

    const TGravar FGravar;
    platform::TMutex FLock;
    std::condition_variable_any FSinal;
    std::deque<std::vector<std::string>> FFila GUARDED_BY(FLock);
    bool FGravando GUARDED_BY(FLock) = false;
    bool FFim GUARDED_BY(FLock) = false;
    std::thread FThread;
};

} // namespace kovra
