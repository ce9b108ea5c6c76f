// Inside the engine: the parameter clauses of the declaration being parsed.
#pragma once

#include "compiler/unit/templates/template_state.h"

namespace qz {

// For `X<...>::` in the name being declared. If that is a template with its own parameters, the first open clause
// becomes that template's and the result is its tag; otherwise the result is that of any other template-id.
SymbolRecord* claim_clause_for_qualifier(SymbolRecord* primary, const TemplateArg* arguments);

// Makes an open scope the last clause of the declaration.
void append_clause(ScopeRecord* clause, ParameterNode* parameters);

} // namespace qz
