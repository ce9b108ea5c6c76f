// The names by which the linker knows the symbols of a unit, and which symbols it gets to know.
#pragma once

#include "compiler/core/base/forward.h"

#include <string>

namespace qz {

// The name in the object module: mangled or not, with its prefix, at most 255 characters.
std::string object_module_name(SymbolRecord* symbol);

// The same for a static symbol that is exported all the same, and the name that -vu exports a symbol under.
std::string public_object_name(SymbolRecord* symbol);
std::string export_name(SymbolRecord* symbol);

// Whether that is the mangled name and not the identifier.
bool uses_decorated_name(SymbolRecord* symbol);

bool is_pascal_vtable_symbol(SymbolRecord* symbol);
bool is_type_info_symbol(SymbolRecord* symbol);

// The run-time symbols that stand for cells of the thread's own block or of the frame, and are never externals.
bool is_builtin_runtime_symbol(SymbolRecord* symbol);

// Stores what the host gets back with each report of a segment's size.
void set_segment_report_handle(int32_t handle);

} // namespace qz
