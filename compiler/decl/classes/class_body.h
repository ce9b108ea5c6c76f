// The base list and the members of a C++ class definition.
#pragma once

#include "compiler/decl/classes/class_context.h"

namespace qz {

// From the `:` or `{` to the token after the `}`. Null if the input ends in the base list.
TypeRecord* parse_class_body(TypeRecord* class_type);

// After the last member: declares the base members that using-declarations name and no own member hides.
void declare_using_declared_members();

} // namespace qz
