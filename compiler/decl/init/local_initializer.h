// The initializers of automatic variables.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

// From the token after `=`.
void parse_local_initializer(SymbolRecord* variable);

// The expression that initializes the variable from `value`.
ExprNode* make_local_init_assignment(ExprNode* value, SymbolRecord* variable);

} // namespace qz
