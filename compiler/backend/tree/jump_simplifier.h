// Puts the statements of a function into the form that the later passes expect.
#pragma once

#include "compiler/backend/tree/statement.h"

namespace qz::backend {

// Gives every list its true ends, splits expression statements at their commas and conditionals, turns conditional
// jumps over plain statements into `if`, shortens chains of jumps and removes the labels that nothing uses.
void simplify_jumps(StatementList& body);

} // namespace qz::backend
