// A default argument is parsed once, in the scope of its function's declaration, and converted as if it were being
// passed. The finished tree is saved with the parameter.
#include "compiler/expr/parse/default_arguments.h"

#include "compiler/core/lex/saved_tokens.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/parse/grammar.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/saved_tree.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"

namespace qz {
namespace {

bool waits_to_be_parsed(const ParameterNode* parameter)
{
    return parameter->default_tokens && !parameter->value;
}

// Under -Va the caller builds the copy and passes its address, so the parameter becomes a reference.
ExprNode* construct_class_default_argument(ParameterNode* parameter, ExprNode* value)
{
    ExprNode* address = address_of_object(construct_temporary(parameter->type, value));
    parameter->type = make_reference_type(parameter->type, parameter->qualifiers);
    return cast_expression(parameter->type, address);
}

ExprNode* report_default_mismatch(const ParameterNode* parameter)
{
    if (parameter->name)
        report_error_name(Message::named_default_argument_mismatch, parameter->name);
    else
        report_error(Message::default_argument_mismatch);
    return make_error_node();
}

ExprNode* parse_default_value(ParameterNode* parameter)
{
    ExprNode* value = parse_initializer_expression(parameter->type, ParseMode::assignment);
    if (value->is_error())
        return report_default_mismatch(parameter);
    // The recording ends with the `,` or `)` that ended the argument.
    if (!at_any(TokenCode::comma, TokenCode::right_paren, TokenCode::end_of_input))
        return error_expr(parameter->next ? Message::comma_expected : Message::closing_parenthesis_expected);

    if (parameter->type->has_constructors() && parameter->type->has_model(ClassModel::class_arguments_by_reference))
        value = construct_class_default_argument(parameter, value);
    else
        value = initialize_object({parameter->type, parameter->qualifiers, InitializationMode::argument}, value).tree;
    return value->is_error() ? report_default_mismatch(parameter) : value;
}

void parse_default_argument(ParameterNode* parameter)
{
    ScopedValue in_value{expr_state.parsing_default_value, true};
    ScopedValue evaluated{expr_state.unevaluated, false};
    ScopedValue no_object{function_body.this_symbol, nullptr};

    // A default that needs itself finds an error in its place.
    parameter->value = copy_expr_to_permanent(make_error_node());
    CleanupNode* cleanups = current_cleanup_list();
    ScannerState scanner = save_scanner_state();
    replay_token_buffer(parameter->default_tokens);
    ExprNode* value = parse_default_value(parameter);
    restore_scanner_state(scanner);

    parameter->value = save_expr_tree(cleanups, value);
    parameter->flags.clear(ParameterFlag::default_recorded);
    parameter->flags.set(ParameterFlag::default_converted);
}

} // namespace

void parse_deferred_default_arguments(DefaultArgumentContext context, ParameterNode* first_wanted,
                                      ParameterNode* parameters)
{
    ScopedValue in_list{expr_state.parsing_default_arguments, true};
    // Earlier parameters hide outer names, although a default may not use them.
    bool declares_parameters = context == DefaultArgumentContext::declaration;
    ScopeRecord* scope = declares_parameters ? new_scope(symbol_table.current_scope, ScopeKind::prototype) : nullptr;

    bool is_wanted = !first_wanted;
    for (ParameterNode* parameter = skip_hidden_parameters(parameters); parameter; parameter = parameter->next) {
        is_wanted |= parameter == first_wanted;
        if (is_wanted && waits_to_be_parsed(parameter))
            parse_default_argument(parameter);
        if (scope && parameter->name)
            declare_symbol(parameter->name, scope, SymbolKind::parameter, parameter->type,
                           SymbolFlag::used | SymbolFlag::assigned);
    }
    if (scope)
        end_scope();
}

ExprNode* append_default_arguments(SymbolRecord* function, ParameterNode* first_missing, ExprNode* arguments)
{
    bool any_waits = false;
    for (const ParameterNode* parameter = first_missing; parameter; parameter = parameter->next)
        any_waits |= waits_to_be_parsed(parameter);
    if (any_waits && function) {
        SavedMemberScope saved = enter_member_scope(function);
        parse_deferred_default_arguments(DefaultArgumentContext::call, first_missing, first_missing);
        leave_member_scope(saved);
    } else if (any_waits) {
        parse_deferred_default_arguments(DefaultArgumentContext::call, first_missing, first_missing);
    }

    for (const ParameterNode* parameter = first_missing; parameter; parameter = parameter->next) {
        if (!parameter->value || parameter->value->is_error())
            return make_error_node();
        arguments = append_call_argument(instantiate_saved_expr(parameter->value), arguments);
    }
    return arguments;
}

SymbolRecord* resolve_called_function(SymbolRecord* entry)
{
    SymbolRecord* function = resolve_using_declaration(entry);
    for (const ParameterNode* each = entry->type->parameters; each && entry->type != function->type;
         each = each->next) {
        if (each->has_default())
            return entry;
    }
    return function;
}

} // namespace qz
