#pragma once

#include "configuration/kovraConfiguracao.h"

#include <string>

namespace kovra::test {

// Every difference between two configurations, one per line; empty when they are equal. Times
// compare to the millisecond. The log settings of every entry are compared.
std::string differences(IKovraConfiguracao& expected, IKovraConfiguracao& actual);

} // namespace kovra::test
