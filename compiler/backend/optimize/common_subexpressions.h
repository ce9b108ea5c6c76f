// Common-subexpression elimination.
#pragma once

#include "compiler/backend/tree/statement.h"

namespace qz::backend {

// Wraps the repeated integer and pointer expressions of a function in `common_value` nodes. The locals must have their
// candidate indexes.
void share_common_subexpressions(StatementList& body);

} // namespace qz::backend
