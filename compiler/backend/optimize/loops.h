// What the optimizer does with loops.
#pragma once

#include "compiler/backend/tree/statement.h"

namespace qz::backend {

// Whether the condition compares a variable with a constant, and the statements before the loop make it true.
bool holds_at_entry(LoopStatement& loop);

// Strength reduction: an array element that is indexed by a loop's counters is reached through a pointer that is
// stepped along with them.
void reduce_indexed_references(StatementList& body);

} // namespace qz::backend
