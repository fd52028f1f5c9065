// The service process as KovraLogTransferService.cpp builds it, with a run procedure of the test's choosing, so the
// tests can drive the real process with signals. KOVRA_TEST_HOST_MODE:
//   loop     (default) writes "running", keeps the control loop while a helper thread writes
//            "tick" lines and calls sincronizar (as the supervisor does), then writes "stopped";
//   fail     raises "configuration missing";
//   default  leaves the run procedure unassigned.
// Lines go to the file KOVRA_TEST_HOST_FILE.
#include "platform/service/TServiceApplication.h"
#include "platform/thread/TThread.h"
#include "service/untKovraLogTransferService.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

void writeLine(const std::string& text)
{
    const char* file = std::getenv("KOVRA_TEST_HOST_FILE");
    if (!file)
        return;
    int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open the test host's file");
    std::string line = text + "\n";
    ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("cannot write the test host's file");
}

class Ticker final : public kovra::platform::TThread {
public:
    explicit Ticker(kovra::ISincronizar& sincronizar) : FSincronizar(sincronizar) {}
    ~Ticker() override { TerminateAndWait(); }

protected:
    void Execute() override
    {
        while (!Terminated()) {
            FSincronizar.sincronizar();
            writeLine("tick");
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    kovra::ISincronizar& FSincronizar;
};

void runLoop(kovra::TKovraLogTransferService& service)
{
    writeLine("running");
    Ticker ticker(service);
    ticker.Start();
    service.servirControles();
    ticker.TerminateAndWait();
    writeLine(service.finalizado() ? "stopped" : "stopped without stop flag");
}

} // namespace

int main()
{
    kovra::platform::TServiceApplication Application;
    Application.Initialize();
    Application.SetTitle("Kovra Log Transfer");
    auto& service = Application.CreateService<kovra::TKovraLogTransferService>();

    const char* mode = std::getenv("KOVRA_TEST_HOST_MODE");
    std::string chosen = mode ? mode : "loop";
    if (chosen == "loop")
        service.OnExecute = [&service](kovra::platform::TService&) { runLoop(service); };
    else if (chosen == "fail")
        service.OnExecute = [](kovra::platform::TService&) { throw std::runtime_error("configuration missing"); };
    else
        service.OnExecute = nullptr;

    return Application.Serve();
}
