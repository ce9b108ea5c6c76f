// The declarators that follow the specifiers of a declaration outside a class.
#pragma once

#include "compiler/decl/parse/declarators.h"

namespace qz {

enum class SpecifiersWritten : bool { no, yes };

// `place` is `file_level` or `block`, and the storage class has been given its default there. Stops on the `;`, after a
// function's body, or after resynchronising.
void declare_declarators(DeclSpecifiers specifiers, DeclaratorContext place, SpecifiersWritten written);

// In `template <class T> X<T>::Y X<T>::f()` the result is read before it is known that `X<T>` is the template itself.
void substitute_own_class_names(Declarator& declarator);

// A function type keeps the qualifiers after its parameter list only in a typedef.
TypeRecord* type_for_typedef(const Declarator& declarator);

// The typedef becomes the name by which messages and link names know an unnamed class or enumeration.
void name_type_by_typedef(SymbolRecord* name);

} // namespace qz
