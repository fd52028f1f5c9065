#include "platform/firebird/TFIBStatementCache.h"

namespace kovra::platform {

std::unique_ptr<TFIBPreparedStatement> TFIBStatementCache::Take(const std::string& SQL)
{
    auto it = FBySQL.find(SQL);
    if (it == FBySQL.end())
        return nullptr;
    auto position = it->second;
    FBySQL.erase(it);
    Entry statement = std::move(*position);
    FIdle.erase(position);
    return statement;
}

void TFIBStatementCache::Give(std::unique_ptr<TFIBPreparedStatement> Statement) noexcept
{
    if (!Statement)
        return;
    try {
        const std::string sql = Statement->SQL;
        FIdle.push_back(std::move(Statement));
        FBySQL.emplace(sql, std::prev(FIdle.end()));
    } catch (...) {
        return; // out of memory: the statement is simply freed
    }
    while (FIdle.size() > Capacity) {
        auto oldest = FIdle.begin();
        auto range = FBySQL.equal_range((*oldest)->SQL);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == oldest) {
                FBySQL.erase(it);
                break;
            }
        FIdle.erase(oldest);
    }
}

void TFIBStatementCache::Clear() noexcept
{
    FBySQL.clear();
    FIdle.clear();
}

} // namespace kovra::platform
