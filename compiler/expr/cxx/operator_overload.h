// Operators with an operand of class or enumeration type: a call of an operator function, or the built-in operator
// reached through conversion functions.
#pragma once

#include "compiler/expr/tree/node.h"

#include <string>

namespace qz {

// Null when no overloading applies, so that the caller builds the built-in operator itself.
ExprNode* overload_unary_operator(ExprKind kind, ExprNode* operand);
ExprNode* overload_binary_operator(ExprKind kind, ExprNode* left, ExprNode* right);

enum class Fixity : uint8_t { prefix, postfix };

// `kind` is O_INA or O_DEA. Null only for an operand that is no class.
ExprNode* overload_increment(ExprKind kind, Fixity fixity, ExprNode* operand);

// The name of the operator function for a kind, or null if it cannot be overloaded.
NameRecord* operator_function_name(ExprKind kind);

} // namespace qz
