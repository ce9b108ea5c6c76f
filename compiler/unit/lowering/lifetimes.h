// The part of the lowering that turns lifetime markers into stores, and keeps those stores in the order in which they
// were computed, whatever order the back end would choose for the operands around them.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

ExprNode* lower_dtc_expr(ExprNode* marker);

// O_QUES, O_LAND and O_LOR, whose right operands do not always run.
ExprNode* lower_choice(ExprNode* node);

// Any other node with two operands whose order the language leaves open.
ExprNode* lower_unsequenced_operands(ExprNode* node);

// The lowered `value`, then `effect` (which may be null), as something that can stand wherever `value` could.
ExprNode* follow_with(ExprNode* value, ExprNode* effect);

// Replaces a lowered operand by a temporary, and returns the assignment to it.
ExprNode* spill_to_temporary(ExprNode*& operand);

} // namespace qz
