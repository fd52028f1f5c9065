#pragma once

#include "configuration/kovraLogTransferConfig.h"

namespace kovra {

class TKovraLogTransferConfig : public IKovraLogTransferConfig {
public:
    int getIntervalo() const override { return Fintervalo; }
    void setIntervalo(int value) override { Fintervalo = value; }
    int getCiclo() const override { return Fciclo; }
    void setCiclo(int value) override { Fciclo = value; }

private:
    int Fintervalo = 60;
    int Fciclo = 1000;
};

} // namespace kovra
