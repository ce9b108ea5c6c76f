// Template argument lists: reading them, completing them with defaults, and comparing them.
#pragma once

#include "compiler/unit/templates/template_state.h"

#include <optional>

namespace qz {

// From the `<` to the `>`, which stays current. Nothing after an error; `<>` is a null list.
std::optional<TemplateArg*> parse_template_args();

// With the `<` after a template's name current: reads the arguments and stops on the `>`. For a class template the
// result is the tag of the instance (which is not completed), of a template reference when the arguments are dependent,
// or of the template itself when they are its own parameters; null after an error. For a function the arguments are
// left in the template state, and the result is `name`.
SymbolRecord* parse_template_id(SymbolRecord* name);

// The same for `T::template X<...>`, where `qualified_name` is the dependent name `T::X`.
SymbolRecord* parse_dependent_template_id(TypeRecord* qualified_name);

// A symbol, in no scope, that stands for a template reference or a dependent name where a parser needs a symbol. It is
// a tag if the type is a template reference or known to name a type.
SymbolRecord* make_dependent_symbol(TypeRecord* type);

// Compares argument lists or parameter lists, qualifiers included, as far as both go.
bool template_args_equal(const TemplateArg* a, const TemplateArg* b);
// Whether two parameter lists have the same length and the same kinds of parameters.
bool template_params_equal(const TemplateArg* a, const TemplateArg* b);

bool template_args_dependent(const TemplateArg* list);

} // namespace qz
