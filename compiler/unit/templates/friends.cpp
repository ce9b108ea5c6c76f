// The friends of a class template mean nothing until it is instantiated. Each instance substitutes them, and finds or
// declares the functions in the namespace around it.
#include "compiler/core/lex/names.h"
#include "compiler/decl/classes/function_matching.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/templates/bindings.h"
#include "compiler/unit/templates/class_instances.h"
#include "compiler/unit/templates/clauses.h"
#include "compiler/unit/templates/declarations.h"
#include "compiler/unit/templates/deduction.h"
#include "compiler/unit/templates/generation.h"
#include "compiler/unit/templates/template_ids.h"

namespace qz {
namespace {

// A class template that is a friend as a whole is so for every instance alike.
bool is_whole_template(const TypeRecord* type)
{
    return type->is_class() && type->is_template();
}

void instantiate_friend_class(TypeRecord* pattern, TypeRecord* instance)
{
    TypeRecord* type = is_whole_template(pattern) ? pattern : substitute_template_type(pattern).type;
    if (type->is_class())
        add_friend_class(type, instance);
    else if (!type->is_error() && !type->is_dependent())
        report_error(Message::invalid_friend);
}

// A member of every instance of a template is befriended as the template's own member.
SymbolRecord* find_friend_member(const SymbolRecord* pattern, TypeRecord* type)
{
    TypeRecord* owner =
        is_whole_template(pattern->owner) ? pattern->owner : substitute_template_type(pattern->owner).type;
    SymbolRecord* overloads = find_member(owner, pattern->name);
    if (!overloads || !overloads->is_function())
        return nullptr;
    if (owner->is_dependent() || template_state.explicit_arguments.given)
        return owner->is_dependent() ? overloads
                                     : instantiate_template_reference(overloads, type, pattern->qualifiers());
    if (pattern->is_conversion())
        return find_overriding_candidate_in_class(SignatureKind::conversion, pattern->qualifiers(), type->return_type(),
                                                  overloads);
    return find_overriding_candidate_in_class(SignatureKind::function, pattern->qualifiers(), type, overloads);
}

SymbolRecord* find_friend_instance(const SymbolRecord* pattern, TypeRecord* type)
{
    const ScopedValue outside_the_class{symbol_table.member_context_scope, nullptr};
    const ScopedValue at_file_level{symbol_table.current_scope, symbol_table.file_scope};
    SymbolRecord* overloads = pattern->namespace_scope ? lookup_in_scope(pattern->namespace_scope, pattern->name)
                                                       : lookup_identifier(pattern->name);
    return names_template(overloads) ? instantiate_template_reference(overloads, type, {}) : nullptr;
}

SymbolRecord* declare_friend(SymbolRecord* pattern, TypeRecord* type, const TypeRecord* instance)
{
    const OutsideClassBodies outside;
    const ScopedValue in_its_namespace{symbol_table.current_namespace_scope,
                                       pattern->namespace_scope ? pattern->namespace_scope
                                                                : symbol_table.current_namespace_scope};
    const SymbolFlags flags = pattern->flags.without(SymbolFlag::defined | SymbolFlag::declared_in_template);
    SymbolRecord* model = copy_symbol(pattern);
    model->type = type;
    model->template_links = nullptr;
    declare_template(model);
    SymbolRecord* function = declare_function(model, type, pattern->kind, flags, symbol_table.file_scope);
    if (!function || !function->is_function())
        return nullptr;
    if (function->type == type)
        declare_template(function);
    if (pattern->recorded_tokens && !function->recorded_tokens && !function->has(SymbolFlag::defined)) {
        function->inner_scope = instance->class_scope();
        link_instance(function, pattern);
        propagate_template_body(function);
    }
    return function;
}

// A friend template is declared as if its clause had just been read.
void open_clause_of_friend_template(ParameterNode* parameters)
{
    declaration.flags.in_template_declaration = true;
    append_clause(new_scope(symbol_table.current_scope, ScopeKind::template_parameters),
                  make_fresh_parameters(parameters));
}

SymbolRecord* find_or_declare_friend(SymbolRecord* pattern, const TypeRecord* instance)
{
    const BindingScope bindings;
    const ScopedValue scope{symbol_table.current_scope};
    const ScopedValue templates{template_state, {}};
    const ScopedValue flags{declaration.flags, {}};
    if (ParameterNode* parameters = pattern->links().parameters)
        open_clause_of_friend_template(parameters);
    if (pattern->has(SymbolFlag::names_instance))
        template_state.explicit_arguments = {substitute_template_args(pattern->links().arguments).value_or(nullptr),
                                             true};

    TypeRecord* type = substitute_function_type(pattern->type);
    if (type->is_error())
        return nullptr;
    if (pattern->owner)
        return find_friend_member(pattern, type);
    return pattern->has(SymbolFlag::names_instance) ? find_friend_instance(pattern, type)
                                                    : declare_friend(pattern, type, instance);
}

} // namespace

void add_template_friend_function(SymbolRecord* function, TypeRecord* class_template)
{
    const ExplicitArguments arguments = take_explicit_template_arguments();
    function->flags.set(SymbolFlag::names_instance, arguments.given);
    TemplateLinks& links = writable_links(function);
    links.arguments = arguments.list;
    links.parameters = declares_template() ? template_state.clauses.last->template_parameters : nullptr;

    SymbolListNode** end = &class_template->class_info->friend_functions;
    while (*end)
        end = &(*end)->next;
    *end = new_saved<SymbolListNode>(nullptr, function);
}

void instantiate_friends(const TypeRecord* pattern, TypeRecord* instance)
{
    for (const FriendEntry* entry = pattern->class_info->friends; entry; entry = entry->next)
        instantiate_friend_class(entry->type, instance);
    for (const SymbolListNode* node = pattern->class_info->friend_functions; node; node = node->next) {
        if (SymbolRecord* function = find_or_declare_friend(node->symbol, instance))
            add_friend_function(function, instance);
    }
}

} // namespace qz
