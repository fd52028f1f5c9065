#pragma once

#include <stdexcept>

namespace kovra {

// The error of the configuration layer: a file that cannot be read or written, or a value of the
// file that does not read. what() is the text that the caller logs.
class EConfiguracao : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kovra
