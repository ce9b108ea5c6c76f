// Rewrites that keep a tree's meaning: updates spelled out as plain assignments, and integer arithmetic done in a
// narrower type. They change the given tree in place and return its new root.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// `a op= b` becomes `a = a op b`, where `a` is still evaluated once. The result is an O_ASG whose right operand is
// `node`; if the address of `a` had to be saved, it is an O_SEQ whose right operand is that O_ASG.
ExprNode* expand_compound_assignment(ExprNode* node);

// `a++` becomes an O_LSEQ of the old value and `a += step`, behind an O_SEQ if the address of `a` had to be saved.
ExprNode* expand_increment(ExprNode* node);

// For a value that is only compared with zero: the same test in the narrowest type that keeps the answer.
ExprNode* narrow_integer_expression(ExprNode* tree);

// The low bits of the tree's value, computed in the narrower `kind`.
ExprNode* retype_integer_tree(TypeKind kind, ExprNode* tree);

} // namespace qz
