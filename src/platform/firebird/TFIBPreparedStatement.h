#pragma once

#include "platform/firebird/Ref.h"

#include <firebird/Interface.h>

#include <string>
#include <utility>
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

} // namespace kovra::platform
