// Declarators. Each entry reads one and builds its type on the specifiers. After a syntax error the tokens have been
// resynchronised and the result has no type.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

enum class DeclaratorContext : uint8_t {
    file_level,        // named; may be the head of an old-style definition
    block,             // named; also a condition
    member,            // named
    constructor,       // the name was read with the specifiers; the parameter list comes next
    plain,             // named, and `(` is always a parameter list: a C member, an old-style parameter
    parameter,         // the name is optional
    type_id,           // abstract
    new_type,          // abstract, without parentheses; the first bound is any expression
    enclosed_new_type, // the same between parentheses, where it is a whole type-id
    conversion_type,   // abstract, and only pointers and references
};

Declarator parse_declarator(const DeclSpecifiers& specifiers, DeclaratorContext context);

inline Declarator parse_type_id_declarator(const DeclSpecifiers& specifiers)
{
    return parse_declarator(specifiers, DeclaratorContext::type_id);
}

// The name is optional.
Declarator parse_catch_declarator(const DeclSpecifiers& specifiers);

} // namespace qz
