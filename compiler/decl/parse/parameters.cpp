// The parameter lists of functions. A default argument is recorded as tokens, because in a class it may use members
// that are declared after it.
#include "compiler/decl/parse/parameters.h"

#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/parse/declarators.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/parse/token_skipping.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/parse/default_arguments.h"
#include "compiler/unit/body/function_body.h"

namespace qz {

using enum TokenCode;

namespace {

ParameterList fail(Message message)
{
    resync_tokens(message);
    return {};
}

ParameterList parse_identifier_list()
{
    if (cplusplus_mode)
        report_warning(Message::obsolete_function_definition);
    ParameterListBuilder names;
    do {
        if (!at(identifier))
            return fail(Message::closing_parenthesis_expected);
        names.add_parameter_node(current_token.name, nullptr, {});
        next_token();
    } while (accept(comma));
    return at(right_paren) ? ParameterList{names.first(), ParameterForm::old_style} : fail(Message::comma_expected);
}

class ParameterListParser {
public:
    ParameterList parse();

private:
    bool parse_parameter();
    void parse_default(ParameterNode& parameter);

    ParameterListBuilder parameters_;
    bool has_default_arguments_ = false;
};

ParameterList ParameterListParser::parse()
{
    ParameterForm form = ParameterForm::prototype;
    while (!at(ellipsis)) {
        if (!parse_parameter())
            return {};
        if (!accept(comma)) {
            if (at(ellipsis) && !cplusplus_mode)
                return fail(Message::closing_parenthesis_expected);
            break;
        }
        if (!at(ellipsis) && !starts_declaration(configured_typename_rule()))
            return fail(missing_parameter_message(right_paren));
    }
    if (accept(ellipsis))
        form = ParameterForm::variadic;
    if (!at(right_paren))
        return fail(Message::closing_parenthesis_expected);
    if (has_default_arguments_ && !defaults_must_wait())
        parse_deferred_default_arguments(DefaultArgumentContext::declaration, nullptr, parameters_.first());
    return {parameters_.first(), form, has_default_arguments_};
}

bool ParameterListParser::parse_parameter()
{
    DeclSpecifiers specifiers = parse_decl_specifiers(configured_typename_rule());
    Declarator parameter = parse_parameter_declarator(specifiers);
    if (!parameter.type)
        return false;
    if (parameter.type->is_void()) {
        if (!parameters_.first() && !parameter.name && at(right_paren))
            return true;
        report_error(Message::void_value_not_allowed);
        parameter.type = int_type();
    }
    ParameterFlags flags;
    flags.set(ParameterFlag::is_register, specifiers.storage_class == SymbolKind::register_keyword);
    ParameterNode* node = parameters_.add_parameter_node(parameter.name, parameter.type, parameter.qualifiers, flags);
    if (cplusplus_mode && accept(assign))
        parse_default(*node);
    return true;
}

void ParameterListParser::parse_default(ParameterNode& parameter)
{
    if (declaration.flags.explicit_specialization)
        report_error(Message::default_arguments_in_specialization);
    record_default_argument(right_paren, parameter);
    has_default_arguments_ = true;
}

// A parameter of a Pascal-family class type stands for a reference, as all variables do in that library's language.
TypeRecord* type_in_body(const ParameterNode& parameter)
{
    return parameter.type->is_pascal_class() ? make_reference_type(parameter.type, parameter.qualifiers)
                                             : parameter.type;
}

SymbolRecord* declare_parameter(const ParameterNode& parameter, int number)
{
    SymbolFlags flags = qualifier_flags(parameter.qualifiers) | SymbolFlag::assigned;
    flags.set(SymbolFlag::is_register, parameter.is_register());
    flags.set(SymbolFlag::used, parameter.is_hidden());
    NameRecord* name = parameter.name;
    if (!name) {
        if (!cplusplus_mode)
            report_error(Message::parameter_missing_name, number);
        name = predefined_names.unnamed;
        flags.set(SymbolFlag::compiler_made);
    }
    TypeRecord* type = type_in_body(parameter);
    if (type->is_class())
        object_size(type);
    SymbolRecord* symbol = declare_symbol(name, symbol_table.current_scope, SymbolKind::parameter, type, flags);
    symbol->value = number;
    return symbol;
}

// The source cannot name it, since it is called `return`.
SymbolRecord* declare_result_parameter(TypeRecord* return_type)
{
    if (!returned_in_memory(return_type))
        return nullptr;
    SymbolRecord* symbol = declare_symbol(result_parameter_name(), symbol_table.current_scope, SymbolKind::parameter,
                                          make_pointer_type(return_type), SymbolFlag::assigned | SymbolFlag::used);
    symbol->value = 1;
    return symbol;
}

// Under -A an enumeration that is declared in the parameter list had a scope that has closed since.
void redeclare_prototype_enumerators(TypeRecord* type)
{
    while (type->is_array() || type->is_pointer())
        type = type->base;
    if (!type->is_enum() || !type->flags.has(TypeFlag::declared_in_prototype))
        return;
    for (const SymbolRecord* constant = type->enumerators; constant; constant = constant->next_enumerator) {
        if (!lookup_in_scope(symbol_table.current_scope, constant->name))
            declare_symbol(constant->name, symbol_table.current_scope, constant->kind, type, constant->flags)->value =
                constant->value;
    }
}

void declare_to_back_end(SymbolRecord* parameter)
{
    if (parameter)
        declare_local_storage(parameter);
}

} // namespace

ParameterNode* ParameterListBuilder::add_parameter_node(NameRecord* name, TypeRecord* type, Qualifiers qualifiers,
                                                        ParameterFlags flags)
{
    for (ParameterNode* earlier = first_; earlier && name; earlier = earlier->next) {
        if (earlier->name == name) {
            report_duplicate_name(name);
            return earlier;
        }
    }
    ParameterNode* node = new_parameter(nullptr, name, {}, flags);
    if (type)
        set_parameter_type(*node, type, qualifiers);
    (last_ ? last_->next : first_) = node;
    return last_ = node;
}

void set_parameter_type(ParameterNode& parameter, TypeRecord* type, Qualifiers qualifiers)
{
    if (type->is_array())
        type = make_pointer_type(type->element(), std::exchange(qualifiers, {}));
    else if (type->is_function())
        type = make_pointer_type(type);
    check_value_type_not_abstract(type);
    parameter.type = type;
    parameter.qualifiers = qualifiers;
}

Declarator parse_parameter_declarator(const DeclSpecifiers& specifiers)
{
    if (!specifiers.type)
        return {};
    SymbolKind storage_class = specifiers.storage_class;
    if (storage_class != SymbolKind::register_keyword && !(cplusplus_mode && storage_class == SymbolKind::automatic))
        reject_storage_class(specifiers);
    if (cplusplus_mode)
        reject_type_definition(specifiers);
    Declarator declarator = parse_declarator(specifiers, DeclaratorContext::parameter);
    if (declarator.type && declarator.is_qualified())
        report_qualified_declarator(declarator);
    return declarator;
}

Message missing_parameter_message(TokenCode close)
{
    if (at(close))
        return Message::declaration_expected;
    if (at(identifier))
        return Message::type_name_expected;
    return close == greater ? Message::greater_expected : Message::closing_parenthesis_expected;
}

void record_default_argument(TokenCode close, ParameterNode& parameter)
{
    if (at(close))
        report_error(Message::default_value_missing);
    begin_token_recording();
    skip_expression_tokens(close);
    parameter.default_tokens = end_token_recording();
    parameter.flags.set(ParameterFlag::default_recorded);
}

bool defaults_must_wait()
{
    return syntax_only() || symbol_table.current_scope->is_class();
}

ParameterList parse_parameter_list(IdentifierList identifier_list)
{
    stop_if_completion_point(KibitzKind::expression_or_type);
    if (at(right_paren))
        return {nullptr, cplusplus_mode ? ParameterForm::prototype : ParameterForm::old_style};

    bool surely_prototype = cplusplus_mode && (in_class_body() || at(ellipsis));
    if (!surely_prototype && !starts_declaration(configured_typename_rule())) {
        if (!at(identifier) || peek_token() == comma || peek_token() == right_paren) {
            return identifier_list == IdentifierList::allowed ? parse_identifier_list()
                                                              : fail(Message::parameter_names_without_body);
        }
        report_error_name(Message::cannot_start_parameter, current_token.name);
        next_token();
    }

    bool has_own_scope = !cplusplus_mode && CONFIG.is_ansi();
    if (has_own_scope)
        new_scope(symbol_table.current_scope, ScopeKind::prototype);
    ParameterList list = ParameterListParser().parse();
    if (has_own_scope)
        end_scope();
    return list;
}

TypeRecord* add_parameter(TypeRecord* parameter_type, NameRecord* name, TypeRecord* function)
{
    Qualifiers qualifiers = make_qualifiers(name == this_name(), false);
    ParameterNode* hidden =
        new_parameter(parameter_type, name, qualifiers, ParameterFlag::hidden | ParameterFlag::is_register);
    hidden->next = function->parameters;
    TypeRecord* result = copy_type(function);
    result->parameters = hidden;
    if (parameter_type->is_dependent())
        result->flags.set(TypeFlag::dependent);
    return result;
}

// The back end passes parameters in the order in which it hears of them.
int declare_function_parameters(ParameterNode* parameters)
{
    const TypeRecord* function = function_body.function->type;
    SymbolRecord* result_pointer = declare_result_parameter(function->return_type());
    function_body.result_pointer_param = result_pointer;
    const TypeRecord* owner = function_body.function->owner;
    bool result_comes_last = function->convention == CallingConvention::fastcall;
    bool this_comes_last = pushes_arguments_left_to_right(function) && !result_comes_last &&
                           !(owner && owner->has_model(ClassModel::this_pushed_first));
    if (!result_comes_last)
        declare_to_back_end(result_pointer);

    int count = result_pointer ? 1 : 0;
    SymbolRecord* late_this = nullptr;
    for (ParameterNode* parameter = parameters; parameter; parameter = parameter->next) {
        SymbolRecord* symbol = declare_parameter(*parameter, ++count);
        if (this_comes_last && parameter->is_hidden() && parameter->name == this_name())
            late_this = symbol;
        else
            declare_to_back_end(symbol);
        if (CONFIG.is_ansi())
            redeclare_prototype_enumerators(parameter->type);
    }
    declare_to_back_end(late_this);
    if (result_comes_last)
        declare_to_back_end(result_pointer);
    return count;
}

} // namespace qz
