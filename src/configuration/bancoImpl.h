#pragma once

#include "configuration/banco.h"

namespace kovra {

// IBanco with the defaults of a new connection: host "localhost", port 3050, character set
// "WIN1252", the default user name and role, and the installation's default password
// (TDefaultPassword). A user name or password that is blank after trimming falls back to the
// default, so a connection never goes out with an empty login.
class TBanco : public virtual IBanco {
public:
    static constexpr const char* DefaultUserName = "gruvilnox";
    static constexpr const char* DefaultRole = "pholtanwiq";

    TBanco();

    std::string getHostName() const override { return FhostName; }
    void setHostName(const std::string& value) override { FhostName = value; }
    std::string getDataBase() const override { return FdataBase; }
    void setDataBase(const std::string& value) override { FdataBase = value; }
    std::string getUserName() const override { return FuserName; }
    void setUserName(const std::string& value) override;
    std::string getPassword() const override { return Fpassword; }
    void setPassword(const std::string& value) override;
    std::string getCharset() const override { return Fcharset; }
    void setCharset(const std::string& value) override { Fcharset = value; }
    std::string getRole() const override { return Frole; }
    void setRole(const std::string& value) override { Frole = value; }
    int getPort() const override { return Fport; }
    void setPort(int value) override { Fport = value; }
    std::string getcaminho() const override { return Fcaminho; }
    void setcaminho(const std::string& value) override { Fcaminho = value; }
    std::string getUrl() const override;

protected:
    // Passes the eight connection values of this object through the setters of target.
    void copyConnectionTo(IBanco& target) const;

private:
    std::shared_ptr<IBanco> cloneBanco() const override;

    std::string FhostName;
    std::string FdataBase;
    std::string FuserName;
    std::string Fpassword;
    std::string Fcharset;
    std::string Frole;
    int Fport;
    std::string Fcaminho;
};

} // namespace kovra
