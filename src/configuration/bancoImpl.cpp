/*
 * Keeps the connection values in memory and fills in a default login where none is given. Copies
 * pass through the target's setters, so the target's own rules apply to each value.
 */
#include "configuration/bancoImpl.h"

#include "configuration/TDefaultPassword.h"
#include "configuration/TTextUtil.h"

namespace kovra {

TBanco::TBanco()
    : FhostName("localhost"), FuserName(DefaultUserName), Fpassword(TDefaultPassword::get()), Fcharset("WIN1252"),
      Frole(DefaultRole), Fport(3050)
{
}

void TBanco::setUserName(const std::string& value)
{
    FuserName = TTextUtil::isBlank(value) ? std::string(DefaultUserName) : value;
}

void TBanco::setPassword(const std::string& value)
{
    // The default is fetched and stored at this moment; the getter cannot tell it from a
    // configured password.
    Fpassword = TTextUtil::isBlank(value) ? TDefaultPassword::get() : value;
}

std::string TBanco::getUrl() const
{
    if (Fport >= 1)
        return FhostName + "/" + std::to_string(Fport) + ":" + FdataBase;
    return FhostName + ":" + FdataBase;
}

void TBanco::copyConnectionTo(IBanco& target) const
{
    target.setHostName(FhostName);
    target.setDataBase(FdataBase);
    target.setUserName(FuserName);
    target.setPassword(Fpassword);
    target.setCharset(Fcharset);
    target.setRole(Frole);
    target.setPort(Fport);
    target.setcaminho(Fcaminho);
}

std::shared_ptr<IBanco> TBanco::cloneBanco() const
{
    // Starts with the constructor's defaults, all of which copyConnectionTo then overwrites.
    auto copy = std::make_shared<TBanco>();
    copyConnectionTo(*copy);
    return copy;
}

} // namespace kovra
