// Exception handling as the rest of the front end sees it. A function that needs it has a frame variable, which is
// linked into the thread's handler chain, and static tables; both are made of ordinary trees and data, so the back end
// knows nothing about exceptions.
#pragma once

#include "compiler/core/base/flags.h"
#include "compiler/core/base/forward.h"

namespace qz {

// Brackets every function body that is generated, inside begin_function_body and end_function_body.
void begin_function_eh();

// Writes the function's tables and sets up its frame, if it has one. When the end of the body can be reached the
// frame is unlinked there.
enum class BodyEnd : uint8_t { unreachable, reachable };
void finish_function_eh(BodyEnd end);

// Declares the frame variable on first need. Does nothing without -x or outside a function.
void request_eh_frame();

// The current token is `try` or `__try`; the last `}` is left current.
void parse_try_statement();

// The current token is `throw`.
ExprNode* parse_throw_expression();

// True for a call of the throw or rethrow helper, after which nothing runs.
bool is_throw_call(const ExprNode* tree);

// `__exception_info`, `__exception_code` and `__abnormal_termination` stand for fields of the frame.
ExprNode* exception_variable_expr(SymbolRecord* symbol);

// Calls a function of the run-time library, in C as in C++. `arguments` is an O_ARG list or null.
ExprNode* make_helper_call(SymbolRecord* helper, ExprNode* arguments);

// Arguments for such calls. The address of no symbol is a null pointer.
ExprNode* make_void_pointer(ExprNode* pointer);
ExprNode* make_symbol_address(SymbolRecord* symbol);
ExprNode* make_unsigned_constant(uint32_t value);

} // namespace qz
