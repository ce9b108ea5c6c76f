// Calls as the back end wants them. The front end lists every call's arguments in one order: the hidden result pointer,
// `this`, then the others. The calling convention may want them otherwise.
#pragma once

#include "compiler/core/base/forward.h"

#include <vector>

namespace qz {

bool has_result_argument(const TypeRecord* function);

// Null where the callee is in error.
TypeRecord* called_function_type(const ExprNode* call);

// The places of the arguments, in the order in which they are evaluated.
std::vector<ExprNode**> arguments_in_push_order(ExprNode*& arguments, const TypeRecord* function);

TypeRecord* this_parameter_type(const SymbolRecord* method);

// The code of a virtual or dynamic method of the object that `object`, a pointer to the method's class, points to.
ExprNode* make_virtual_lookup(SymbolRecord* method, ExprNode* object);

// An O_CALL of the code at `address` in place of `call`, with `object` as its `this`. `class_type` may be null.
ExprNode* make_dispatch_call(const ExprNode* call, ExprNode* address, TypeRecord* function, TypeRecord* class_type,
                             ExprNode* object, ExprNode* arguments);

// Turns an O_CALL_MFUN into such a call, which is still to be lowered.
ExprNode* rewrite_virtual_call(ExprNode* call);

ExprNode* lower_call(ExprNode* call);

} // namespace qz
