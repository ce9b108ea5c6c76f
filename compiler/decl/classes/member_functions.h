// The declaration of a member function in its class, and the rules for the signatures of operators and constructors.
#pragma once

#include "compiler/decl/classes/class_context.h"

namespace qz {

// Returns whether a body followed; it has then been recorded and its `}` consumed.
bool declare_member_function(const DeclSpecifiers& specifiers, const Declarator& declarator);

// A copy of the type with the hidden parameters of a non-static member function of the class being defined: `this`, and
// the flag that a constructor or destructor takes. Those two also get their result types.
TypeRecord* add_hidden_parameters(TypeRecord* function, SpecialKind special_kind, Qualifiers this_qualifiers);

// Notes what a constructor, destructor or `operator=` means for the traits and implicit members of its class.
void note_special_member(SymbolRecord* function);

// A pure function makes its class abstract.
void note_pure_function(SymbolRecord* function);

// Whether the only parameter without a default is a reference to the class being defined.
bool is_copy_parameter_list(TypeRecord* function);

void check_trailing_defaults(SymbolRecord* function);

// `operator new`, `operator delete` and their array forms.
bool is_allocation_function_name(const NameRecord* name);

void check_special_member_signature(SymbolRecord* function);

} // namespace qz
