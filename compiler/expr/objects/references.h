// The binding of references.
#pragma once

#include "compiler/expr/objects/initialization.h"

namespace qz {

// The address that the reference is to hold, as a value of its type.
ExprNode* bind_reference(const InitializationTarget& target, ExprNode* initializer);

} // namespace qz
