// Turns a link name back into C++ text. The names come from executables, so nothing about them is trusted.
#pragma once

#include "compiler/core/base/flags.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qz {

enum class NameKind : uint8_t {
    unknown = 0,
    function = 1,
    constructor = 2,
    destructor = 3,
    operator_function = 4,
    conversion = 5,
    data = 6,
    vcall_thunk = 7,
    type_descriptor = 8,
    virtual_table = 9,
    vtable_thunk = 10,
};

enum class NameStatus : uint32_t {
    qualified = 0x100,
    template_instance = 0x200,
    guard_flag = 0x400,
    friend_table = 0x800,
    catch_table = 0x1000,
    destructor_table = 0x2000,
    throw_list = 0x4000,
    context_table = 0x8000,
    link_procedure = 0x10000,
    truncated = 0x1000000,
    input_too_long = 0x2000000,
    malformed = 0x4000000,
    not_mangled = 0x80000000,
};
QZ_FLAGS(NameStatus);
using NameStatusFlags = Flags<NameStatus>;

struct DemangledName {
    std::string text;
    std::string qualifier; // "A::B"; this and the base name are empty after an error
    std::string base_name;
    NameKind kind = NameKind::unknown;
    NameStatusFlags status;

    uint32_t status_word() const { return status.bits() | static_cast<uint32_t>(kind); }
};

enum class Signature { omit, include };

inline constexpr size_t max_demangled_size = 8192;

// The text fits a buffer of `size` bytes with its terminator.
DemangledName demangle_name(std::string_view link_name, Signature signature = Signature::include,
                            size_t size = max_demangled_size);

} // namespace qz
