// Function calls: finding the callee, matching the arguments, and shaping the result for the back end.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// A C++ call. `callee` is a decayed function, a pointer, an overload set, an O_MEM_FUNC, a closure or a class
// object. `chosen` receives the function that is called, where it is known.
ExprNode* make_call(ExprNode* callee, ExprNode* arguments, SymbolRecord** chosen = nullptr);

// A C call. `callee` is a pointer to a function.
ExprNode* check_c_function_call(ExprNode* callee, ExprNode* arguments);

// For an undeclared name directly before `(`, which is the current token: the function's expression.
// Null if the current token is anything else.
ExprNode* declare_implicit_function(NameRecord* name);

// Warns that the argument now being matched is bound through a temporary.
void warn_temporary_for_parameter();

// Whether a name stands for more than one function, so that overload resolution must choose.
bool is_overload_set(const SymbolRecord* function);

// Whether this is the function that the program starts in.
bool is_main_function(const SymbolRecord* function);

// Asks for the code of a function that is used: an inline body, or an instance of a template.
void require_function_code(SymbolRecord* function);

// An O_CAST_CPTR without its test for null; any other expression as it is.
ExprNode* splice_class_pointer_access(ExprNode* pointer);

} // namespace qz
