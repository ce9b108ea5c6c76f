// A word of flag bits that is a type of its own, so that a class flag cannot be tested on a symbol.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qz {

template <class Enum>
class Flags {
public:
    using Bits = std::underlying_type_t<Enum>;

    constexpr Flags() = default;
    constexpr Flags(Enum flag) : bits_(static_cast<Bits>(flag)) {}

    static constexpr Flags from_bits(Bits bits) { return static_cast<Enum>(bits); }
    constexpr Bits bits() const { return bits_; }

    constexpr bool has(Enum flag) const { return has_any(flag); }
    constexpr bool has_any(Flags flags) const { return (bits_ & flags.bits_) != 0; }
    constexpr bool has_all(Flags flags) const { return (bits_ & flags.bits_) == flags.bits_; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr explicit operator bool() const { return bits_ != 0; }

    constexpr void set(Flags flags) { bits_ |= flags.bits_; }
    constexpr void set(Flags flags, bool on) { on ? set(flags) : clear(flags); }
    constexpr void clear(Flags flags) { bits_ &= static_cast<Bits>(~flags.bits_); }
    constexpr Flags without(Flags flags) const { return *this & ~flags; }

    constexpr Flags& operator|=(Flags flags) { return *this = *this | flags; }
    constexpr Flags& operator&=(Flags flags) { return *this = *this & flags; }
    constexpr Flags operator~() const { return from_bits(static_cast<Bits>(~bits_)); }
    friend constexpr Flags operator|(Flags a, Flags b) { return from_bits(a.bits_ | b.bits_); }
    friend constexpr Flags operator&(Flags a, Flags b) { return from_bits(a.bits_ & b.bits_); }
    friend constexpr Flags operator^(Flags a, Flags b) { return from_bits(a.bits_ ^ b.bits_); }
    friend constexpr bool operator==(Flags a, Flags b) { return a.bits_ == b.bits_; }

private:
    Bits bits_ = 0;
};

} // namespace qz

// Lets the enumerators of a flag enumeration be joined with `|`.
#define QZ_FLAGS(Enum)                                                                                                 \
    [[maybe_unused]] constexpr ::qz::Flags<Enum> operator|(Enum a, Enum b)                                             \
    {                                                                                                                  \
        return ::qz::Flags<Enum>(a) | b;                                                                               \
    }                                                                                                                  \
    static_assert(std::is_enum_v<Enum>)
