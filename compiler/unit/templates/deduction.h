// Finding the instances of function templates that suit a call, a target type or a declaration. Instances are never on
// the overload chain of their name. Whoever walks such a chain passes over the templates (is_function_template) and
// adds what these functions return. Making an instance only declares it.
#pragma once

#include "compiler/unit/templates/template_state.h"

#include <vector>

namespace qz {

using Instances = std::vector<SymbolRecord*>;

// `overloads` is the head of an overload chain, and may have aliases on it. Of instances with the same parameter
// types, only those of the most specialized templates are returned. These three report nothing.

// `arguments` is an O_ARG list or null, without the object of a member call.
Instances instantiate_for_call(SymbolRecord* overloads, ExprNode* arguments, ExplicitArguments explicit_arguments = {});
// The instances with this function type, hidden parameters aside. With a null type, those that the explicit arguments
// determine.
Instances instantiate_for_type(SymbolRecord* overloads, TypeRecord* function_type,
                               ExplicitArguments explicit_arguments = {});
// The conversion functions to `target`, which may be a reference.
Instances instantiate_for_conversion(SymbolRecord* overloads, TypeRecord* target);

// For an explicit specialization or instantiation, or a friend `f<>`: the one instance that is declared with this
// type and these qualifiers of `this`. Uses the explicit arguments in the template state. Null if there is none.
SymbolRecord* instantiate_template_reference(SymbolRecord* overloads, TypeRecord* function_type,
                                             Qualifiers this_qualifiers);

// Whether two templates have come out with the same arguments and parameters, so that one name means both.
bool are_indistinguishable_instances(const SymbolRecord* a, const SymbolRecord* b);

// The last tie-break of overload resolution, between two instances of function templates.
bool is_more_specialized_instance(SymbolRecord* a, SymbolRecord* b);

} // namespace qz
