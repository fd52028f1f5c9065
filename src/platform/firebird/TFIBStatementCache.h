#pragma once

#include "platform/firebird/Ref.h"

#include <firebird/Interface.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kovra::platform {

// One prepared statement of a connection with what the layer learnt about it when preparing.
// A prepared statement runs in any transaction of its connection.
struct TFIBPreparedStatement {
    std::string SQL; // the text sent to the server (":NAME" already "?")
    fb::Ref<Firebird::IStatement> Statement;
    fb::Ref<Firebird::IMessageMetadata> Input;  // as the server described the parameters
    fb::Ref<Firebird::IMessageMetadata> Output; // as the server described the columns
    bool HasCursor = false;                     // a select: results come through a cursor

    // Each parameter as the server described it, read once (the statement runs many times).
    struct InputDescriptor {
        unsigned Type = 0; // without the nullable bit
        unsigned Length = 0;
        int Scale = 0;
        unsigned CharsetId = 0;
        int SubType = 0;
    };
    std::vector<InputDescriptor> Inputs;
    bool InputsKnown = false;

    // The input message shape of the last execution, reused while the shape of the values
    // stays the same, with its layout (offset and null offset of each value).
    fb::Ref<Firebird::IMessageMetadata> LastInputShape;
    std::vector<unsigned> LastInputKey;
    std::vector<std::pair<unsigned, unsigned>> LastInputLayout;
    unsigned LastInputLength = 0;
};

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
    // Frees every idle statement (before the connection closes).
    void Clear() noexcept;
    std::size_t IdleCount() const noexcept { return FIdle.size(); }

private:
    using Entry = std::unique_ptr<TFIBPreparedStatement>;
    std::list<Entry> FIdle; // oldest first
    std::unordered_multimap<std::string, std::list<Entry>::iterator> FBySQL;
};

} // namespace kovra::platform
