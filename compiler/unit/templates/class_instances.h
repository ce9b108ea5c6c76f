// Inside the engine: the parts of building a class instance that have files of their own.
#pragma once

#include "compiler/unit/templates/template_state.h"

namespace qz {

// For a template inside a class template: copies its parameters with their types substituted, numbers the copies from
// 1, and binds each original to its copy.
ParameterNode* make_fresh_parameters(ParameterNode* parameters);

// Declares the friends of the class template for the instance, which is the class being defined.
void instantiate_friends(const TypeRecord* pattern, TypeRecord* instance);

} // namespace qz
