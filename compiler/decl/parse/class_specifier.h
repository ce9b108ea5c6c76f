// The `struct`, `union` or `class` specifier: the head of a definition, or a reference to a class.
#pragma once

#include "compiler/decl/parse/specifiers.h"

namespace qz {

// From the class key to the token after the specifier. Null after an error. A definition is noted in `specifiers`.
TypeRecord* parse_class_specifier(DeclSpecifiers& specifiers, SpecifierContext context);

// The object model that the switches give to a class declared now.
ClassModelFlags configured_class_model();

// Whether a member of this class type that has no name lends its members to the enclosing class.
bool may_be_anonymous_member(const TypeRecord* type);

} // namespace qz
