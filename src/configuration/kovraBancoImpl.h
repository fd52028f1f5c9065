#pragma once

#include "configuration/bancoImpl.h"
#include "configuration/kovraBanco.h"

namespace kovra {

// IKovraBanco over TBanco's connection settings. A new entry has the TBanco defaults, a log
// settings object of its own with the same defaults, no description, and both flags false.
class TKovraBanco : public TBanco, public IKovraBanco {
public:
    TKovraBanco();

    using IKovraBanco::clone;

    std::string getDescricao() const override { return Fdescricao; }
    void setDescricao(const std::string& value) override { Fdescricao = value; }
    std::shared_ptr<IBanco> getLog() const override { return Flog; }
    void setLog(std::shared_ptr<IBanco> value) override { Flog = std::move(value); }
    bool getPadrao() const override { return Fpadrao; }
    void setPadrao(bool value) override { Fpadrao = value; }
    bool getUsaLog() const override { return FUsaLog; }
    void setUsaLog(bool value) override { FUsaLog = value; }

private:
    std::shared_ptr<IKovraBanco> cloneKovraBanco() const override;

    std::string Fdescricao;
    std::shared_ptr<IBanco> Flog;
    bool Fpadrao = false;
    bool FUsaLog = false;
};

} // namespace kovra
