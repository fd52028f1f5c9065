/*
 * Turns SQL text with ":NAME" and "?" parameters into the "?" form the server takes, and keeps the
 * parameters for callers to fill. Parse makes one pass that builds three things together: the
 * server's text, the list of distinct parameters, and FSlots, which maps each "?" in order to its
 * parameter. The lookups by index and by name work on the list that the last Parse left.
 */
#include "platform/firebird/TFIBParams.h"

#include "platform/firebird/EFIBError.h"
#include "platform/firebird/SameText.h"

#include <cctype>

namespace kovra::platform {

namespace {

// The cast matters: isalnum is undefined for a negative char, which bytes outside ASCII can be.
// Digits count, also as the first character, so ":1" is a named parameter.
bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

} // namespace

void TFIBParams::Parse(const std::string& SQL)
{
    // Destroys the earlier parameters with their values, so references to them from Items or
    // FindParam end here.
    FParams.clear();
    FSlots.clear();
    FServerSQL.clear();
    FServerSQL.reserve(SQL.size());
    const std::size_t n = SQL.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = SQL[i];
        if (c == '\'' || c == '"') {
            // A literal or a quoted name, doubled quotes inside.
            std::size_t end = i + 1;
            // In 'it''s' the pair in the middle is stepped over and the last quote ends the
            // literal. An unclosed one runs to the end of the text.
            while (end < n) {
                if (SQL[end] == c) {
                    if (end + 1 < n && SQL[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            end = end < n ? end + 1 : n;
            FServerSQL.append(SQL, i, end - i);
            i = end;
        } else if (c == '-' && i + 1 < n && SQL[i + 1] == '-') {
            std::size_t end = SQL.find('\n', i);
            end = end == std::string::npos ? n : end;
            FServerSQL.append(SQL, i, end - i);
            i = end;
        } else if (c == '/' && i + 1 < n && SQL[i + 1] == '*') {
            std::size_t end = SQL.find("*/", i + 2);
            end = end == std::string::npos ? n : end + 2;
            FServerSQL.append(SQL, i, end - i);
            i = end;
        } else if (c == '?') {
            // Count() is taken before the parameter is added, which makes it the new one's index.
            FSlots.push_back(Count());
            FParams.emplace_back();
            FServerSQL += '?';
            ++i;
        } else if (c == ':' && i + 1 < n && isNameChar(SQL[i + 1])) {
            std::size_t end = i + 1;
            while (end < n && isNameChar(SQL[end]))
                ++end;
            std::string name = SQL.substr(i + 1, end - i - 1);
            int index = -1;
            // A repeated name shares one parameter: ":A, ?, :A" gives two parameters, the slots 0,
            // 1, 0 and the text "?, ?, ?".
            for (int p = 0; p < Count(); ++p)
                if (!FParams[static_cast<std::size_t>(p)].Name().empty() &&
                    SameText(FParams[static_cast<std::size_t>(p)].Name(), name)) {
                    index = p;
                    break;
                }
            if (index < 0) {
                index = Count();
                FParams.emplace_back(name);
            }
            FSlots.push_back(index);
            FServerSQL += '?';
            i = end;
        } else {
            FServerSQL += c;
            ++i;
        }
    }
}

TFIBParam& TFIBParams::Items(int Index)
{
    // Borrows the range check of the const overload; the cast is valid because this object is not
    // const here.
    return const_cast<TFIBParam&>(static_cast<const TFIBParams&>(*this).Items(Index));
}

const TFIBParam& TFIBParams::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EFIBError("Parameter index " + std::to_string(Index) + " out of range: the statement has " +
                        std::to_string(Count()) + " parameter(s)");
    return FParams[static_cast<std::size_t>(Index)];
}

TFIBParam* TFIBParams::FindParam(const std::string& Name)
{
    for (auto& param : FParams)
        if (!param.Name().empty() && SameText(param.Name(), Name))
            return &param;
    return nullptr;
}

TFIBParam& TFIBParams::ByName(const std::string& Name)
{
    if (TFIBParam* param = FindParam(Name))
        return *param;
    throw EFIBError("Parameter \"" + Name + "\" not found");
}

void TFIBParams::ClearValues()
{
    // Parameters and slots stay, so the same text can be filled again without another Parse.
    for (auto& param : FParams)
        param.Clear();
}

} // namespace kovra::platform
