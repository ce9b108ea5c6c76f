// What the template engine remembers between calls, and the questions that the rest of the front end asks about
// templates.
//
// A template is parsed once, in syntax-only mode, into symbols and types that mention its parameters. An instance's
// declarations are made from those by substitution; its bodies and initializers are the template's recorded tokens,
// replayed in scopes where the parameters' names stand for the arguments.
#pragma once

#include "compiler/decl/symbols/scope.h"
#include "compiler/decl/symbols/symbol.h"

#include <utility>

namespace qz {

// The `<...>` after the name of a function template. `f<>` is given, with an empty list.
struct ExplicitArguments {
    TemplateArg* list = nullptr;
    bool given = false;
};

// The parameter clauses of the declaration being parsed that no template-id in its name has claimed yet.
struct OpenClauses {
    ScopeRecord* first = nullptr; // through `next_template_scope`
    ScopeRecord* last = nullptr;
    TypeRecord* declared_class = nullptr; // the class template whose member is being defined outside it
};

struct TemplateState {
    OpenClauses clauses;
    // The parameters of all open clauses are numbered through: a new one gets `++parameter_count` as its index. Two
    // parameters with the same index are the same, which is how redeclarations of a template match.
    uint16_t parameter_count = 0;
    bool reading_arguments = false;       // between the `<` and the `>` of a template-id
    ExplicitArguments explicit_arguments; // left by parse_template_id() for whoever uses the name
};

extern TemplateState template_state;

inline ExplicitArguments take_explicit_template_arguments()
{
    return std::exchange(template_state.explicit_arguments, {});
}

// The links of a class through its type, of anything else through its symbol.
const TemplateLinks& links_of(const SymbolRecord* symbol);
TemplateLinks& writable_links(SymbolRecord* symbol);
TemplateLinks& writable_links(TypeRecord* class_type);

// A function template or a member template, but not an ordinary member of a class template.
inline bool is_function_template(const SymbolRecord* symbol)
{
    return symbol->is_function() && symbol->type->is_template();
}

// Whether a `<` after this name opens template arguments: a class template, a template template parameter, or an
// overload set with a function template in it. Null is accepted.
bool names_template(const SymbolRecord* symbol);

// Whether the entity was made from a template, whose recorded tokens define it unless it is an explicit specialization:
// a function template's instance, or a member or friend of a class template's instance.
bool is_instantiated_entity(const SymbolRecord* symbol);

// Of a class instance or partial specialization, or of a function template's instance. Any other symbol itself.
SymbolRecord* primary_template_symbol(const SymbolRecord* symbol);
// The name by which the class's own body knows it; null for a class without a tag.
NameRecord* class_template_name(const TypeRecord* class_type);

// Whether `instance` is `pattern`, or was made from it, directly or not.
bool class_is_instance_of(const TypeRecord* instance, const TypeRecord* pattern);
// Whether the two are the same, or one was made from the other.
bool same_template_entity(const SymbolRecord* a, const SymbolRecord* b);
// Whether the code being parsed is inside the class or one of its members.
bool class_scope_is_open(const TypeRecord* class_type);

} // namespace qz
