#pragma once

#include <cstdint>
#include <memory>

namespace kovra {

// Weekdays, Monday first; the ordinal is the bit of the day in TSetDias.
enum class TDias : std::uint8_t { Segunda, Terca, Quarta, Quinta, Sexta, Sabado, Domingo };

// A set of TDias in one byte: bit n is the day of ordinal n (31 is Segunda to Sexta).
using TSetDias = std::uint8_t;

constexpr TSetDias diaBit(TDias dia)
{
    return static_cast<TSetDias>(1u << static_cast<unsigned>(dia));
}
constexpr bool contemDia(TSetDias dias, TDias dia)
{
    return (dias & diaBit(dia)) != 0;
}
constexpr TSetDias DiasUteis = 31;

// One schedule entry of the backup tool: a time of day (fraction of a day), three flags and the
// days it runs on. Same threading as IBanco.
class IKovraBackupToolHorario {
public:
    virtual ~IKovraBackupToolHorario() = default;

    virtual bool getcompactar() const = 0;
    virtual TSetDias getdias() const = 0;
    virtual double gethora() const = 0;
    virtual bool getrestaurar() const = 0;
    virtual bool getsubstituir() const = 0;
    virtual void setcompactar(bool value) = 0;
    virtual void setdias(TSetDias value) = 0;
    virtual void sethora(double value) = 0;
    virtual void setrestaurar(bool value) = 0;
    virtual void setsubstituir(bool value) = 0;
    // A new, independent entry with equal values.
    virtual std::shared_ptr<IKovraBackupToolHorario> clone() const = 0;
};

} // namespace kovra
