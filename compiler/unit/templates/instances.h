// Giving instances their definitions: the body of a class when its members are first needed, and the code and data of
// functions and static members after the declaration that used them.
#pragma once

#include "compiler/unit/templates/template_state.h"

namespace qz {

// Most callers want instantiate_on_demand(). The class stays incomplete while its template has no definition.
TypeRecord* complete_class_instance(TypeRecord* instance);

// Asks for the definition of a function or static data member for which is_instantiated_entity() holds; other symbols
// are ignored. It is generated at the end of the top-level declaration, or later if its template has no definition yet.
void queue_pending_instance(SymbolRecord* instance);

// False if the instance has no definition to generate.
bool generate_template_instance(SymbolRecord* instance);

// For code completion inside a recorded template: compiles its body with placeholders for the parameters.
void generate_placeholder_instance(SymbolRecord* function);

// Before a message: names each instance that is being built, outermost first.
void report_instantiation_context();

} // namespace qz
