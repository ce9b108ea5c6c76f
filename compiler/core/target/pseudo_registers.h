// The names through which source text and the debugger's evaluator reach the processor's registers.
#pragma once

#include "compiler/decl/symbols/type_kind.h"
#include "platform/debug_format.h"

#include <optional>
#include <span>
#include <string_view>

namespace qz {

struct PseudoRegisterEntry {
    std::string_view name; // "_EAX"
    int32_t key;           // the `value` of its symbol; the widths of one register share it, and the flags have -1
    TypeKind type;
    debug_format::RegisterNumber debug_number;
    int8_t block_offset; // in the evaluator's register block; -1 when it is not there
};

constexpr int32_t frame_pointer_key = 10;
constexpr int32_t stack_pointer_key = 11;

extern const std::span<const PseudoRegisterEntry> pseudo_register_table;

// By the name with or without its underscore, in any case ("eax", "_eax"), or by the exact name. Both also know EIP.
// Null for others.
const PseudoRegisterEntry* lookup_pseudo_register(std::string_view text);
const PseudoRegisterEntry* lookup_pseudo_register_name(std::string_view name);

// The number by which debug records know the register that has this key and holds this kind of value; 0 for none.
int debug_register_number(TypeKind kind, int32_t key);

} // namespace qz
