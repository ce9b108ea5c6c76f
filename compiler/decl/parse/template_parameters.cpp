// The parameter list of a template: types, values and templates. Each is in scope for the ones after it.
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/decl/parse/declarators.h"
#include "compiler/decl/parse/parameters.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/templates/template_state.h"

namespace qz {

using enum TokenCode;

namespace {

constexpr ParameterFlags declared_flags = ParameterFlag::template_record | ParameterFlag::declared_parameter;

// `class T` is a type parameter, but `class T *p` and `typename T::U u` are values.
bool at_type_parameter()
{
    if (!at_any(kw_class, kw_typename))
        return false;
    begin_token_recording();
    next_token();
    accept(identifier);
    bool is_type = at_any(comma, assign, greater);
    end_recording_and_replay();
    return is_type;
}

// A repeated name gives the earlier parameter, which keeps what it was declared as.
bool is_declared(const ParameterNode& parameter)
{
    return parameter.index != 0;
}

// From the `class` or `typename`.
ParameterNode* add_type_parameter(ParameterListBuilder& list, ParameterFlag kind, ParameterNode* own_parameters)
{
    next_token();
    NameRecord* name = at(identifier) ? current_token.name : nullptr;
    accept(identifier);
    ParameterNode* parameter = list.add_parameter_node(name, nullptr, {}, declared_flags | kind);
    if (!is_declared(*parameter))
        make_template_param_type(parameter, own_parameters);
    return parameter;
}

ParameterNode* parse_template_template_parameter(ParameterListBuilder& list)
{
    next_token();
    if (!expect(less, Message::invalid_template_keyword))
        return nullptr;
    if (at(greater))
        report_error(Message::template_parameters_missing);
    ScopedValue numbering(template_state.parameter_count);
    ParameterList own = parse_template_parameter_list();
    end_scope();
    if (own.form == ParameterForm::error)
        return nullptr;
    next_token();
    if (!require(kw_class, Message::template_template_argument_not_class))
        return nullptr;
    return add_type_parameter(list, ParameterFlag::template_parameter, own.first);
}

ParameterNode* parse_value_parameter(ParameterListBuilder& list)
{
    Declarator value = parse_parameter_declarator(parse_decl_specifiers(configured_typename_rule()));
    if (!value.type)
        return nullptr;
    if (value.type->is_class() || value.type->kind == TypeKind::template_reference || value.type->is_floating() ||
        value.type->is_void())
        report_error(Message::bad_non_type_parameter);
    return list.add_parameter_node(value.name, value.type, value.qualifiers,
                                   declared_flags | ParameterFlag::value_parameter);
}

bool parse_default_type(ParameterNode& parameter)
{
    if (!starts_declaration(TypenameRule::implied)) {
        resync_tokens(at(greater) ? Message::default_value_missing : Message::incorrect_use_of_default);
        return false;
    }
    ScopedValue may_name_template(template_state.reading_arguments, parameter.is_template_parameter());
    DeclSpecifiers specifiers = parse_decl_specifiers(TypenameRule::implied);
    reject_type_definition(specifiers);
    Declarator type_id = specifiers.type ? parse_type_id_declarator(specifiers) : Declarator{};
    parameter.default_type = type_id.type;
    parameter.default_qualifiers = type_id.qualifiers;
    return type_id.type != nullptr;
}

void declare_template_parameter(ParameterNode& parameter)
{
    if (is_declared(parameter))
        return;
    parameter.index = ++template_state.parameter_count;
    if (!parameter.name)
        return;
    SymbolFlags flags = qualifier_flags(parameter.qualifiers) | SymbolFlag::assigned | SymbolFlag::used;
    declare_symbol(parameter.name, symbol_table.current_scope, SymbolKind::template_parameter, parameter.type, flags)
        ->parameter = &parameter;
}

bool parse_template_parameter(ParameterListBuilder& list)
{
    ParameterNode* parameter = at(kw_template)       ? parse_template_template_parameter(list)
                               : at_type_parameter() ? add_type_parameter(list, ParameterFlag::type_parameter, nullptr)
                                                     : parse_value_parameter(list);
    if (!parameter)
        return false;
    declare_template_parameter(*parameter);
    if (!accept(assign))
        return true;
    if (!parameter->is_value_parameter())
        return parse_default_type(*parameter);
    record_default_argument(greater, *parameter);
    return true;
}

} // namespace

ParameterList parse_template_parameter_list()
{
    check_stack_depth();
    new_scope(symbol_table.current_scope, ScopeKind::template_parameters);
    if (at(greater))
        return {nullptr, ParameterForm::prototype};

    ParameterListBuilder list;
    do {
        if (!starts_declaration(configured_typename_rule())) {
            resync_tokens(list.first() ? missing_parameter_message(greater) : Message::invalid_template_argument_list);
            return {};
        }
        if (!parse_template_parameter(list))
            return {};
    } while (accept(comma));
    return require(greater, Message::greater_expected) ? ParameterList{list.first(), ParameterForm::prototype}
                                                       : ParameterList{};
}

} // namespace qz
