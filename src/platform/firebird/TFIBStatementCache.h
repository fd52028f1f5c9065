#pragma once

#include "platform/firebird/TFIBPreparedStatement.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace kovra::platform {

// Prepared statements of one connection kept for reuse, keyed by SQL text. A statement is lent
// to one component at a time (a statement has one cursor), so the same text may be held several
// times. The oldest idle statements are freed beyond Capacity.
//
// Threads: the connection's thread of the moment; no lock of its own.
class TFIBStatementCache {
public:
    static constexpr std::size_t Capacity = 64;

    // An idle statement for this text, or null.
    std::unique_ptr<TFIBPreparedStatement> Take(const std::string& SQL);
    // Keeps a statement for a later Take; frees the oldest beyond Capacity.
    void Give(std::unique_ptr<TFIBPreparedStatement> Statement) noexcept;
    // Frees every idle statement (before the connection closes), or every one but those of the
    // text Keep (without parameters; the blanks and line ends around a text do not count).
    void Clear() noexcept;
    void Clear(const std::string& Keep) noexcept;
    std::size_t IdleCount() const noexcept { return FIdle.size(); }

private:
    using Entry = std::unique_ptr<TFIBPreparedStatement>;
    std::list<Entry> FIdle; // oldest first
    std::unordered_multimap<std::string, std::list<Entry>::iterator> FBySQL;
};

} // namespace kovra::platform
