#include "platform/service/TServiceApplication.h"
#include "service/untKovraLogTransferService.h"

int main(int argc, char** argv)
{
    kovra::platform::TServiceApplication Application;
    Application.Initialize();
    Application.SetTitle("Kovra Log Transfer");
    [[maybe_unused]] auto& service = Application.CreateService<kovra::TKovraLogTransferService>();

    // Process-start initialisation goes here, before Run: the configuration file's path (beside
    // the executable) and the default database password setting (from systemd's credential
    // "default-password"). The run procedure is then assigned to service.OnExecute; until it
    // is, the service only answers control requests until it is stopped.

    return Application.Run(argc, argv);
}
