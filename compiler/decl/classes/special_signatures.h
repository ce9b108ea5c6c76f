// The parameters and results that the language prescribes for operator functions, conversions and constructors.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

// `operator new`, `operator delete` and their array forms.
bool is_allocation_function_name(const NameRecord* name);

// The function has its hidden parameters already.
void check_special_member_signature(SymbolRecord* function);

} // namespace qz
