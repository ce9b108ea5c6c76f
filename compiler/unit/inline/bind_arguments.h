// Putting a call's arguments in the place of the parameters of an expanded body.
#pragma once

#include "compiler/core/base/forward.h"

#include <span>

namespace qz {

// There are as many arguments as parameters. The result evaluates each argument once, in the order of the function's
// calling convention, and then the body.
ExprNode* bind_arguments(ExprNode* body, std::span<SymbolRecord* const> parameters, ExprNode* arguments,
                         const TypeRecord* function);

} // namespace qz
