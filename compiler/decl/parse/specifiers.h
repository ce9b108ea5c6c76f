// The specifiers that open a declaration: storage class, qualifiers, modifiers and the type.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

// Whether a qualified name that depends on a template parameter is a type even without `typename`.
enum class TypenameRule : uint8_t { required, implied };

// `implied`, except under -A.
TypenameRule configured_typename_rule();

// Where the specifiers stand, which decides the keywords that are allowed among them.
enum class SpecifierContext : uint8_t {
    nested, // a parameter, a condition or a type-id
    block,  // a block declaration: `template` and `export` are let through, for the message that says where they belong
    new_type,  // the type of a new-expression
    top_level, // `template` and `export` may come first
    member,    // also `friend`, `virtual`, `explicit`, `__property` and a constructor's name
};

DeclSpecifiers parse_decl_specifiers(TypenameRule rule = TypenameRule::required,
                                     SpecifierContext context = SpecifierContext::nested);

// Whether a declaration or a type-id begins at the current token. It may fold a qualified name into that token.
bool starts_declaration(TypenameRule rule = TypenameRule::required);

// Folds the name at the current token, if there is one, and answers what it denotes.
SymbolRecord* resolve_leading_name(TypenameRule rule);

// The symbol itself if it names a type, otherwise null. Null is accepted.
SymbolRecord* as_type_name(SymbolRecord* symbol);

enum class TagUse : uint8_t { declaration, reference, as_friend };

// Enters the name of a new class or enumeration in the scope that the language gives it.
SymbolRecord* declare_tag_name(TagUse use, TypeRecord* type, NameRecord* name);

// "Storage class is not allowed here", if the specifiers have one.
void reject_storage_class(const DeclSpecifiers& specifiers);

// "Type may not be defined here", if the specifiers defined one.
void reject_type_definition(const DeclSpecifiers& specifiers);

} // namespace qz
