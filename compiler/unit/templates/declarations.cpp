// Each `template <...>` opens a scope that lasts to the end of its declaration. A template-id that qualifies the
// declared name claims the first clause for its class; the clause that is left over, if any, makes the declaration a
// template. A clause that repeats an earlier one is redirected to it, so a template has one set of parameter records.
#include "compiler/unit/templates/declarations.h"

#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/option_contexts.h"
#include "compiler/decl/classes/lookahead.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/parameters.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/templates/arguments.h"
#include "compiler/unit/templates/bindings.h"
#include "compiler/unit/templates/clauses.h"
#include "compiler/unit/templates/generation.h"
#include "compiler/unit/templates/template_ids.h"

#include <algorithm>

namespace qz {
namespace {

constexpr TypeFlags template_flags = TypeFlag::template_related | TypeFlag::dependent;

bool refuse(Message message)
{
    report_error(message);
    return false;
}

bool is_inside_function()
{
    for (const ScopeRecord* scope = symbol_table.current_scope; scope; scope = scope->parent) {
        if (scope->is_block() || scope->is_prototype())
            return true;
    }
    return false;
}

// ---- Clauses

// From `template` to the token after the `>`.
bool parse_template_parameter_clause()
{
    if (next_token() != TokenCode::less)
        return refuse(Message::invalid_template_keyword);
    if (next_token() == TokenCode::greater) {
        if (syntax_only())
            report_error(Message::specialization_in_template_class);
        declaration.flags.explicit_specialization = true;
    } else {
        declaration.flags.in_template_declaration = true;
    }
    const ParameterList list = parse_template_parameter_list();
    if (list.form == ParameterForm::error)
        return false;
    append_clause(symbol_table.current_scope, list.first);
    next_token();
    return true;
}

bool begin_explicit_instantiation()
{
    if (is_inside_function() || !skip_template_scopes(symbol_table.current_scope)->is_file())
        return refuse(Message::instantiation_outside_global_scope);
    if (declaration.flags.explicit_instantiation || symbol_table.current_scope->is_template_parameters())
        return refuse(Message::invalid_template_keyword);
    declaration.flags.explicit_instantiation = true;
    next_token();
    return true;
}

// Whatever has been or will be written with the clause's parameters means the earlier ones from now on.
void redirect_clause(ScopeRecord* clause, ParameterNode* earlier_parameters)
{
    ParameterNode* earlier = earlier_parameters;
    for (ParameterNode* own = clause->template_parameters; own && earlier; own = own->next, earlier = earlier->next) {
        if (own->is_value_parameter() != earlier->is_value_parameter() || own == earlier)
            continue;
        for (SymbolRecord* symbol = clause->symbols; symbol; symbol = symbol->chain) {
            if (symbol->parameter == own) {
                symbol->parameter = earlier;
                symbol->type = earlier->type;
            }
        }
        if (own->is_value_parameter()) {
            own->flags.set(ParameterFlag::bound);
            own->bound_value = make_parameter_leaf(earlier);
        } else {
            own->type->template_parameter = earlier;
        }
    }
    clause->template_parameters = earlier_parameters;
}

void claim_first_clause()
{
    OpenClauses& clauses = template_state.clauses;
    clauses.first = clauses.first->next_template_scope;
    if (!clauses.first)
        clauses.last = nullptr;
}

// A friend's clause is numbered on from that of the class around it, so its parameters are also recognised as such.
SymbolRecord* template_with_own_arguments(SymbolRecord* primary, const TemplateArg* arguments)
{
    for (SymbolRecord* tag = primary; tag; tag = links_of(tag).next_specialization) {
        if (are_own_arguments(tag->type, arguments))
            return tag;
    }
    const ScopeRecord* clause = template_state.clauses.first;
    return clause && template_args_identical(clause->template_parameters, arguments) ? primary : nullptr;
}

void check_clause_length(const ScopeRecord* clause, SymbolRecord* tag)
{
    const int surplus = count_parameters(clause->template_parameters) - count_parameters(template_params(tag));
    if (surplus != 0)
        report_error_symbol(surplus < 0 ? Message::too_few_template_parameters : Message::too_many_template_parameters,
                            tag);
}

// ---- Default arguments

void reject_defaults(const ParameterNode* parameters)
{
    for (; parameters; parameters = parameters->next) {
        if (parameters->has_default())
            return report_error(Message::template_default_not_in_primary);
    }
}

void check_defaults_are_trailing(const ParameterNode* parameter)
{
    for (; parameter && parameter->next; parameter = parameter->next) {
        if (!parameter->has_default() || parameter->next->has_default())
            continue;
        if (parameter->name)
            return report_error_name(Message::default_value_missing_after, parameter->name);
        return report_error(Message::default_value_missing);
    }
}

void merge_default(const ParameterNode& later, ParameterNode& earlier)
{
    if (!later.has_default())
        return;
    if (earlier.has_default())
        return report_error(Message::named_default_argument_redeclared, template_param_display_name(&later));
    earlier.default_tokens = later.default_tokens;
    earlier.default_type = later.default_type;
    earlier.default_qualifiers = later.default_qualifiers;
}

// ---- Templates

bool check_parameters_agree(SymbolRecord* tag, const ParameterNode* later)
{
    const ParameterNode* earlier = template_params(tag);
    for (; later && earlier; later = later->next, earlier = earlier->next) {
        ParameterNode later_alone = *later;
        ParameterNode earlier_alone = *earlier;
        later_alone.next = earlier_alone.next = nullptr;
        if (!template_params_equal(&later_alone, &earlier_alone)) {
            report_error(Message::template_parameter_kind_mismatch,
                         template_param_display_name(later->name ? later : earlier));
            return false;
        }
    }
    if (later || earlier)
        report_error_symbol(Message::template_parameter_count_mismatch, tag);
    return !later && !earlier;
}

bool is_declared_as_friend(const SymbolRecord* tag)
{
    return in_class_body() && tag->owner != class_being_defined();
}

// Until the class is defined its parameters follow the latest declaration, as the definition may be that one.
bool check_template_redeclaration(SymbolRecord* tag)
{
    ScopeRecord* clause = template_state.clauses.last;
    if (!check_parameters_agree(tag, clause->template_parameters))
        return false;
    if (is_declared_as_friend(tag))
        return true;
    const bool is_primary = tag->type->flags.has(TypeFlag::primary_template);
    if (!is_primary)
        reject_defaults(clause->template_parameters);

    ParameterNode* earlier = template_params(tag);
    for (const ParameterNode* later = clause->template_parameters; later;
         later = later->next, earlier = earlier->next) {
        if (is_primary)
            merge_default(*later, *earlier);
        if (!tag->type->class_scope()) {
            earlier->name = later->name ? later->name : earlier->name;
            earlier->index = later->index;
        }
    }
    check_defaults_are_trailing(template_params(tag));
    redirect_clause(clause, template_params(tag));
    if (!tag->type->class_scope())
        tag->type->class_info->option_context = current_option_context();
    return true;
}

void make_template(SymbolRecord* symbol, TypeFlags flags)
{
    symbol->flags.set(SymbolFlag::declared_in_template);
    symbol->type->flags.set(template_flags | flags);
    writable_links(symbol).parameters = template_state.clauses.last->template_parameters;
    (symbol->is_tag() ? symbol->type->class_info->option_context : symbol->option_context) = current_option_context();
}

SymbolRecord* declare_class_template(SymbolRecord* tag)
{
    if (template_params(tag))
        return check_template_redeclaration(tag) ? tag : nullptr;
    if (tag->type->is_template_instance()) {
        report_error_symbol(Message::invalid_partial_specialization, primary_template_symbol(tag));
        return nullptr;
    }
    if (!tag->type->flags.has(TypeFlag::declared_as_template)) {
        report_redeclaration_mismatch(tag);
        return tag;
    }
    SymbolRecord* namesake = lookup_in_scope_no_file_using(skip_template_scopes(symbol_table.current_scope), tag->name);
    if (namesake && namesake->is_function() && names_template(namesake)) {
        report_error_name(Message::template_class_and_function, tag->name);
        return nullptr;
    }
    check_defaults_are_trailing(template_state.clauses.last->template_parameters);
    make_template(tag, TypeFlag::primary_template);
    return tag;
}

SymbolRecord* declare_function_template(SymbolRecord* function)
{
    reject_defaults(template_state.clauses.last->template_parameters);
    if (!function->links().parameters) {
        function->type = copy_type(function->type);
        make_template(function, TypeFlag::primary_template);
    }
    return function;
}

// A parameter may be a whole argument of a partial specialization, but not part of one, which could not be deduced.
bool check_partial_spec_value(const ExprNode* value)
{
    if (!value)
        return true;
    check_stack_depth();
    if (value->kind == O_TEMPLATE) {
        report_error(Message::parameter_in_complex_specialization,
                     template_param_display_name(value->template_parameter));
        return false;
    }
    if (value->kind == O_NON_ZERO && !value->left)
        return refuse(Message::complex_partial_specialization);
    return check_partial_spec_value(value->left) && check_partial_spec_value(value->right);
}

bool check_partial_specialization(SymbolRecord* primary, const TemplateArg* pattern)
{
    const ParameterNode* parameter = template_params(primary);
    for (const TemplateArg* argument = pattern; argument; argument = argument->next, parameter = parameter->next) {
        if (!argument->is_value_parameter() || argument->value->kind == O_TEMPLATE)
            continue;
        if (!check_partial_spec_value(argument->value))
            return false;
        if (parameter->type->is_dependent()) {
            report_error(Message::specializes_dependent_parameter, template_param_display_name(parameter));
            return false;
        }
    }
    return !are_own_arguments(primary->type, pattern) || refuse(Message::specialization_same_as_primary);
}

SymbolRecord* declare_partial_specialization(const TypeRecord* reference)
{
    SymbolRecord* primary = reference->tag;
    if (declaration.flags.member_template) {
        report_error(Message::specialization_in_template_class);
        return nullptr;
    }
    if (!primary->type->is_class()) {
        report_error_symbol(Message::invalid_partial_specialization, primary);
        return nullptr;
    }
    if (!check_partial_specialization(primary, reference->parameters))
        return nullptr;
    for (SymbolRecord* known = links_of(primary).next_specialization; known;
         known = links_of(known).next_specialization) {
        if (are_own_arguments(known->type, reference->parameters))
            return check_template_redeclaration(known) ? known : nullptr;
    }

    reject_defaults(template_state.clauses.last->template_parameters);
    const ClassInfo& info = *primary->type->class_info;
    SymbolRecord* tag = copy_symbol(primary);
    tag->template_links = nullptr;
    tag->type = make_struct_type(info.traits & ClassTrait::is_union, TypeFlag::declared_as_template);
    tag->type->tag = tag;
    tag->type->class_info->model = info.model;
    make_template(tag, {});
    TemplateLinks& links = writable_links(tag);
    links.primary = primary;
    links.arguments = reference->parameters;
    links.next_specialization = std::exchange(writable_links(primary).next_specialization, tag);
    return tag;
}

bool has_surplus_clause()
{
    for (const ScopeRecord* clause = template_state.clauses.first; clause != template_state.clauses.last;
         clause = clause->next_template_scope) {
        if (clause->template_parameters)
            return true;
    }
    return false;
}

uint16_t count_of_open_parameters()
{
    uint16_t count = 0;
    for (const ScopeRecord* scope = symbol_table.current_scope; scope; scope = scope->parent) {
        for (const ParameterNode* parameter = scope->template_parameters; parameter; parameter = parameter->next)
            count = std::max(count, parameter->index);
    }
    return count;
}

} // namespace

void append_clause(ScopeRecord* clause, ParameterNode* parameters)
{
    OpenClauses& clauses = template_state.clauses;
    clause->template_parameters = parameters;
    (clauses.last ? clauses.last->next_template_scope : clauses.first) = clause;
    clauses.last = clause;
}

bool parse_template_keyword()
{
    if (peek_token() != TokenCode::less)
        return begin_explicit_instantiation();
    if (linkage.current_linkage == Language::c && !in_class_body())
        report_error(Message::c_linkage_not_allowed);
    else if (is_inside_function())
        report_error(Message::template_in_wrong_scope);
    else if (symbol_table.current_scope->is_template_parameters())
        report_error(Message::too_many_template_parameter_sets);

    declaration.flags.member_template = in_class_body() && syntax_only();
    while (at(TokenCode::kw_template)) {
        if (!parse_template_parameter_clause())
            return false;
    }
    declaration.flags.reading_declared_name = lookahead_template_declaration();
    return true;
}

SymbolRecord* claim_clause_for_qualifier(SymbolRecord* primary, const TemplateArg* arguments)
{
    ScopeRecord* clause = template_state.clauses.first;
    if (!template_args_dependent(arguments)) {
        SymbolRecord* instance = instantiate_template_id(primary, arguments);
        if (clause && !clause->template_parameters && instance && !instance->has(SymbolFlag::explicit_specialization))
            claim_first_clause();
        return instance;
    }
    SymbolRecord* tag = template_with_own_arguments(primary, arguments);
    if (!tag && clause && !in_class_body())
        check_clause_length(clause, primary);
    if (!tag || class_scope_is_open(tag->type) || (in_class_body() && !clause))
        return instantiate_template_id(primary, arguments);
    if (!clause) {
        report_error(Message::template_parameters_missing);
        return tag;
    }
    check_clause_length(clause, tag);
    redirect_clause(clause, template_params(tag));
    claim_first_clause();
    template_state.clauses.declared_class = tag->type;
    return tag;
}

bool declares_template()
{
    return template_state.clauses.last && template_state.clauses.last->template_parameters;
}

SymbolRecord* declare_template(SymbolRecord* symbol)
{
    if (!declares_template())
        return symbol;
    if (has_surplus_clause())
        report_error(Message::too_many_template_parameter_sets);
    if (symbol->type->kind == TypeKind::template_reference)
        return declare_partial_specialization(symbol->type);
    if (symbol->is_tag() && symbol->type->is_class())
        return declare_class_template(symbol);
    if (symbol->is_function())
        return declare_function_template(symbol);
    report_error(Message::template_must_be_class_or_function);
    return nullptr;
}

void check_friend_template_args(TypeRecord* friend_type)
{
    const bool is_bare_template = friend_type->is_class() && friend_type->is_template();
    if (!declares_template()) {
        if (is_bare_template && !class_scope_is_open(friend_type))
            report_error(Message::friend_template_missing_parameters, type_text(friend_type));
    } else if (!is_bare_template) {
        report_error(Message::invalid_template_argument_list);
    }
}

void capture_template_params(SymbolRecord* symbol)
{
    NameListNode* names = nullptr;
    NameListNode** scope_start = &names;
    for (const ScopeRecord* scope = symbol_table.current_scope; scope; scope = scope->parent) {
        for (const ParameterNode* parameter = scope->template_parameters; parameter; parameter = parameter->next) {
            const SymbolRecord* named = scope->symbols;
            while (named && named->parameter != parameter)
                named = named->chain;
            *scope_start = new_saved<NameListNode>(*scope_start, named ? named->name : nullptr);
        }
        while (*scope_start)
            scope_start = &(*scope_start)->next;
    }
    writable_links(symbol).captured_names = names;
}

void leave_template_scopes(PendingInstances pending)
{
    // Counting walks every open scope, so it is done only when a clause has closed.
    bool closed = false;
    for (; symbol_table.current_scope->is_template_parameters(); closed = true)
        end_scope();
    uint16_t parameter_count = closed ? count_of_open_parameters() : template_state.parameter_count;
    template_state = {};
    template_state.parameter_count = parameter_count;
    if (pending == PendingInstances::leave)
        return;
    declaration.flags = {};
    generate_pending_instances();
}

} // namespace qz
