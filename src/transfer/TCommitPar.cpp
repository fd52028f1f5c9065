#include "TCommitPar.h"

#include <exception>
#include <thread>

namespace kovra {

namespace {

void commitRetainingSeAtiva(TKovraTransaction& transacao)
{
    if (transacao.Active())
        transacao.CommitRetaining();
}

} // namespace

void TCommitPar::commitar(TKovraTransaction& origem, TKovraTransaction& log, const TAntes& antes,
                          const TCronometro& cronometro, const char* fase)
{
    if (antes) {
        for (TKovraTransaction* transacao : {&origem, &log})
            if (transacao->Active())
                antes(*transacao);
    }
    const auto inicio = std::chrono::steady_clock::now();
    std::exception_ptr erroOrigem;
    std::exception_ptr erroLog;
    {
        std::jthread commitOrigem([&origem, &erroOrigem] {
            try {
                commitRetainingSeAtiva(origem);
            } catch (...) {
                erroOrigem = std::current_exception();
            }
        });
        try {
            commitRetainingSeAtiva(log);
        } catch (...) {
            erroLog = std::current_exception();
        }
    }
    if (cronometro)
        cronometro(fase, std::chrono::steady_clock::now() - inicio);
    if (erroLog)
        std::rethrow_exception(erroLog);
    if (erroOrigem)
        std::rethrow_exception(erroOrigem);
}

} // namespace kovra
