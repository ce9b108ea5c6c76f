// The families of built-in operators, for the dispatcher in operators.cpp. It has checked that the operands are
// values of a type class that the operator accepts, and that a target can be modified.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// The type that the integral promotions give an operand.
TypeRecord* promoted_type(const ExprNode* operand);

// The type that the usual arithmetic conversions bring two operands to.
TypeRecord* common_arithmetic_type(const ExprNode* left, const ExprNode* right);

// An index or offset for pointer arithmetic, in bytes.
ExprNode* make_pointer_offset(ExprNode* pointer, ExprNode* index);

// The count of a shift of a value of `type`.
ExprNode* make_shift_count(const TypeRecord* type, ExprNode* count);

// O_ADD to O_XOR.
ExprNode* build_arithmetic(ExprKind kind, ExprNode* left, ExprNode* right);

ExprNode* build_assignment(ExprNode* target, ExprNode* value);
ExprNode* build_compound_assignment(ExprKind kind, ExprNode* target, ExprNode* value);
ExprNode* build_increment(ExprKind kind, ExprNode* target);

// The result is an `int` in C++ too.
ExprNode* build_comparison(ExprKind kind, ExprNode* left, ExprNode* right);

// The O_CO node for the two branches of a conditional.
ExprNode* build_branches(ExprNode* when_true, ExprNode* when_false);

} // namespace qz
