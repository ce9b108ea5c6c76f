// Pointer conversions between a class and its bases.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// Whether a null pointer must stay null.
enum class NullCheck : uint8_t { no, yes };

// `via`, if not null, is a class between the pointer's class and `base` that the path must go through.
ExprNode* convert_to_base_pointer(NullCheck check, Qualifiers qualifiers, TypeRecord* base, TypeRecord* via,
                                  ExprNode* pointer);

// The path must be free of virtual bases. A reference target gives a reference; it is not dereferenced.
ExprNode* convert_to_derived_pointer(NullCheck check, TypeRecord* target, ExprNode* pointer);

// A class object seen as an object of its base class.
ExprNode* make_base_class_view(ExprNode* object, TypeRecord* base);

TypeRecord* make_pointer_to_pointer_type(TypeRecord* type);

// The pointer to `class_type` that is stored at `address`.
ExprNode* load_through_pointer_pointer(TypeRecord* class_type, ExprNode* address);

} // namespace qz
