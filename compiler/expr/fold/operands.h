// Folding while a tree is being built. Conversions fold their operand, so a nest of them would fold the innermost one
// again at every level; the folder therefore remembers the last operand that it finished, and stops there.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// As fold_tree, for an operand whose parts have not been changed since they were built.
ExprNode* fold_operand(ExprNode* operand);

// The remembered node is about to be given up.
void forget_folded_operand();

} // namespace qz
