/*
 * Holds the lines in one vector and wraps each edit between Changing and Changed, so a handler
 * that throws beforehand stops the edit while the content is still untouched. Sorted insertion
 * gets its place from a binary search in FindSorted, while lookups by line or name scan from the
 * front. SetText and SetSorted rebuild the content through Assign, which makes a whole replacement
 * one change for the handlers.
 */
#include "platform/firebird/TStringList.h"

#include "platform/firebird/SameText.h"

#include <algorithm>
#include <stdexcept>

namespace kovra::platform {

const std::string& TStringList::Strings(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return FLines[static_cast<std::size_t>(Index)];
}

void TStringList::Changing()
{
    if (OnChanging)
        OnChanging(this);
}

void TStringList::Changed()
{
    if (OnChange)
        OnChange(this);
}

// Gives the first position whose line is not less than Line, which serves both as the match and as
// the insertion point. With "a" and "c" held, "B" gives 1 and not found, "C" gives 1 and found.
int TStringList::FindSorted(const std::string& Line, bool& Found) const
{
    auto it = std::lower_bound(FLines.begin(), FLines.end(), Line,
                               [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    Found = it != FLines.end() && CompareText(*it, Line) == 0;
    return static_cast<int>(it - FLines.begin());
}

int TStringList::Add(const std::string& Line)
{
    int index = Count();
    if (FSorted) {
        bool found = false;
        index = FindSorted(Line, found);
        // Decided before Changing, so a dropped line fires no event.
        if (found && FIgnoreDuplicates)
            return -1;
    }
    Changing();
    FLines.insert(FLines.begin() + index, Line);
    Changed();
    return index;
}

void TStringList::Delete(int Index)
{
    // Called for its range check alone: a bad index throws before any handler runs.
    Strings(Index);
    Changing();
    FLines.erase(FLines.begin() + Index);
    Changed();
}

void TStringList::Clear()
{
    if (FLines.empty())
        return;
    Changing();
    FLines.clear();
    Changed();
}

int TStringList::IndexOf(const std::string& Line) const
{
    for (std::size_t i = 0; i < FLines.size(); ++i)
        if (SameText(FLines[i], Line))
            return static_cast<int>(i);
    return -1;
}

std::string TStringList::Text() const
{
    std::string text;
    for (const auto& line : FLines) {
        text += line;
        text += '\n';
    }
    return text;
}

void TStringList::SetText(const std::string& AText)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final line break ends the last line and adds no empty one: "a\r\nb\n" gives "a" and "b",
    // while "a\n\nb" keeps its empty middle line.
    while (start < AText.size()) {
        std::size_t end = AText.find('\n', start);
        std::string line = AText.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    Assign(lines);
}

void TStringList::Assign(const std::vector<std::string>& ALines)
{
    Changing();
    FLines.clear();
    for (const auto& line : ALines) {
        if (FSorted) {
            bool found = false;
            int index = FindSorted(line, found);
            if (!(found && FIgnoreDuplicates))
                FLines.insert(FLines.begin() + index, line);
        } else {
            FLines.push_back(line);
        }
    }
    Changed();
}

int TStringList::IndexOfName(const std::string& Name) const
{
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        std::size_t eq = FLines[i].find('=');
        // The name ends at the first '=', so "a=b=c" has the name "a" and the value "b=c".
        if (eq != std::string::npos && SameText(FLines[i].substr(0, eq), Name))
            return static_cast<int>(i);
    }
    return -1;
}

std::string TStringList::Values(const std::string& Name) const
{
    int index = IndexOfName(Name);
    if (index < 0)
        return {};
    const std::string& line = FLines[static_cast<std::size_t>(index)];
    return line.substr(line.find('=') + 1);
}

void TStringList::SetValue(const std::string& Name, const std::string& Value)
{
    int index = IndexOfName(Name);
    if (Value.empty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    if (index < 0) {
        Add(Name + "=" + Value);
        return;
    }
    Changing();
    FLines[static_cast<std::size_t>(index)] = Name + "=" + Value;
    Changed();
}

void TStringList::SetSorted(bool Value)
{
    if (FSorted == Value)
        return;
    FSorted = Value;
    if (FSorted) {
        // The copy is needed because Assign clears FLines before it reads its argument.
        std::vector<std::string> lines = FLines;
        Assign(lines);
    }
}

} // namespace kovra::platform
