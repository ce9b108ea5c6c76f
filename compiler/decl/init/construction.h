// Variables that a constructor initializes.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

struct CleanupNode;

// Constructs an object from the arguments in the parentheses at the current token, or an object or array by default if
// there are none. Static storage has been emitted.
void construct_variable(SymbolRecord* variable);

// Has `initialization`, which may be null, run at the time that the variable's storage class asks for, and the variable
// destroyed when its time is up. The temporaries pushed since `mark` belong to the initialization.
void initialize_variable(SymbolRecord* variable, ExprNode* initialization, CleanupNode* mark);

// Copy-initialization needs a copy constructor even where the copy is left out. False after a message.
bool check_copy_is_possible(TypeRecord* class_type, ExprNode* source);

} // namespace qz
