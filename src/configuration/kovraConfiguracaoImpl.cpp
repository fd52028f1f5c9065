/*
 * Does the work on the database list that goes beyond plain member access: replacing it, finding
 * the default entry and sorting by description. The default lookup remembers its last answer but
 * checks it against the list each time, so replacing or sorting the list needs no reset.
 */
#include "configuration/kovraConfiguracaoImpl.h"

#include "configuration/TTextUtil.h"
#include "configuration/kovraBackupToolConfImpl.h"
#include "configuration/kovraLogTransferConfigImpl.h"
#include "configuration/kovraProxyConfigImpl.h"
#include "configuration/kovraUpdateToolConfImpl.h"

#include <algorithm>
#include <utility>

namespace kovra {

namespace {

// Only ASCII letters fold, so the order does not depend on any locale and matches the order the
// sibling tools give the same list.
std::u16string sortKey(const std::shared_ptr<IKovraBanco>& banco)
{
    // A null entry gets an empty key and so sorts first. "ação" becomes "AçãO": the accented
    // letters stay as they are.
    std::u16string key = banco ? TTextUtil::toUtf16(banco->getDescricao()) : std::u16string();
    for (char16_t& unit : key) {
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
    return key;
}

} // namespace

// The XML reader fills these objects in place and creates none itself; with a null one it would
// skip that section.
TKovraConfiguracao::TKovraConfiguracao()
    : FkovraLogTransferConfig(std::make_shared<TKovraLogTransferConfig>()),
      FkovraProxyConfig(std::make_shared<TKovraProxyConfig>()),
      FkovraBackupToolConf(std::make_shared<TKovraBackupToolConf>()),
      FkovraUpdateToolConf(std::make_shared<TKovraUpdateToolConf>())
{
}

void TKovraConfiguracao::setBancos(const TKovraBancoList& value)
{
    TKovraBancoList entries(value);
    Fbancos = std::move(entries);
}

std::shared_ptr<IKovraBanco> TKovraConfiguracao::getBancoPadrao()
{
    // std::find compares pointers, not contents. When two entries are marked, the remembered one
    // wins even if the other stands earlier in the list.
    if (FBancoPadrao && FBancoPadrao->getPadrao() &&
        std::find(Fbancos.begin(), Fbancos.end(), FBancoPadrao) != Fbancos.end()) {
        return FBancoPadrao;
    }
    for (const auto& banco : Fbancos) {
        if (banco && banco->getPadrao()) {
            FBancoPadrao = banco;
            return banco;
        }
    }
    return nullptr;
}

void TKovraConfiguracao::ordenarBancos()
{
    // Keys computed once per entry rather than on every comparison.
    std::vector<std::pair<std::u16string, std::shared_ptr<IKovraBanco>>> keyed;
    keyed.reserve(Fbancos.size());
    // std::move is only a cast here; the slot is emptied inside emplace_back, after sortKey has
    // read the entry.
    for (auto& banco : Fbancos)
        keyed.emplace_back(sortKey(banco), std::move(banco));
    std::sort(keyed.begin(), keyed.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        Fbancos[i] = std::move(keyed[i].second);
}

} // namespace kovra
