// The definition `f(a, b) char *a; { ... }`, whose parameters get their types between the head and the body.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

// Reads declarations up to the `{`, and gives `int` to the names that they leave out. False if no body follows.
bool parse_old_style_parameter_declarations(ParameterNode* identifier_list);

// Compares the parameters with the function's earlier prototype.
void check_old_style_parameters(ParameterNode* identifier_list, SymbolRecord* function);

} // namespace qz
