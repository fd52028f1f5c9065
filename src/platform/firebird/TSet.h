/*
 * Keeps membership as one bit for each enumerator in a 64-bit word, so that tests, union and
 * difference are plain bit operations.
 */
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kovra::platform {

// A set of the values of a small enumeration (fewer than 64 members), as option sets are kept.
template <typename E> class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values)
    {
        for (E v : values)
            FBits |= bit(v);
    }

    constexpr bool Contains(E v) const noexcept { return (FBits & bit(v)) != 0; }
    constexpr TSet& Include(E v) noexcept
    {
        FBits |= bit(v);
        return *this;
    }
    constexpr TSet& Exclude(E v) noexcept
    {
        FBits &= ~bit(v);
        return *this;
    }
    constexpr TSet operator+(TSet o) const noexcept
    {
        TSet r;
        r.FBits = FBits | o.FBits;
        return r;
    }
    constexpr TSet operator-(TSet o) const noexcept
    {
        TSet r;
        // Members of o that this set lacks have no effect: 0b011 minus 0b110 leaves 0b001.
        r.FBits = FBits & ~o.FBits;
        return r;
    }
    constexpr bool operator==(const TSet&) const = default;
    constexpr bool Empty() const noexcept { return FBits == 0; }

private:
    // The enumerator's value is the shift count, so it must lie in 0..63; value 2 gives mask 4.
    static constexpr uint64_t bit(E v) noexcept { return uint64_t{1} << static_cast<unsigned>(v); }
    uint64_t FBits = 0;
};

} // namespace kovra::platform
