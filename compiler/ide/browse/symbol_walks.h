// The walks over the compiler's records that the completion and browser answers share: the names of the whole unit,
// the members of a class with its bases, and the tests of what kind of entity a symbol is.
#pragma once

#include "compiler/core/lex/names.h"
#include "compiler/decl/symbols/symbol.h"

#include <functional>
#include <string_view>

namespace qz::browse {

// The name of unnamed classes, enumerations and the like.
inline bool is_unnamed(const SymbolRecord* symbol)
{
    return symbol->name && symbol->name->view() == " ";
}

// What the compiler declares by itself has no position: registers, helpers of the run-time library, implicit members
// and the table pointer. Neither completion nor the browser shows it.
inline bool is_declared_by_compiler(const SymbolRecord* symbol)
{
    return (symbol->line == 0 && !(symbol->name && symbol->name->macro)) || symbol->has(MemberFlag::compiler_generated);
}

inline bool is_tag_or_typedef(const SymbolRecord* symbol)
{
    return symbol->is_tag() || symbol->is_typedef();
}

// A class that a base list may name in a template: a placeholder, not a class.
inline bool is_template_placeholder(const TypeRecord* type)
{
    return !type || type->is_template_kind();
}

inline TypeRecord* strip_pointers(TypeRecord* type)
{
    while (type && type->is_pointer_or_reference())
        type = type->base;
    return type;
}

// The id of the scope that file-level symbols of the global namespace carry.
uint32_t global_scope_id();

// The id of a namespace's own scope; 0 for anything else.
uint32_t namespace_scope_id(const SymbolRecord* symbol);

// The symbols of one name: its chain, and after each function of the chain the overloads that hang on it (a file- or
// namespace-level overload set has one entry in the chain).
void for_each_symbol_of(NameRecord* name, const std::function<void(SymbolRecord*)>& visit);

// Every file- and namespace-level symbol: names in the order of the identifier hash table, each name's symbols in
// their chain with their overloads.
void for_each_unit_symbol(const std::function<void(SymbolRecord*)>& visit);

// The direct bases that are classes, in the order written.
void for_each_direct_base(const TypeRecord* class_type, const std::function<void(TypeRecord*)>& visit);

// The function type that a symbol's type or a closure calls; null for anything else.
TypeRecord* called_function_type(TypeRecord* type);

} // namespace qz::browse
