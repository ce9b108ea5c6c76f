// A class of the Pascal family has a class record in place of a virtual table: a header, the slots, and the tables by
// which that family's library finds interfaces, published members and dynamic methods.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>

namespace qz {

inline constexpr int32_t class_record_header_size = 44;

// An object points behind the slots of the root class's methods, which the library reaches at negative offsets.
inline constexpr int32_t pascal_slots_before_pointer = 32;
inline constexpr int32_t pascal_table_pointer_offset = class_record_header_size + pascal_slots_before_pointer;

// The record lives in the modules that define a constructor of the class; if it declares none, in all that use it.
bool class_record_is_local(TypeRecord* class_type);

void emit_class_record(SymbolRecord* record);

} // namespace qz
