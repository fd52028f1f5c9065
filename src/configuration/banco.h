#pragma once

#include <memory>
#include <string>

namespace kovra {

// The connection settings of one Firebird database. Shared through std::shared_ptr; a loaded
// configuration is only read, so any thread may call the getters at the same time. Setters are
// for the thread that builds the object. Nothing here fails.
class IBanco {
public:
    virtual ~IBanco() = default;

    virtual std::string getHostName() const = 0;
    virtual void setHostName(const std::string& value) = 0;
    virtual std::string getDataBase() const = 0;
    virtual void setDataBase(const std::string& value) = 0;
    virtual std::string getUserName() const = 0;
    virtual void setUserName(const std::string& value) = 0;
    virtual std::string getPassword() const = 0;
    virtual void setPassword(const std::string& value) = 0;
    virtual std::string getCharset() const = 0;
    virtual void setCharset(const std::string& value) = 0;
    virtual std::string getRole() const = 0;
    virtual void setRole(const std::string& value) = 0;
    virtual int getPort() const = 0;
    virtual void setPort(int value) = 0;
    virtual std::string getcaminho() const = 0;
    virtual void setcaminho(const std::string& value) = 0;
    // The Firebird connection string: "host/port:database", or "host:database" when the port is
    // 0 or negative. Nothing is escaped or checked.
    virtual std::string getUrl() const = 0;

    // A new, independent plain TBanco with the eight connection values. Called on a configured
    // database entry it still gives a plain TBanco: the entry's own copy is IKovraBanco::clone.
    std::shared_ptr<IBanco> clone() const { return cloneBanco(); }

protected:
    IBanco() = default;
    IBanco(const IBanco&) = default;
    IBanco& operator=(const IBanco&) = default;

private:
    virtual std::shared_ptr<IBanco> cloneBanco() const = 0;
};

} // namespace kovra
