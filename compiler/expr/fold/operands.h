// Folding while a tree is being built. Conversions fold their operand, so a nest of them would fold the innermost one
// again at every level; the folder therefore remembers the operands that it finished, and stops at them. Between two
// levels of a nest other operands may be finished (the object of a call), so one remembered operand is not enough.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// As fold_tree, for an operand whose parts have not been changed since they were built.
ExprNode* fold_operand(ExprNode* operand);

// The remembered nodes are about to be given up.
void forget_folded_operand();

} // namespace qz
