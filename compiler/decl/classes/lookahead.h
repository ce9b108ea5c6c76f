// C++ cannot always be parsed by looking at one token. These scans record tokens, read ahead without building
// anything, and have the tokens replayed, so that the input is as it was.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

// At the start of a statement for which starts_declaration() holds: whether it is a declaration, and not an expression
// like `T(x).f()`.
bool lookahead_declaration_statement();

// At the `(` after a declarator's name: whether a parameter list follows, and not an initializer.
bool declarator_has_parameter_list();

// After `(`: whether a type-id and `)` follow.
bool lookahead_parenthesized_type_id();

// The same, and an operand follows the `)`.
bool lookahead_cast();

// At an identifier before `<`: whether `::` follows the matching `>`.
bool lookahead_template_id_qualifier();

// After the template parameter clauses: whether the first name is the one that is declared, as that of a class, a
// constructor or a conversion function is. This is the value for `reading_declared_name`.
bool lookahead_template_declaration();

// Whether `T::~T()` or `~T()` follows, where T names `type`. If so, the tokens through the `)` are consumed.
bool lookahead_pseudo_destructor(TypeRecord* type);

} // namespace qz
