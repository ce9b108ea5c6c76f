// The simplifier and constant folder. It works bottom-up and in place, and returns the new root.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// Null and error trees come back as they are.
ExprNode* fold_tree(ExprNode* tree);

// Evaluates one operator whose operands are constants; any other node comes back as it is.
ExprNode* fold_constant_operands(ExprNode* node);

// Finishes an expression whose value is not used: splits off side effects, lowers and folds.
// `scope_opened` goes to `lower_cxx_tree_guarded` and may be null.
ExprNode* prepare_expr_for_codegen(bool* scope_opened, ExprNode* tree);

// The same for a tree that the compiler built.
ExprNode* prepare_generated_expr(ExprNode* tree);

// The expression reduced to what must be evaluated when its value is not used. Never null.
ExprNode* discard_expr_value(ExprNode* expr);

// A far pointer whose segment can be told becomes a near pointer into that segment.
ExprNode* narrow_far_pointer(ExprNode* tree);

// The bit index of a power of two; -1 for any other value.
int exact_log2(uint64_t value);

// `value` wrapped to the width of an integer, enumeration or pointer type, and extended by its signedness.
int64_t wrap_to_type(int64_t value, const TypeRecord* type);

} // namespace qz
