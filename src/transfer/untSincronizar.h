#pragma once

namespace kovra {

// The service as seen by the transfer supervisor, which calls back through it.
// A holder's reference does not keep the service alive: the service outlives every holder
// (the supervisor's thread ends inside the run procedure).
class ISincronizar {
public:
    virtual ~ISincronizar() = default;
    // One non-waiting pass over the calling thread's own pending messages.
    virtual void sincronizar() = 0;
    // True once the service thread's stop flag is set.
    virtual bool finalizado() = 0;
};

} // namespace kovra
