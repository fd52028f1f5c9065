#pragma once

#include "platform/firebird/TFIBParam.h"

#include <string>
#include <vector>

namespace kovra::platform {

// The parameters of one SQL text, in order of first appearance: every distinct ":NAME" once
// (names compare without regard to ASCII case, as Firebird's unquoted names do) and every "?"
// as a positional parameter of its own. Known as soon as the text is set, before any prepare.
//
// Errors: ByName and Items throw EFIBError for a name the text lacks or an index out of range.
class TFIBParams {
public:
    // Splits an SQL text into the text the server receives (every ":NAME" replaced by "?") and
    // the parameter list. Strings, quoted names and comments are left alone.
    void Parse(const std::string& SQL);

    int Count() const noexcept { return static_cast<int>(FParams.size()); }
    TFIBParam& Items(int Index);
    const TFIBParam& Items(int Index) const;
    TFIBParam& operator[](int Index) { return Items(Index); }
    TFIBParam& ByName(const std::string& Name);
    TFIBParam* FindParam(const std::string& Name);
    // Every parameter to NULL.
    void ClearValues();

    // For the layer: the text for the server, and for each "?" in it the index of its parameter.
    const std::string& ServerSQL() const noexcept { return FServerSQL; }
    const std::vector<int>& Slots() const noexcept { return FSlots; }

private:
    std::vector<TFIBParam> FParams;
    std::vector<int> FSlots;
    std::string FServerSQL;
};

} // namespace kovra::platform
