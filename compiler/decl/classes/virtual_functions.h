// Overriding, the slots of the virtual table, and abstract classes.
#pragma once

#include "compiler/decl/symbols/symbol.h"

namespace qz {

// For a new member function of the class being defined. Its member flags say whether it was declared `virtual`,
// `dynamic` or `hidesbase`.
void assign_virtual_index(SymbolRecord* function);

// What the type given to the two searches below is.
enum class SignatureKind : uint8_t {
    function,                  // a function type
    conversion,                // the target of a conversion function
    conversion_any_qualifiers, // the same, whatever the qualifiers of `this`
};

// The function on the overload chain with that signature and those qualifiers of `this`, or null.
SymbolRecord* find_overriding_candidate_in_class(SignatureKind kind, Qualifiers qualifiers, TypeRecord* type,
                                                 SymbolRecord* overloads);

// The same, and failing that in the bases of the member's class.
SymbolRecord* find_overridden_function(SignatureKind kind, Qualifiers qualifiers, TypeRecord* type,
                                       SymbolRecord* member);

// After the last member: warns of the virtual functions that the class hides without overriding them.
void report_hiding_candidates();

// An inherited pure function that the class does not override, or null.
SymbolRecord* find_inherited_pure_function(TypeRecord* class_type);

// Reports each function of a virtual base that has no unique final overrider.
void check_virtual_base_overrides(TypeRecord* class_type);

// For an attempt to create an object of the class.
void report_abstract_class(TypeRecord* class_type);

} // namespace qz
