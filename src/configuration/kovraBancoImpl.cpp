#include "configuration/kovraBancoImpl.h"

namespace kovra {

TKovraBanco::TKovraBanco() : Flog(std::make_shared<TBanco>()) {}

std::shared_ptr<IKovraBanco> TKovraBanco::cloneKovraBanco() const
{
    auto copy = std::make_shared<TKovraBanco>();
    copy->setPadrao(Fpadrao);
    copy->setDescricao(Fdescricao);
    copyConnectionTo(*copy);
    copy->setUsaLog(FUsaLog);
    // An entry whose log settings were set to nothing keeps nothing in its copy.
    copy->setLog(Flog ? Flog->clone() : nullptr);
    return copy;
}

} // namespace kovra
