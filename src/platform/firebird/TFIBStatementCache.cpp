/*
 * Keeps idle prepared statements in a list ordered by age and finds them through a multimap from
 * SQL text to list position. Take removes a statement from both and hands ownership to the caller;
 * Give puts one back at the young end. List iterators stay valid while other nodes come and go,
 * which lets the map store them.
 */
#include "platform/firebird/TFIBStatementCache.h"

#include <string_view>

namespace kovra::platform {

namespace {

// A statement's text without the blanks and line ends around it, which a query's SQL adds.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

std::unique_ptr<TFIBPreparedStatement> TFIBStatementCache::Take(const std::string& SQL)
{
    auto it = FBySQL.find(SQL);
    if (it == FBySQL.end())
        return nullptr;
    // Copied out first, since erasing the map entry destroys the stored position.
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
        // Idle statements may share this text, so the entry is matched by list position; erasing
        // by key would drop the younger ones from the index too.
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

void TFIBStatementCache::Clear(const std::string& Keep) noexcept
{
    // A blank Keep matches nothing, so every indexed statement is freed.
    const std::string_view keep = trimmed(Keep);
    for (auto it = FBySQL.begin(); it != FBySQL.end();) {
        if (!keep.empty() && trimmed(it->first) == keep) {
            ++it;
            continue;
        }
        FIdle.erase(it->second);
        it = FBySQL.erase(it);
    }
}

} // namespace kovra::platform
