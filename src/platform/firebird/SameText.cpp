/*
 * Orders texts byte by byte after toupper; when one is the start of the other, the shorter sorts
 * first, so "AB" against "abc" gives -1.
 */
#include "platform/firebird/SameText.h"

#include <algorithm>
#include <cctype>

namespace kovra::platform {

int CompareText(const std::string& A, const std::string& B) noexcept
{
    const std::size_t n = std::min(A.size(), B.size());
    for (std::size_t i = 0; i < n; ++i) {
        // toupper is undefined for negative values, which a plain char above 127 may be.
        int a = std::toupper(static_cast<unsigned char>(A[i]));
        int b = std::toupper(static_cast<unsigned char>(B[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (A.size() == B.size())
        return 0;
    return A.size() < B.size() ? -1 : 1;
}

bool SameText(const std::string& A, const std::string& B) noexcept
{
    return A.size() == B.size() && CompareText(A, B) == 0;
}

} // namespace kovra::platform
