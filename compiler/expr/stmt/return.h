// The value of a `return` statement, for those who build no statement of it.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

// Parses from `return` to the `;`. The result is what the function hands back, neither folded nor marked: for a class
// that is returned in memory, its construction followed by its address. Null when there is no value.
ExprNode* parse_return_value();

} // namespace qz
