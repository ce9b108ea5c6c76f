// The code of statements.
#pragma once

#include "compiler/backend/tree/statement.h"

namespace qz::backend {

// A return jumps to `exit`.
void gen_function_body(const StatementList& body, CodeLabel* exit);

// Jumps to the case that the selector chooses.
void gen_switch_dispatch(const SwitchStatement& node);

} // namespace qz::backend
