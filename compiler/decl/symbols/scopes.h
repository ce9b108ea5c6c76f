// Opening and closing scopes. A closed block reports its unused names and waits for the end of the function, because
// the back end still looks at its symbols.
#pragma once

#include "compiler/decl/symbols/scope.h"

namespace qz {

// The new scope becomes the current one when `parent` is the current one.
ScopeRecord* new_scope(ScopeRecord* parent, ScopeKind kind);

// Closes the current scope and returns its parent, which is current now.
ScopeRecord* end_scope();

// An id for the members of a C structure, which has no scope record.
uint32_t next_scope_id();

// After each function body, before the temporary pool is reset: frees its blocks, except those that outlive it.
void recycle_function_scopes();

} // namespace qz
