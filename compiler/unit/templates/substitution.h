// Replacing template parameters by what they are bound to. Bindings are kept in the parameter records, and every
// change is logged, so that nested instantiations and failed deductions can be undone in stack order.
#pragma once

#include "compiler/unit/templates/template_state.h"

#include <cstddef>

namespace qz {

struct QualifiedType {
    TypeRecord* type = nullptr;
    Qualifiers qualifiers;
};

// The qualifiers are those that the bindings add. What is not bound stays, and a failure gives the error type.
// In the out-of-class definition of a class template's member, `X<T>` and `X<T>::Y` become the class and its member.
QualifiedType substitute_template_type(TypeRecord* type);

// Whether an expression must keep the name for later: a dependent name, or a member or enumerator of a class template.
bool is_dependent_symbol(const SymbolRecord* symbol);
// What such a symbol is under the current bindings, which may be dependent still. Null after an error.
SymbolRecord* resolve_dependent_symbol(SymbolRecord* symbol);

// Opens a scope under the current one for each template around an instance or its member, outermost first, and binds
// the templates' parameters. In the scopes a type parameter is a typedef, and a value parameter a `template_parameter`
// whose `parameter` is bound. For any other symbol it does nothing. The caller takes a mark before, and unwinds to it
// when it has closed the scopes.
void push_template_parameter_scopes(SymbolRecord* symbol);
size_t template_binding_mark();
void unwind_template_bindings(size_t mark);

} // namespace qz
