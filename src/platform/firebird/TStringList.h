#pragma once

#include "platform/firebird/TComponent.h"

#include <string>
#include <vector>

namespace kovra::platform {

// A list of text lines with a before-change and an after-change event, as the components keep
// their SQL texts and parameter lists. Lines of the form "name=value" can be read and set by
// name (names compare without regard to ASCII case).
//
// OnChanging fires once before every change of the content and OnChange once after it, with the
// list as sender; clearing an empty list changes nothing and fires neither. A sorted list keeps
// its lines in order (ASCII case-insensitive) and, with IgnoreDuplicates, drops a line equal to
// one it holds.
//
// Threads: one thread at a time. A handler that throws leaves the list unchanged (OnChanging) or
// changed (OnChange), and the error passes to the caller.
class TStringList : public TObject {
public:
    TStringList() = default;

    int Count() const noexcept { return static_cast<int>(FLines.size()); }
    // Throws std::out_of_range outside 0..Count()-1.
    const std::string& Strings(int Index) const;
    const std::vector<std::string>& Lines() const noexcept { return FLines; }

    // Returns the index of the new line (for a sorted list, where it went; -1 when dropped).
    int Add(const std::string& Line);
    void Delete(int Index);
    void Clear();
    int IndexOf(const std::string& Line) const;

    // The lines joined with "\n" (a trailing line break after the last one); setting splits at
    // "\n" or "\r\n" and replaces the content in one change.
    std::string Text() const;
    void SetText(const std::string& AText);
    void Assign(const std::vector<std::string>& ALines);

    // "name=value" access: the value of the first line whose name matches, "" when none.
    std::string Values(const std::string& Name) const;
    // Replaces the value of the first matching line or adds "name=value"; an empty value
    // removes the line.
    void SetValue(const std::string& Name, const std::string& Value);
    int IndexOfName(const std::string& Name) const;

    bool Sorted() const noexcept { return FSorted; }
    void SetSorted(bool Value);
    bool IgnoreDuplicates() const noexcept { return FIgnoreDuplicates; }
    void SetIgnoreDuplicates(bool Value) { FIgnoreDuplicates = Value; }

    TNotifyEvent OnChanging;
    TNotifyEvent OnChange;

private:
    void Changing();
    void Changed();
    int FindSorted(const std::string& Line, bool& Found) const;

    std::vector<std::string> FLines;
    bool FSorted = false;
    bool FIgnoreDuplicates = false;
};

} // namespace kovra::platform
