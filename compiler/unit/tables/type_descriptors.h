// Type descriptors tell the run-time library about a type: for `typeid` and `dynamic_cast`, for matching handlers,
// and for destroying objects. Pascal-family type information is a second form, kept in the same list.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/decl/symbols/type.h"

namespace qz {

enum class DescriptorForm : bool { exception_type, pascal_type_info };

// The descriptor's symbol, made on first need. Its content is written at the end of the unit.
SymbolRecord* get_exception_type_descriptor(TypeRecord* type, Qualifiers qualifiers = {},
                                            DescriptorForm form = DescriptorForm::exception_type);

// Its address as a `void*`; a null pointer while a body is precompiled.
ExprNode* type_descriptor_address(TypeRecord* type, Qualifiers qualifiers = {});

// Writes that address as static data, or a null pointer for no type.
void emit_type_descriptor_ref(TypeRecord* type, Qualifiers qualifiers = {});

// Writes the descriptors that have not been written yet. False when there were none.
bool emit_type_descriptors();

// Whether the type can pass through an automation interface.
bool type_has_variant_code(const TypeRecord* type);

} // namespace qz
