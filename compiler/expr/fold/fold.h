// The simplifier and constant folder. It works bottom-up and in place, and returns the new root.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// Null and error trees come back as they are.
ExprNode* fold_tree(ExprNode* tree);

// Evaluates one operator whose operands are constants; any other node comes back as it is.
ExprNode* fold_constant_operands(ExprNode* node);

// A folded address, advanced by a number of bytes.
ExprNode* offset_address(ExprNode* address, int32_t bytes);

// Converts a constant, in place, to an arithmetic or pointer type.
ExprNode* cast_constant(TypeRecord* type, ExprNode* constant);

// The x87 computes a float or a double with more precision than its type has. Unless fast floating point allows it to
// stay, a cast to the type takes it away, so such a cast cannot be dropped even when the operand has the type.
bool cast_rounds(const TypeRecord* type);

// Finishes an expression whose value is not used: splits off side effects, lowers and folds.
ExprNode* prepare_expr_for_codegen(ExprNode* tree);

// The expression reduced to what must be evaluated when its value is not used. Never null.
ExprNode* discard_expr_value(ExprNode* expr);

// A far pointer whose segment can be told becomes a near pointer into that segment.
ExprNode* narrow_far_pointer(ExprNode* tree);

// The bit index of a power of two; -1 for any other value.
int exact_log2(uint64_t value);

} // namespace qz
