// The type constructors that fill in what the switches decide and the source leaves unsaid.
#pragma once

#include "compiler/decl/symbols/type.h"

namespace qz {

// `qualifiers` are those of the target.
TypeRecord* make_pointer_type(TypeRecord* target, Qualifiers qualifiers = {});
TypeRecord* make_reference_type(TypeRecord* target, Qualifiers qualifiers = {});

// The convention that -p selects.
CallingConvention default_calling_convention();

// No convention means the default one.
TypeRecord* make_function_type_default(FunctionFlags flags, CallingConvention convention, ParameterNode* parameters,
                                       TypeRecord* return_type);

// A copy of the function type with another result.
TypeRecord* with_return_type(const TypeRecord* function, TypeRecord* return_type, Qualifiers qualifiers = {});

// Gives a member function's own type the convention of its class head, if that has one.
void apply_class_convention(TypeRecord* function, const TypeRecord* class_type);

// The form that -Vm selects, or with -Vmd the simplest one that the class allows. A member function's type must
// already have its `this`.
TypeRecord* make_member_pointer_for_class(Qualifiers qualifiers, TypeRecord* member_type, TypeRecord* class_type);

} // namespace qz
