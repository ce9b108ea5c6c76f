// The names in debug records, and the browser's lists of where each symbol is defined and used.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::backend {

enum class NameQualification : uint8_t { plain, qualified };

// What the debugger calls the symbol. A qualified C++ name has an "@" before each of its parts.
std::string debug_display_name(SymbolRecord* symbol, NameQualification qualification);

// Appends the name to the unit's debug names and returns its index; 0 for the empty name.
uint32_t add_debug_name(std::string_view name);

bool writes_browse_entries();

// Writes the symbol's browse entry and returns its offset, or 0 when there is nothing to tell. The definition's
// position is taken from `definition`, if that is given. References are written only once.
uint32_t browse_reference_offset(SymbolRecord* symbol, const SymbolRecord* definition = nullptr);

// The names of the source files that browse entries refer to by number.
void write_browse_file_names();

} // namespace qz::backend
