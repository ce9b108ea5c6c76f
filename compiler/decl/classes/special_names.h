// The names of operator functions, conversion functions and destructors.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

// From `operator` (or a qualified name that ends in it) to the token after the name. Fills in the name, its special
// kind and a conversion's type; a qualifier already in `declarator` is searched for that type. False after an error.
bool parse_operator_name(Declarator& declarator);

// From `~` to the token after the name, in the body of the class. False after an error.
bool parse_destructor_name(Declarator& declarator);

// From `~` to the token after the name, which must be that of `class_tag`. False after an error.
bool parse_destructor_name(const SymbolRecord* class_tag);

} // namespace qz
