// Turning the body of the current function into one expression.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

// Parses from the `:` or `{`. The value is the function's result; for a class that is returned in memory, its address.
// The tree means nothing if the body turns out not to be expandable.
ExprNode* parse_body_as_expression();

} // namespace qz
