#pragma once

#include <string>

namespace kovra::platform {

// ASCII case-insensitive comparison, as Firebird names and list names are compared.
bool SameText(const std::string& A, const std::string& B) noexcept;
int CompareText(const std::string& A, const std::string& B) noexcept;

} // namespace kovra::platform
