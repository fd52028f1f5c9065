#pragma once

#include "platform/thread/TMutex.h"
#include "platform/thread/TThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kovra {

// Watches one file's last write time by polling it every 100 ms, and calls a handler when the
// time differs from the last one seen (later or earlier alike), or when another file has taken
// the name (a new file renamed over it: the file system may give two saves within one tick of
// its clock the same time). It never reads the content.
//
// A reading that fails (the file or its folder missing for a moment, as when an editor saves by
// deleting and recreating the file) is not fatal: polling goes on, and the first successful
// reading that differs from the last time seen counts as one change. When the very first
// reading fails, the file's appearance counts as a change.
//
// Threads: the owner creates, starts, terminates, waits for and destroys the watcher; the handler
// runs on the watcher's own thread, never twice at once. An error raised by the handler is
// dropped: the handler reports its own failures.
class TFileChangNotify final : public platform::TThread {
public:
    // Called on the watcher's thread with the watcher itself as Sender.
    using TNotifyEvent = std::function<void(TFileChangNotify& Sender)>;

    static constexpr std::chrono::milliseconds Intervalo{100};

    // Created suspended; nothing is read from the disk until Start.
    TFileChangNotify(std::string aFileName, TNotifyEvent aOnChange);
    ~TFileChangNotify() override;

    const std::string& fileName() const { return FFileName; }

    // Takes the first reading on the calling thread, then starts the thread. An owner that acts
    // on the file right after starting the watcher (the supervisor loads it) calls this instead
    // of Start, so that no change made after its own reading can be taken for the starting
    // point. Owner's thread, once, instead of Start.
    void iniciar();

    // Asks for the handler to run on the next poll (within Intervalo) as for a change, whether or
    // not the file changed; depois, when given, runs on the watcher's thread once that call has
    // returned. Requests made while a call runs are served by the next one. Any thread; a request
    // made after the watcher has stopped is never served.
    void notificarAgora(std::function<void()> depois = {});

    // How many readings the thread has made so far; lets an observer wait for whole polling
    // rounds instead of guessing at time.
    uint64_t leituras() const { return FLeituras.load(std::memory_order_acquire); }

    // The file's last write time in milliseconds since the epoch (for a symbolic link, the
    // target's). Throws "The specified path was not found" when the folder is missing, "The
    // specified file was not found" when the file is, "The path format is not supported" for an
    // empty name or one with a NUL character.
    static int64_t lerUltimaAlteracao(const std::string& aFileName);

protected:
    void Execute() override;

private:
    // What tells one state of the file from the next: its write time and which file it is.
    struct TMarca {
        int64_t alteracao;
        uint64_t dispositivo;
        uint64_t inode;
        bool operator==(const TMarca&) const = default;
    };

    std::optional<TMarca> lerSemFalhar() const noexcept;
    void notificar() noexcept;

    const std::string FFileName;
    // The owner's thread until the thread starts, the watcher's afterwards; empty while no
    // reading succeeded.
    std::optional<TMarca> FLastChange;
    bool FReferenciaTomada = false; // set by iniciar() before the thread starts
    const TNotifyEvent FOnChange;
    std::atomic<uint64_t> FLeituras{0};

    platform::TMutex FPedidosLock;
    bool FPedido GUARDED_BY(FPedidosLock) = false;
    std::vector<std::function<void()>> FDepois GUARDED_BY(FPedidosLock);
};

} // namespace kovra
