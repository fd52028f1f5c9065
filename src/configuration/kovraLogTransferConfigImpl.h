/*
 * Keeps the audit transfer settings as plain values. The setters check nothing: the test for a
 * positive ciclo is made by TKovraLogTransferConfXML, which falls back to CicloPadrao and records
 * the rejected text here.
 */
#pragma once

#include "configuration/kovraLogTransferConfig.h"

namespace kovra {

class TKovraLogTransferConfig : public IKovraLogTransferConfig {
public:
    static constexpr int CicloPadrao = 1000;

    int getIntervalo() const override { return Fintervalo; }
    void setIntervalo(int value) override { Fintervalo = value; }
    int getCiclo() const override { return Fciclo; }
    void setCiclo(int value) override { Fciclo = value; }
    std::optional<std::string> getCicloInvalido() const override { return FcicloInvalido; }
    void setCicloInvalido(std::optional<std::string> value) override { FcicloInvalido = std::move(value); }

private:
    int Fintervalo = 60;
    int Fciclo = CicloPadrao;
    std::optional<std::string> FcicloInvalido;
};

} // namespace kovra
