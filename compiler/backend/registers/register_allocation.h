// Decides which variables of a function live in registers.
#pragma once

#include "compiler/backend/tree/function_record.h"

namespace qz::backend {

struct RegisterAnalysis {
    CandidateSet live_at_entry = 0;
    RegisterMask named_registers; // by the program itself
};

// Ranks the candidates of the current function and learns, for each, the others that are live together with it and the
// registers that the code needs meanwhile. Removes the stores whose value is never used, with a warning.
RegisterAnalysis allocate_register_variables(StatementList& body);

// Gives `home_register` to as many candidates as `allocatable` has room for, and returns which. The variables leave
// every statement the registers that it needs.
CandidateSet assign_register_variables(RegisterMask allocatable, RegisterMask reserved);

} // namespace qz::backend
