// The life of one function in the back end.
#pragma once

#include "compiler/backend/entry_table.h"

namespace qz::backend {

void backend_begin_function(const FunctionStart& start);

// Generates and places the code, unless the unit has had an error.
void backend_end_function(SourcePosition end);

} // namespace qz::backend
