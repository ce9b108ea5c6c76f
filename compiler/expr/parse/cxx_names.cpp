// C++ names as expressions. What a function's or a member's name means often depends on what follows it, so those
// stay unresolved here: O_OVL_SYM for an overload set, O_FIELD and O_OVL_FLD for members that have no object yet.
#include "compiler/core/options/options.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/classes/qualified_names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/declaration_state.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/objects/new_delete.h"
#include "compiler/expr/parse/default_arguments.h"
#include "compiler/expr/parse/expr_context.h"
#include "compiler/expr/parse/grammar.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/unit/templates/arguments.h"
#include "compiler/unit/templates/template_state.h"

namespace qz {
namespace {

// A name that has been read, and what it was found to be.
struct ExprName {
    NameRecord* name = nullptr;
    SymbolRecord* symbol = nullptr;
    TypeRecord* qualifier = nullptr;
    ScopeRecord* scope = nullptr; // the namespace or file scope that qualifies it
    TypeRecord* conversion_type = nullptr;

    bool is_qualified() const { return qualifier || scope; }
};

SymbolRecord* look_up(const ExprName& name)
{
    expr_state.ambiguity_found = false;
    if (name.qualifier)
        return lookup_member(name.qualifier, name.name);
    return name.scope ? lookup_in_scope_direct_first(name.scope, name.name) : lookup_identifier(name.name);
}

ExprNode* make_unknown_name_expr(const ExprName& name)
{
    if (expr_state.in_if_expression)
        return make_int_constant(0);
    if (name.qualifier)
        return error_expr(Message::not_a_member, special_member_name_text(name.name), class_name_text(name.qualifier));
    if (name.scope && at(TokenCode::left_paren))
        return error_expr(Message::call_to_undefined_function, special_member_name_text(name.name));
    if (ExprNode* function = declare_implicit_function(name.name))
        return function;
    return name.scope ? error_expr(Message::undefined_symbol, identifier_text(name.name))
                      : report_undefined_name(name.name);
}

ExprNode* parse_type_name_operand(const ExprName& name, ParseMode mode)
{
    SymbolRecord* symbol = name.symbol;
    if (at(TokenCode::left_paren)) {
        if (symbol->is_class_member() && !check_member_access(name.qualifier, symbol))
            return make_error_node();
        return parse_functional_cast(symbol->type);
    }
    if (accepts_types(mode))
        return make_type_node(symbol->type, symbol->qualifiers());
    if (in_evaluator() && symbol->is_tag())
        return make_symbol_expr(symbol);
    if (symbol->type->is_class() && symbol->type->is_template() && !syntax_only())
        return error_expr(Message::template_needs_arguments, symbol_text(symbol));
    return error_expr(Message::improper_typedef_use, symbol_text(symbol));
}

ExprNode* make_member_name_expr(const ExprName& name)
{
    SymbolRecord* member = name.symbol;
    if (name.conversion_type) {
        member = find_named_conversion(name.qualifier ? name.qualifier : member->owner, name.conversion_type, {});
        if (!member)
            return make_error_node();
    }

    ExprNode* field = make_symbol_expr(member);
    if (field->kind != O_FIELD)
        return decay_array_and_function(field);
    field->member.naming_class = name.qualifier;
    if (member->is_function() && !name.conversion_type && is_overload_set(member)) {
        field->kind = O_OVL_FLD;
        attach_explicit_template_arguments(field);
    }
    return field;
}

// At the strict ANSI level a function that shares its name with a class that has constructors is resolved as an
// overload set, as a call of several functions would be.
bool shares_name_with_constructed_class(const SymbolRecord* function)
{
    if (!CONFIG.is_ansi() || function->has(SymbolFlag::predeclared))
        return false;
    const SymbolRecord* tag = lookup_identifier_quiet(function->name, NameSpace::tag);
    return tag && tag->type && tag->type->is_class() && tag->type->has_constructors();
}

ExprNode* make_function_name_expr(const ExprName& name)
{
    SymbolRecord* function = name.symbol;
    ExprNode* expr = nullptr;
    if (is_overload_set(function) || shares_name_with_constructed_class(function)) {
        expr = make_overload_node(function);
        attach_explicit_template_arguments(expr);
    } else {
        // A call must not see the overloads of the function that an alias stands for, so it gets the alias itself.
        SymbolRecord* called = resolve_called_function(function);
        bool keeps_alias = called->next_overload && !name.is_qualified() && at(TokenCode::left_paren);
        expr = make_symbol_reference(keeps_alias ? function : called);
    }
    expr->flags.set(NodeFlag::adl_pending, !name.is_qualified() && function->kind != SymbolKind::intrinsic);
    return expr;
}

bool is_hidden_runtime_variable(const SymbolRecord* symbol)
{
    return (symbol == runtime_symbols.stack_base || symbol == runtime_symbols.tls_array) &&
           !CONFIG.expose_runtime_variables;
}

// The name has been consumed.
ExprNode* make_name_expr(const ExprName& name, ParseMode mode)
{
    SymbolRecord* symbol = name.symbol;
    if (!symbol)
        return make_unknown_name_expr(name);
    if (is_hidden_runtime_variable(symbol))
        return error_expr(Message::undefined_symbol, identifier_text(name.name));
    if (as_type_name(symbol))
        return parse_type_name_operand(name, mode);
    if (symbol->is_constructor() && at(TokenCode::left_paren))
        return parse_functional_cast(symbol->owner);
    if (symbol->kind == SymbolKind::member)
        return make_member_name_expr(name);

    if (symbol->is_class_member())
        check_member_access(naming_class_of(symbol, name.qualifier), symbol);
    if (symbol->is_function())
        return make_function_name_expr(name);
    if (symbol == runtime_symbols.exception_info || symbol == runtime_symbols.exception_code)
        return exception_variable_expr(symbol);
    return decay_array_and_function(dereference_if_reference(make_symbol_expr(resolve_using_declaration(symbol))));
}

ExprNode* parse_new_or_delete(TokenCode keyword, const ExprName& name)
{
    if (name.qualifier)
        return syntax_error();
    ScopeRecord* scope = name.scope ? name.scope : symbol_table.file_scope;
    bool is_global = name.scope != nullptr;
    return keyword == TokenCode::kw_new ? parse_new_expression(scope, is_global)
                                        : parse_delete_expression(scope, is_global);
}

ExprNode* parse_operator_name_expr(ExprName name, ParseMode mode)
{
    Declarator declarator;
    if (!parse_operator_function_name(declarator, name.qualifier))
        return nullptr;
    name.name = declarator.name;
    name.conversion_type = declarator.conversion_type;
    name.symbol = look_up(name);
    if (expr_state.ambiguity_found)
        return make_error_node();
    if (at(TokenCode::less) && names_template(name.symbol) &&
        !(parse_template_id(name.symbol) && accept(TokenCode::greater)))
        return nullptr;
    return make_name_expr(name, mode);
}

} // namespace

ExprNode* parse_cxx_name_expression(ParseMode mode)
{
    ExprName name;
    if (accept(TokenCode::scope))
        name.scope = symbol_table.file_scope;
    if (at(TokenCode::identifier)) {
        take_explicit_template_arguments();
        if (TokenCode next = peek_token(); next == TokenCode::scope || next == TokenCode::less)
            parse_qualified_name(name.scope ? NameModes{NameMode::global} : NameModes{});
    }

    TokenCode last = current_token.code;
    if (last == TokenCode::qualified_name) {
        const QualifiedName& folded = current_token.qualified;
        last = folded.final_kind;
        name.symbol = folded.resolved_symbol;
        name.qualifier = folded.qualifying_class;
        if (folded.qualifying_namespace || folded.global_qualified)
            name.scope = folded.qualifying_namespace ? folded.qualifying_namespace : symbol_table.file_scope;
    }

    switch (last) {
    case TokenCode::identifier: break;
    case TokenCode::kw_new:
    case TokenCode::kw_delete: return parse_new_or_delete(last, name);
    case TokenCode::kw_operator: return parse_operator_name_expr(name, mode);
    case TokenCode::none: next_token(); return make_error_node();
    default: offer_completion(KibitzKind::identifier); return syntax_error(Message::identifier_expected);
    }

    name.name = current_token.name;
    expr_state.ambiguity_found = false;
    if (!name.symbol)
        name.symbol = look_up(name);
    bool is_ambiguous = expr_state.ambiguity_found;
    ScopedValue at_name(expr_state.use_position, keep_name_position());
    next_token();
    offer_completion_of(name.name);
    return is_ambiguous ? make_error_node() : make_name_expr(name, mode);
}

ExprNode* parse_functional_cast(TypeRecord* type)
{
    if (instantiate_on_demand(type)->is_pascal_class()) {
        ExprNode* pointer = make_pascal_object_construction(type);
        if (pointer->is_error())
            return error_expr(Message::ocl_needs_new);
        ExprNode* object = make_expr_node(O_IND, type, pointer);
        object->flags.set(NodeFlag::pascal_construction);
        return object;
    }

    ExprContext* outer_context = top_expr_context();
    push_expr_context(ExprContextKind::call, type);
    if (next_token() == TokenCode::completion_point)
        complete_constructor_arguments(type);
    bool has_arguments = !at(TokenCode::right_paren);
    bool takes_list = type->has_constructors() || type->is_template_kind();
    ExprNode* arguments =
        has_arguments ? parse_binary_expression(takes_list ? ParseMode::arguments : ParseMode::full) : nullptr;
    pop_expr_context(outer_context);
    if ((has_arguments && !arguments) || !expect(TokenCode::right_paren, Message::closing_parenthesis_expected))
        return nullptr;
    return make_functional_cast(arguments, type);
}

} // namespace qz
