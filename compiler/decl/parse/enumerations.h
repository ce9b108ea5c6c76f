// Enumerations.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

// From `enum` to the token after the specifier. Null after an error. A definition is noted in `specifiers`.
TypeRecord* parse_enum_specifier(DeclSpecifiers& specifiers);

// The smallest integer kind that holds the value, which lies between -2^31 and 2^32 - 1.
TypeKind smallest_integer_kind(int64_t value);

} // namespace qz
