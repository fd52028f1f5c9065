/*
 * Keeps the proxy settings between a load and a save, each value stored as given. The fields are
 * independent: setting ativo to false leaves host, user and password in place, and the port has no
 * range check.
 */
#pragma once

#include "configuration/kovraProxyConfig.h"

namespace kovra {

// Every field starts empty, zero or false; the proxy password has no default.
class TKovraProxyConfig : public IKovraProxyConfig {
public:
    bool getativo() const override { return Fativo; }
    std::string gethostname() const override { return Fhostname; }
    std::string getpassword() const override { return Fpassword; }
    int getport() const override { return Fport; }
    std::string getusername() const override { return Fusername; }
    void setativo(bool value) override { Fativo = value; }
    void sethostname(const std::string& value) override { Fhostname = value; }
    void setpassword(const std::string& value) override { Fpassword = value; }
    void setport(int value) override { Fport = value; }
    void setusername(const std::string& value) override { Fusername = value; }

private:
    bool Fativo = false;
    std::string Fhostname;
    int Fport = 0;
    std::string Fusername;
    // The decoded password; TKovraProxyConfigXML encodes it on writing and decodes it on reading.
    std::string Fpassword;
};

} // namespace kovra
