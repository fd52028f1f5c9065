#pragma once

#include "platform/service/TService.h"
#include "platform/thread/TMutex.h"
#include "platform/thread/TThread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace kovra {

// Keeps systemd's status line (sd_notify STATUS=) on a summary of the transfers while the service
// runs: sent once running, again after a change is announced, and again whenever the framework
// has shown a control status in between (a continue after a pause, an interrogation); never more
// often than once per intervalo. While the service is not running (starting, paused, stopping)
// the framework's status stays.
//
// Threads: avisar from any thread (workers call it); the summary is made on this object's own
// thread. Constructed and destroyed by the service thread.
class TAvisoStatus final : public platform::TThread {
public:
    using TResumo = std::function<std::string()>;

    TAvisoStatus(platform::TService& aServico, TResumo aResumo,
                 std::chrono::milliseconds aIntervalo = std::chrono::seconds(1));
    ~TAvisoStatus() override;

    // Something the summary shows has changed. Never blocks for long; never throws; harmless
    // once stopped.
    void avisar() noexcept;
    // Stops the thread: no summary is made after it returns. The destructor also does it.
    void parar();

protected:
    void Execute() override;

private:
    platform::TService& FServico;
    const TResumo FResumo;
    const std::chrono::milliseconds FIntervalo;

    platform::TMutex FLock;
    std::condition_variable_any FMudanca;
    bool FMudou GUARDED_BY(FLock) = true;
};

} // namespace kovra
