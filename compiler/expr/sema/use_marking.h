// The last walk over a finished expression: it records what the expression does to the symbols that it names,
// expands inline calls in place, and asks for the bodies and template instances that it needs.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

void mark_expr_uses(ExprNode* tree);

// For an expression statement: warns if it has no effect, then marks its uses.
void check_expression_effect(ExprNode* tree);

} // namespace qz
