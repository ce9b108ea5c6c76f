// The variables that name registers of the processor: `_EAX`, `_AH`, `_FLAGS`, `_DS` and their kin.
#pragma once

#include "compiler/backend/tree/node.h"
#include "compiler/backend/x86/operand.h"

namespace qz::backend {

// A general register is its own operand; anything else is copied into a scratch register.
Operand read_pseudo_register(const Leaf& pseudo);

// Returns the value, which the caller releases.
Operand load_pseudo_register(const Leaf& pseudo, const Operand& value);

} // namespace qz::backend
