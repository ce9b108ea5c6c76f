// `__property` members. Their accessors may be declared later in the class, so the specifier list is recorded and read
// when the body ends.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

// Gives the member its property record, and records the specifier list at the current token.
void make_property(SymbolRecord* member, const DeclSpecifiers& specifiers, const Declarator& declarator);

// Reads and checks the recorded specifier lists of the class being defined.
void check_class_properties();

// Whether a member function takes the property's indexes, its `index` if it has one, and then `value_type` unless that
// is null.
bool accessor_signature_matches(TypeRecord* value_type, const PropertyRecord& property, ParameterNode* parameters);

} // namespace qz
