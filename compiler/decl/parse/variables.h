// The last steps in the definition of a variable.
#pragma once

#include "compiler/core/diagnostics/messages.h"
#include "compiler/decl/parse/declaration_state.h"

namespace qz {

// The initializer, from the token after `=`, of a variable with static storage.
void parse_variable_initializer(SymbolRecord* variable);

// A C++ definition without initializer: storage, default construction and destruction.
void complete_variable_definition(SymbolRecord* variable);

// "Assigned a value that is never used" and "possible use before definition" are given once for an automatic variable.
void report_local_warning_once(Message warning, SymbolRecord* symbol);

} // namespace qz
