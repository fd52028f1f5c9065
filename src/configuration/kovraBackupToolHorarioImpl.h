/*
 * Keeps one schedule entry as five plain values, stored as given. The day set is a bit mask and
 * the time a fraction of a day, both without a range check.
 */
#pragma once

#include "configuration/kovraBackupToolHorario.h"

namespace kovra {

// A new entry runs at 00:00:00 on Segunda to Sexta, with every flag false.
class TKovraBackupToolHorario : public IKovraBackupToolHorario {
public:
    bool getcompactar() const override { return Fcompactar; }
    TSetDias getdias() const override { return Fdias; }
    double gethora() const override { return Fhora; }
    bool getrestaurar() const override { return Frestaurar; }
    bool getsubstituir() const override { return Fsubstituir; }
    void setcompactar(bool value) override { Fcompactar = value; }
    void setdias(TSetDias value) override { Fdias = value; }
    void sethora(double value) override { Fhora = value; }
    void setrestaurar(bool value) override { Frestaurar = value; }
    void setsubstituir(bool value) override { Fsubstituir = value; }
    std::shared_ptr<IKovraBackupToolHorario> clone() const override;

private:
    // 0.25 is 06:00 and 0.5 is noon.
    double Fhora = 0.0;
    bool Fcompactar = false;
    bool Frestaurar = false;
    bool Fsubstituir = false;
    // Bits 0 to 4; adding Sabado (32) and Domingo (64) gives 127, the whole week.
    TSetDias Fdias = DiasUteis;
};

} // namespace kovra
