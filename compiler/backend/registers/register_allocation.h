// Decides which variables of a function live in registers.
#pragma once

#include "compiler/backend/tree/function_record.h"

namespace qz::backend {

struct RegisterAnalysis {
    CandidateSet live_at_entry = 0;
    RegisterMask named_registers;      // by the program itself
    RegisterNeed need;                 // of all the code in the function
    bool entered_from_outside = false; // the run-time library runs code of it with registers of its own
};

// Ranks the candidates of the current function and learns, for each, the others that are live together with it and the
// registers that the code needs meanwhile. Removes the stores whose value is never used, with a warning.
RegisterAnalysis allocate_register_variables(StatementList& body);

// Gives `home_register` to as many candidates as `allocatable` has room for, and returns which. The variables leave
// every statement the registers that it needs.
CandidateSet assign_register_variables(RegisterMask allocatable, RegisterMask reserved);

// Gives `address_register` to the variables that stay in memory and are used most, from the callee-saved registers
// that no register variable has and that the code of the function can spare, and returns them. The registers then
// belong to those variables throughout the function.
RegisterMask assign_address_registers(RegisterMask allocatable, RegisterMask reserved, RegisterNeed need);

} // namespace qz::backend
