// The calls that -vg and -vs put at the start of each function, and the table that names the functions.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

// Does nothing unless one of the options is on.
void gen_profiling_call(SymbolRecord* function);

// At the end of the unit. Does nothing unless -vs has counted a function.
void emit_profile_info_table();

} // namespace qz
