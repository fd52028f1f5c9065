/*
 * Polls a file on a thread of its own and calls the handler when the file's mark (write time,
 * device and inode) differs from the last one stored, or when a caller asked for a call. The
 * starting mark comes from iniciar, or from Execute when the thread was started directly. Each
 * round then reads the file, collects the pending requests, notifies, runs the follow-ups and
 * sleeps. Requests cross threads under FPedidosLock.
 */
#include "fileChangeNotify.h"

#include "platform/thread/TMutexLock.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace kovra {

TFileChangNotify::TFileChangNotify(std::string aFileName, TNotifyEvent aOnChange)
    : FFileName(std::move(aFileName)), FOnChange(std::move(aOnChange))
{
}

TFileChangNotify::~TFileChangNotify()
{
    // Execute uses this class's members, so the thread must end here, before they are destroyed;
    // the base destructor runs too late for that.
    TerminateAndWait();
}

int64_t TFileChangNotify::lerUltimaAlteracao(const std::string& aFileName)
{
    // c_str() would end at an embedded NUL, and stat would then look at a different, shorter name.
    if (aFileName.empty() || aFileName.find('\0') != std::string::npos)
        throw std::runtime_error("The path format is not supported");

    struct stat info {};
    // For example, 5 s and 250,000,000 ns give 5250.
    if (::stat(aFileName.c_str(), &info) == 0)
        return int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;

    std::filesystem::path folder = std::filesystem::path(aFileName).parent_path();
    // A bare file name has an empty parent; without "." its missing file would be reported as a
    // missing path.
    if (folder.empty())
        folder = ".";
    std::error_code ignored;
    if (errno == ENOENT && std::filesystem::is_directory(folder, ignored))
        throw std::runtime_error("The specified file was not found");
    if (errno == ENOENT || errno == ENOTDIR)
        throw std::runtime_error("The specified path was not found");
    throw std::system_error(errno, std::generic_category(), aFileName);
}

std::optional<TFileChangNotify::TMarca> TFileChangNotify::lerSemFalhar() const noexcept
{
    try {
        const int64_t alteracao = lerUltimaAlteracao(FFileName);
        struct stat info {};
        if (::stat(FFileName.c_str(), &info) != 0)
            return std::nullopt;
        return TMarca{alteracao, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    } catch (...) {
        return std::nullopt;
    }
}

void TFileChangNotify::notificar() noexcept
{
    try {
        if (FOnChange)
            FOnChange(*this);
    } catch (...) {
        // The handler logs its own failures; the watcher goes on with the next change.
    }
}

void TFileChangNotify::notificarAgora(std::function<void()> depois)
{
    platform::TMutexLock lock(FPedidosLock);
    FPedido = true;
    if (depois)
        FDepois.push_back(std::move(depois));
}

void TFileChangNotify::iniciar()
{
    FLastChange = lerSemFalhar();
    // Set before Start, so Execute keeps this mark instead of taking a later one.
    FReferenciaTomada = true;
    FLeituras.fetch_add(1, std::memory_order_release);
    Start();
}

void TFileChangNotify::Execute()
{
    // The first reading is the starting point: a change made before it is not seen.
    if (!FReferenciaTomada) {
        FLastChange = lerSemFalhar();
        FLeituras.fetch_add(1, std::memory_order_release);
    }

    while (!Terminated()) {
        std::optional<TMarca> agora = lerSemFalhar();
        FLeituras.fetch_add(1, std::memory_order_release);
        bool pedido;
        std::vector<std::function<void()>> depois;
        {
            platform::TMutexLock lock(FPedidosLock);
            // Requests are taken under the lock but served outside it, so a handler or follow-up
            // may itself call notificarAgora. Several requests merge into one handler call, yet
            // each follow-up runs.
            pedido = std::exchange(FPedido, false);
            depois.swap(FDepois);
        }
        // A failed reading keeps the stored mark, and an empty stored mark differs from any
        // successful reading.
        const bool mudou = agora && agora != FLastChange;
        if (mudou || pedido) {
            // Stored before the call, so a handler that fails is not called again for this change.
            if (mudou)
                FLastChange = agora;
            notificar();
        }
        for (auto& chamada : depois) {
            try {
                chamada();
            } catch (...) {
                // Whoever asked reports its own failures.
            }
        }
        std::this_thread::sleep_for(Intervalo);
    }
}

} // namespace kovra
