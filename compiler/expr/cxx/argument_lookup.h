// Argument-dependent lookup: a called function is also looked for in the namespaces of its arguments' types.
#pragma once

#include "compiler/expr/tree/node.h"

#include <vector>

namespace qz {

// Adds the overload sets of that name from those namespaces, unless they are in `sets` already.
void argument_dependent_lookup(NameRecord* name, ExprNode* arguments, std::vector<SymbolRecord*>& sets);

} // namespace qz
