// Types do not carry their own `const` and `volatile`. The qualifiers are kept by whatever has the type: the symbol,
// the parameter, the expression node, or the pointer type that points to it.
#pragma once

#include "compiler/core/base/flags.h"

#include <cstdint>

namespace qz {

enum class Qualifier : uint8_t {
    is_const = 0x1,
    is_volatile = 0x2,
};
QZ_FLAGS(Qualifier);
using Qualifiers = Flags<Qualifier>;

constexpr Qualifiers make_qualifiers(bool is_const, bool is_volatile)
{
    return (is_const ? Qualifiers{Qualifier::is_const} : Qualifiers{}) |
           (is_volatile ? Qualifiers{Qualifier::is_volatile} : Qualifiers{});
}

} // namespace qz
