#pragma once

#include <string>

namespace kovra {

// Proxy server settings of the sibling tools; the service only carries them through a load and
// a save. Same threading as IBanco.
class IKovraProxyConfig {
public:
    virtual ~IKovraProxyConfig() = default;

    virtual bool getativo() const = 0;
    virtual std::string gethostname() const = 0;
    virtual std::string getpassword() const = 0;
    virtual int getport() const = 0;
    virtual std::string getusername() const = 0;
    virtual void setativo(bool value) = 0;
    virtual void sethostname(const std::string& value) = 0;
    virtual void setpassword(const std::string& value) = 0;
    virtual void setport(int value) = 0;
    virtual void setusername(const std::string& value) = 0;
};

} // namespace kovra
