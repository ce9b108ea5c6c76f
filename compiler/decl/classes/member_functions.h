// The declaration of a member function in its class.
#pragma once

#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/classes/special_signatures.h"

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

// Whether the only parameter without a default is the class being defined, or a reference to it.
bool is_copy_parameter_list(TypeRecord* function);

// Only the last parameters may have defaults, and those of most operators none.
void check_trailing_defaults(SymbolRecord* function);
void report_missing_default(const NameRecord* previous);

// The type that the declarator gives to a member of the class, without hidden parameters. It is the caller's own copy.
TypeRecord* written_member_type(const Declarator& declarator, const TypeRecord* class_type);

// Constructors, destructors and conversion functions are declared without one.
void reject_return_type(SpecialKind special_kind);

// For a member or friend: from the `{` or `:` to the token after the `}`.
void record_body_in_class(SymbolRecord* function);

} // namespace qz
