#pragma once

#include "platform/service/TService.h"
#include "transfer/untSincronizar.h"

#include <memory>
#include <string>

namespace kovra {

// The one service of the process, KovraLogTransferService ("KovraLogTransfer"): starts
// automatically as the system user kovralog, may be stopped and paused, and asks systemd for the credential
// "default-password", installed from the file of that name beside the executable.
//
// The run procedure OnExecute is ServiceExecute; the transfer supervisor gets the service as
// ISincronizar.
//
// Threads: created and destroyed on the main thread; sincronizar runs on whichever thread calls
// it and touches only that thread's queue; servirControles runs on the service thread;
// finalizado may be called anywhere.
class TKovraLogTransferService final : public platform::TService, public ISincronizar {
public:
    static constexpr const char* Nome = "KovraLogTransferService";
    static constexpr const char* Usuario = "kovralog";

    // The system user the service runs as: KOVRA_SERVICE_USER when set (tests), else Usuario.
    // Its files are believed, with root's, in the runtime folder.
    static std::string usuario();

    TKovraLogTransferService();
    ~TKovraLogTransferService() override;

    platform::TServiceController GetServiceController() override;

    // For INSTALL: the configuration beside the program is read by the service's user; the
    // default log folder (LOG beside it) and the configured one are written by it, with the log
    // files already there.
    platform::TServiceAccess InstallAccess() const override;

    void sincronizar() override;
    bool finalizado() override;

    // The control loop, on the service thread: serves control requests until a stop or shutdown
    // has been handled. It sleeps until a request is posted, so an idle service thread never
    // wakes; a pause holds it inside the pass until the next request.
    void servirControles();

    // The run procedure (OnExecute), on the service thread: loads the configuration only to learn
    // the log folder, opens the daily log there, starts the transfer supervisor (TExecucaoServico),
    // serves control requests until stopped, then ends the run, whose final stop waits for the
    // workers up to its deadline. While the supervisor runs, systemd's status line shows a summary
    // of the transfers and a -status command of the same program file gets every worker's record.
    // Throws, ending the run, when there is no configuration file, when it cannot be read, or
    // when the log cannot be written; nothing is logged and no supervisor runs in those cases.
    void ServiceExecute(platform::TService& Sender);
};

// The process's one service while it exists (the control handler reaches it through this).
extern TKovraLogTransferService* KovraLogTransferService;

} // namespace kovra
