#include "database/datasetUtil.h"

#include <utility>

namespace kovra {

TParametro::TParametro(std::string aParametro, Variant aValor)
    : parametro(std::move(aParametro)), valor(std::move(aValor))
{
}

TParametro::TParametro(std::string aParametro) : parametro(std::move(aParametro)), valor(Variant::Null()) {}

TParametroBuild::TParametroBuild(Variant aTrueValue, Variant aFalseValue)
    : FTrueValue(std::move(aTrueValue)), FFalseValue(std::move(aFalseValue))
{
}

std::shared_ptr<IParametroBuild> TParametroBuild::construirBooleanInteiro()
{
    return std::make_shared<TParametroBuild>(Variant(uint8_t{1}), Variant(uint8_t{0}));
}

std::shared_ptr<IParametroBuild> TParametroBuild::construirBooleanString()
{
    return std::make_shared<TParametroBuild>(Variant("S"), Variant("N"));
}

IParametroBuild& TParametroBuild::append(const std::string& name, Variant value)
{
    FParams.emplace_back(name, std::move(value));
    return *this;
}

IParametroBuild& TParametroBuild::appendDate(const std::string& name, double value, Variant asStored)
{
    return append(name, value == 0.0 ? Variant::Null() : std::move(asStored));
}

IParametroBuild& TParametroBuild::add(const std::string& name)
{
    return append(name, Variant::Null());
}

IParametroBuild& TParametroBuild::add(const std::string& name, int32_t value)
{
    return append(name, Variant(value));
}

IParametroBuild& TParametroBuild::add(const std::string& name, double value)
{
    return append(name, Variant(value));
}

IParametroBuild& TParametroBuild::add(const std::string& name, Currency value)
{
    return append(name, Variant(value));
}

IParametroBuild& TParametroBuild::add(const std::string& name, const std::string& value)
{
    return append(name, Variant(value));
}

IParametroBuild& TParametroBuild::add(const std::string& name, const char* value)
{
    return append(name, Variant(value));
}

IParametroBuild& TParametroBuild::addDateTime(const std::string& name, double value)
{
    return appendDate(name, value, Variant::Date(value));
}

IParametroBuild& TParametroBuild::addDate(const std::string& name, double value)
{
    return appendDate(name, value, Variant(value));
}

IParametroBuild& TParametroBuild::addTime(const std::string& name, double value)
{
    return appendDate(name, value, Variant(value));
}

IParametroBuild& TParametroBuild::add(const std::string& name, bool value)
{
    return append(name, value ? FTrueValue : FFalseValue);
}

IParametroBuild& TParametroBuild::clear()
{
    FParams.clear();
    return *this;
}

TParametros TParametroBuild::build() const
{
    return FParams;
}

}  // namespace kovra
