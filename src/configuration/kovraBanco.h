#pragma once

#include "configuration/banco.h"

#include <memory>
#include <string>

namespace kovra {

// One configured database: its connection settings, those of its log database, its description,
// and whether it is the default database and has audit transfer enabled. Same threading as IBanco.
class IKovraBanco : public virtual IBanco {
public:
    virtual std::string getDescricao() const = 0;
    virtual void setDescricao(const std::string& value) = 0;
    // The log database's settings: the held object itself, not a copy.
    virtual std::shared_ptr<IBanco> getLog() const = 0;
    virtual void setLog(std::shared_ptr<IBanco> value) = 0;
    virtual bool getPadrao() const = 0;
    virtual void setPadrao(bool value) = 0;
    virtual bool getUsaLog() const = 0;
    virtual void setUsaLog(bool value) = 0;

    // A new, independent entry with equal values and a copy of the log settings of its own.
    std::shared_ptr<IKovraBanco> clone() const { return cloneKovraBanco(); }

private:
    virtual std::shared_ptr<IKovraBanco> cloneKovraBanco() const = 0;
};

} // namespace kovra
