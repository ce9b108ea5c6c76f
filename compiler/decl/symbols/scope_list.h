// The symbol list of a block, prototype or template-parameter scope. A long list also gets a hash index, so that a
// function with thousands of variables or labels is not compiled in quadratic time.
#pragma once

#include "compiler/decl/symbols/scope.h"
#include "compiler/decl/symbols/symbol.h"

namespace qz {

// The newest entry of that name in exactly that name space.
SymbolRecord* find_in_scope_list(const ScopeRecord* scope, const NameRecord* name, NameSpace name_space);

// For a scope that is being closed.
void drop_scope_index(ScopeRecord* scope);

} // namespace qz
