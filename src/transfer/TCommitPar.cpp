/*
 * Commits two transactions in parallel, each only if active, and lets an error out only after both
 * attempts have ended. An error from antes leaves before either commit starts.
 */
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
    std::exception_ptr erroOrigem;
    std::exception_ptr erroLog;
    medir(cronometro, fase, [&] {
        // The jthread joins when the lambda passed to medir ends, so both pointers are final when
        // read below without a lock. An exception escaping the thread's function would end the
        // process, hence the catch inside.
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
    });
    if (erroLog)
        std::rethrow_exception(erroLog);
    if (erroOrigem)
        std::rethrow_exception(erroOrigem);
}

} // namespace kovra
