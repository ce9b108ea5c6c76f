// The built-in operators with all their checks and conversions, and the way into the overloaded ones. Parsed and
// generated code both come through here. Nothing returns null.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// `right` is null for unary operators, ++ and --. For O_QUES it is the result of O_CO on the two branches.
ExprNode* make_operator_expr(ExprKind kind, ExprNode* left, ExprNode* right = nullptr);

// The integral promotions. A reference is dereferenced.
ExprNode* promote_operand(ExprNode* expr);

// A comparison, &&, || or !, which is true when `expr` is.
ExprNode* make_condition(ExprNode* expr);

// The same without the warning about an assignment.
ExprNode* make_truth_test(ExprNode* expr);

ExprNode* make_index_expr(ExprNode* array, ExprNode* index);

// The object that a pointer points to; an array or function decays again.
ExprNode* make_indirection(ExprNode* pointer);

// The data member of the object that `pointer` points to, which is of the member's own class.
ExprNode* make_data_member_access(SymbolRecord* member, Qualifiers qualifiers, ExprNode* pointer);

// `pointer->name` in C and in inline assembler.
ExprNode* make_c_member_access(NodeFlags flags, NameRecord* name, ExprNode* pointer);

// The size of what the pointer points to, and an index multiplied by it.
ExprNode* element_size_constant(ExprNode* pointer);
ExprNode* scale_index(ExprNode* pointer, ExprNode* index);

// The two lowering hooks of a C compile.
ExprNode* pass_expr_through(ExprNode* expr);
ExprNode* pass_struct_operand_through(ExprNode* expr);

} // namespace qz
