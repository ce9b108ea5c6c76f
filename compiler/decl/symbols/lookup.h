// Finding what a name denotes: in one scope, or unqualified through all the scopes that are open. In C++ an ordinary
// lookup also finds tags. Each function answers null when it finds nothing.
//
// Functions of one name that are visible from several namespaces come back as one overload chain of `alias` copies.
#pragma once

#include "compiler/decl/symbols/scope.h"
#include "compiler/decl/symbols/symbol.h"

namespace qz {

// Reports ambiguities.
SymbolRecord* lookup_identifier(NameRecord* name, NameSpace name_space = NameSpace::ordinary);
// A name that is ambiguous in a class is not found.
SymbolRecord* lookup_identifier_quiet(NameRecord* name, NameSpace name_space = NameSpace::ordinary);

// In the scope and in what its using-directives nominate. The bases of a class are not searched.
SymbolRecord* lookup_in_scope(ScopeRecord* scope, NameRecord* name, NameSpace name_space = NameSpace::ordinary);
// Finds an earlier declaration: in the scope alone, where the file scope stands for the open namespace.
SymbolRecord* lookup_in_scope_no_file_using(ScopeRecord* scope, NameRecord* name,
                                            NameSpace name_space = NameSpace::ordinary);
// In exactly that scope.
SymbolRecord* lookup_in_scope_without_using(ScopeRecord* scope, NameRecord* name,
                                            NameSpace name_space = NameSpace::ordinary);
// As a qualified name is looked up: using-directives count only when the scope itself lacks the name.
SymbolRecord* lookup_in_scope_direct_first(ScopeRecord* scope, NameRecord* name,
                                           NameSpace name_space = NameSpace::ordinary);
// From the current scope outwards, short of the file scope.
SymbolRecord* lookup_in_local_scopes(NameRecord* name, NameSpace name_space = NameSpace::ordinary);

// The class's own member, in whichever name space. Instantiates the class.
SymbolRecord* find_member(TypeRecord* owner, NameRecord* name);
// Prefers a type where the name is both a type and something else, and takes the first base that has the name.
SymbolRecord* find_member_in_class_or_bases(TypeRecord* owner, NameRecord* name);
// For the inline assembler, which names members without their structure.
SymbolRecord* find_member_in_any_struct(NameRecord* name);

// The function that an `alias` entry stands for; any other symbol itself.
inline SymbolRecord* resolve_using_declaration(SymbolRecord* symbol)
{
    while (symbol && symbol->has(SymbolFlag::alias))
        symbol = symbol->target;
    return symbol;
}

} // namespace qz
