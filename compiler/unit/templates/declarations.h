// The keyword `template` and what it makes of the declaration that follows.
#pragma once

#include "compiler/unit/templates/template_state.h"

namespace qz {

// At `template`: reads the parameter clauses, or the keyword of an explicit instantiation, and sets the declaration
// flags. True when it has stopped on the token after them; false after an error, still on a token to be skipped.
bool parse_template_keyword();

// Registers a class tag or a function as the template that the open clause introduces, or checks a class template's
// redeclaration. For a template reference it declares the partial specialization. The result is the symbol to go on
// with, or null after an error. Without an unclaimed clause, as for a member of a class template, it does nothing.
SymbolRecord* declare_template(SymbolRecord* symbol);

// Whether the declaration has a clause with parameters that no template-id in its name has claimed: it then declares
// a template, and `template_state.clauses.last->template_parameters` are that template's.
bool declares_template();

// For `friend class X<...>` or `friend class X`, where X is a template.
void check_friend_template_args(TypeRecord* friend_type);

// A friend function of a class template, which each instance declares anew. `function` is a symbol in no scope, with
// the name, type, flags, storage class and any recorded body; `owner` is set for a qualified name. It takes the
// explicit template arguments after the name and the parameters of an open clause from the template state.
void add_template_friend_function(SymbolRecord* function, TypeRecord* class_template);

// With a definition's tokens: remembers what they call the parameters of the open clauses.
void capture_template_params(SymbolRecord* symbol);

// Hands a definition that has just been recorded on to the instances that were made before it.
void propagate_template_body(SymbolRecord* symbol);

enum class PendingInstances { leave, generate };

// At the end of a declaration: closes its parameter scopes. After a top-level declaration it also clears the template
// flags and generates the instances that have been asked for.
void leave_template_scopes(PendingInstances pending);

// For the entity declared after `template` without a clause.
void explicit_instantiation(SymbolRecord* symbol);
// For the entity declared after `template <>`. It loses whatever definition it had from its template.
void declare_explicit_specialization(SymbolRecord* symbol, SymbolKind storage_class);

} // namespace qz
