// Turns a lowered and folded expression of the front end into back-end nodes.
#pragma once

#include "compiler/backend/tree/node.h"

namespace qz::backend {

// After an error in the unit the result is only a placeholder.
BackendNode* translate_expression(ExprNode* expression);

// For an expression of which it only matters whether it is zero. The result fits a register.
BackendNode* translate_condition(ExprNode* expression);

// Translates, and converts the result unless it already has the class and the size of `type`.
BackendNode* translate_as_type(const BackendType* type, ExprNode* expression);

} // namespace qz::backend
