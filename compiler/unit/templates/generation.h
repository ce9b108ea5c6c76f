// Inside the engine: the tie between a function or static member and the template declaration that defines it.
#pragma once

#include "compiler/unit/templates/template_state.h"

namespace qz {

// A copy of a template's declaration that is in no scope, knows its origin, and has been neither used nor generated.
SymbolRecord* make_instance_symbol(SymbolRecord* pattern);

// From now on `instance` has whatever definition `pattern` has or gets.
void link_instance(SymbolRecord* instance, SymbolRecord* pattern);

// Generates the queued instances, and those that they queue.
void generate_pending_instances();

} // namespace qz
