#include "configuration/kovraConfiguracaoDao.h"
#include "platform/service/TServiceApplication.h"
#include "service/untKovraLogTransferService.h"

int main(int argc, char** argv)
{
    kovra::platform::TServiceApplication Application;
    Application.Initialize();
    Application.SetTitle("Kovra Log Transfer");
    Application.CreateService<kovra::TKovraLogTransferService>();

    // Before any thread starts: the configuration file lies beside the program's real path.
    kovra::TKovraConfiguracaoDao::initialize();

    return Application.Run(argc, argv);
}
