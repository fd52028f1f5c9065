/*
 * Keeps flags under one lock and one condition variable, through which other threads direct a
 * sleeping worker. Setters that can end a sleep change their flag with FLock held and notify after
 * letting it go; each sleep tests its own condition again on waking, so a wake meant for another
 * does no harm. aguardarTrabalho clears the one-off requests as it reports them, while the pause
 * and the listener's state stay until another call changes them.
 */
#include "TSinaisProcesso.h"

#include "platform/thread/TMutexLock.h"

#include <utility>

namespace kovra {

TSinaisProcesso::TSinaisProcesso(std::function<bool()> terminado) : FTerminado(std::move(terminado)) {}

void TSinaisProcesso::reiniciar()
{
    // FPausado, FVerificarJa and FMedirAtraso are left as they are, so a pause, a poll owed after
    // it and a request for the lag outlive a reconnection.
    platform::TMutexLock lock(FLock);
    FEventoPendente = false;
    FOuvinteParou = false;
    FOuvinteArmado = false;
    FErroOuvinte.clear();
    FLiberarComandos = false;
}

void TSinaisProcesso::evento()
{
    {
        platform::TMutexLock lock(FLock);
        FEventoPendente = true;
        ++FNotificacoes;
    }
    FSinal.notify_all();
}

void TSinaisProcesso::ouvinteArmado()
{
    platform::TMutexLock lock(FLock);
    FOuvinteArmado = true;
}

void TSinaisProcesso::ouvinteParou(const std::string& erro)
{
    {
        platform::TMutexLock lock(FLock);
        FOuvinteParou = true;
        FErroOuvinte = erro;
    }
    FSinal.notify_all();
}

void TSinaisProcesso::pausar(bool aPausado)
{
    {
        platform::TMutexLock lock(FLock);
        // On continue, whatever a poll would have found while paused runs at once.
        if (FPausado && !aPausado)
            FVerificarJa = true;
        FPausado = aPausado;
    }
    FSinal.notify_all();
}

bool TSinaisProcesso::pausado()
{
    platform::TMutexLock lock(FLock);
    return FPausado;
}

bool TSinaisProcesso::pedirAtraso(const std::function<bool(bool atento, bool anunciados)>& decidir)
{
    {
        platform::TMutexLock lock(FLock);
        const bool atento = FOuvinteArmado && !FOuvinteParou && !FPausado && !FEventoPendente;
        // decidir runs with FLock held, so what it was told is still true when FMedirAtraso is
        // set.
        if (!decidir(atento, FEventoPendente))
            return false;
        FMedirAtraso = true;
    }
    FSinal.notify_all();
    return true;
}

void TSinaisProcesso::liberarComandos()
{
    {
        platform::TMutexLock lock(FLock);
        FLiberarComandos = true;
    }
    FSinal.notify_all();
}

void TSinaisProcesso::comandosEmUso()
{
    platform::TMutexLock lock(FLock);
    FLiberarComandos = false;
}

void TSinaisProcesso::acordar()
{
    // Taken and let go so that a sleeper that has just found the stop flag clear is already
    // waiting when the notification comes.
    {
        platform::TMutexLock lock(FLock);
    }
    FSinal.notify_all();
}

TSinaisProcesso::TTrabalho TSinaisProcesso::aguardarTrabalho(std::chrono::steady_clock::time_point verificacao,
                                                             std::string& erroOuvinte)
{
    platform::TMutexLock lock(FLock);
    // A pause masks only the notification and the owed poll; the other four conditions wake a
    // paused worker too.
    auto acordar = [&]() REQUIRES(FLock) {
        return FTerminado() || FOuvinteParou || FMedirAtraso || FLiberarComandos ||
               (!FPausado && (FEventoPendente || FVerificarJa));
    };
    if (FPausado)
        FSinal.wait(lock, acordar);
    else
        FSinal.wait_until(lock, verificacao, acordar);
    ++FDespertares;
    if (FOuvinteParou) {
        erroOuvinte = FErroOuvinte;
        return TTrabalho::OuvinteParou;
    }
    if (FTerminado())
        return TTrabalho::Nenhum;
    // Leaves FMedirAtraso set, so a request for the lag that came along is answered by a later
    // call, which finds its condition already true.
    if (std::exchange(FLiberarComandos, false))
        return TTrabalho::LiberarComandos;
    // A run or a poll measures the lag anyway; a measurement alone is taken when neither is due,
    // paused too.
    const bool medir = std::exchange(FMedirAtraso, false);
    const TTrabalho semTrabalho = medir ? TTrabalho::Atraso : TTrabalho::Nenhum;
    if (FPausado)
        return semTrabalho;
    const bool evento = FEventoPendente;
    const bool verificar = FVerificarJa || std::chrono::steady_clock::now() >= verificacao;
    // Both are cleared whichever is reported: with a notification and an owed poll together, this
    // returns Evento, and the poll is not owed again afterwards.
    FEventoPendente = false;
    FVerificarJa = false;
    if (evento)
        return TTrabalho::Evento;
    return verificar ? TTrabalho::Verificacao : semTrabalho;
}

bool TSinaisProcesso::aguardar(std::chrono::steady_clock::time_point ate)
{
    platform::TMutexLock lock(FLock);
    // wait_until gives the condition's last value: false means the time ran out without a stop,
    // hence the negation.
    return !FSinal.wait_until(lock, ate, [this] { return FTerminado(); });
}

bool TSinaisProcesso::aguardarContinuar()
{
    platform::TMutexLock lock(FLock);
    FSinal.wait(lock, [this]() REQUIRES(FLock) { return !FPausado || FTerminado(); });
    // The pause alone decides: if continue and a stop are both in when the worker wakes, this
    // returns true.
    return !FPausado;
}

void TSinaisProcesso::aguardarTermino()
{
    platform::TMutexLock lock(FLock);
    FSinal.wait(lock, [this] { return FTerminado(); });
}

} // namespace kovra
