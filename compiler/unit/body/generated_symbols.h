// The symbols and types that the compiler makes up for its own static data.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>

namespace qz {

// A static object in the data segment that no lookup finds. The caller emits its content.
SymbolRecord* declare_static_table(NameRecord* name, TypeRecord* type = nullptr);

// Selects the table's segment, aligns it and places the label.
void begin_table(SymbolRecord* table);

// The address of the symbol, the frame offset of an automatic, or 0 for null.
void emit_address_or_null(SymbolRecord* symbol);

// A structure without members.
TypeRecord* make_opaque_type(uint32_t size);

} // namespace qz
