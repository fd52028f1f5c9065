// A small program that the tests start with an environment of their choice, to see what the
// process-start settings give in a fresh process.
//   path      prints the configuration file's path
//   password  prints "<origin>:<value>" of the default password, loading it twice
//   banco     prints the password that a new connection and a blank one fall back to

#include "configuration/TDefaultPassword.h"
#include "configuration/bancoImpl.h"
#include "configuration/kovraConfiguracaoDao.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    using namespace kovra;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "path") {
        TKovraConfiguracaoDao::initialize();
        std::cout << TKovraConfiguracaoDao::getFileName() << "\n";
        return 0;
    }
    if (mode == "password") {
        TDefaultPassword::load();
        TDefaultPassword::load();
        const char* origins[] = {"credential", "environment", "none"};
        std::cout << origins[static_cast<int>(TDefaultPassword::origin())] << ":" << TDefaultPassword::get() << "\n";
        return 0;
    }
    if (mode == "banco") {
        TBanco banco;
        std::cout << banco.getPassword() << "|";
        banco.setPassword("other");
        banco.setPassword(" ");
        std::cout << banco.getPassword() << "\n";
        return 0;
    }
    return 2;
}
