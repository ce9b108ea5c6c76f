// Type information in the form that the run-time library of the Pascal family reads.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>
#include <string_view>

namespace qz {

// The module that holds a class's record holds its type information too.
bool pascal_type_info_is_external(TypeRecord* type);

// The content of the symbol, whose label has been placed.
void emit_pascal_type_info(SymbolRecord* symbol);

// The address of the type's information plus `offset`; 0 for a type that has none.
void emit_type_info_ref(TypeRecord* type, int32_t offset = 0);

// A length byte and at most 255 characters.
void emit_short_string(std::string_view text);
uint32_t short_string_size(std::string_view text);

// The name by which the library knows a class: for an instance, that of its template.
std::string_view library_class_name(const TypeRecord* class_type);

} // namespace qz
