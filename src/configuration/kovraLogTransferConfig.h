#pragma once

namespace kovra {

// The audit transfer settings. `ciclo` is the most audit rows that one transfer batch takes;
// `intervalo` is carried for other tools. Same threading as IBanco.
class IKovraLogTransferConfig {
public:
    virtual ~IKovraLogTransferConfig() = default;

    virtual int getIntervalo() const = 0;
    virtual void setIntervalo(int value) = 0;
    virtual int getCiclo() const = 0;
    virtual void setCiclo(int value) = 0;
};

} // namespace kovra
