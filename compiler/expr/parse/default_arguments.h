// Default arguments. Their text is recorded with the declaration and parsed when the class is complete or a call
// first needs them; each call then gets a fresh copy of the saved tree.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

enum class DefaultArgumentContext : uint8_t { declaration, call };

// Parses the default texts from `first_wanted` on, or all of them if it is null.
void parse_deferred_default_arguments(DefaultArgumentContext context, ParameterNode* first_wanted,
                                      ParameterNode* parameters);

// Appends the defaults of `first_missing` and the parameters after it. `function` may be null.
ExprNode* append_default_arguments(SymbolRecord* function, ParameterNode* first_missing, ExprNode* arguments);

// What an entry stands for in a call. A declaration in a block that has default arguments of its own stands for itself
// until the uses are marked.
SymbolRecord* resolve_called_function(SymbolRecord* entry);

} // namespace qz
