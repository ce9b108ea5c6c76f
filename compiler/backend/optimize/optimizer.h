// The first pass over a function. It weighs the uses of every local for the register allocator and, as the options
// allow, shares common subexpressions and turns array indexing in loops into stepped pointers.
#pragma once

#include "compiler/backend/tree/function_record.h"

namespace qz::backend {

// Afterwards every local of the current function is one of its candidates.
void optimize_function_tree(StatementList& body);

// The entry of a frame variable among the current function's candidates; it is added when it has none.
RegisterCandidate& add_register_candidate(Leaf& leaf);

} // namespace qz::backend
