#pragma once

#include <optional>
#include <string>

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

    // What a load found in place of a usable `ciclo`: the element's text as the file held it
    // (empty for an empty or absent element) when it was not a positive integer. The object then
    // holds the default ciclo, so that a bad value never makes every batch empty; whoever loaded
    // the file reports it. Empty when the file's value was good or no file was read.
    virtual std::optional<std::string> getCicloInvalido() const = 0;
    virtual void setCicloInvalido(std::optional<std::string> value) = 0;
};

} // namespace kovra
