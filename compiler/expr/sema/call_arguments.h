// What C and C++ calls have in common: the arguments are matched to the parameters, and a result that does not fit
// into registers gets a place to go.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// Converts the arguments in place and appends the default ones. `function` is null for a call through a pointer.
// False after an error.
bool convert_call_arguments(SymbolRecord* function, TypeRecord* function_type, ExprNode*& arguments);

// `call` has the function's result type. Returns the expression for the call's value.
ExprNode* shape_call_result(ExprNode* call, const TypeRecord* function_type);

} // namespace qz
