// Prefix operators, casts and primary expressions.
#include "compiler/core/base/evaluator.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/lex/token_classes.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/classes/lookahead.h"
#include "compiler/decl/parse/declarators.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/operator_overload.h"
#include "compiler/expr/cxx/overloaded_names.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/parse/grammar.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/templates/substitution.h"

namespace qz {
namespace {

ExprNode* parse_operand_after_operator()
{
    next_token();
    return parse_unary_operand(ParseMode::full);
}

ExprNode* parse_prefix_operator(ExprKind kind)
{
    ExprNode* operand = parse_operand_after_operator();
    if (!operand)
        return nullptr;
    if (kind == O_NOP && !cplusplus_mode && operand->type->is_pointer())
        return error_expr(Message::illegal_pointer_use);
    return make_operator_expr(kind, operand);
}

// In an instance such a parameter has been replaced by its value, so only the name tells it from any other constant.
bool is_template_value(const ExprNode* operand, NameRecord* name)
{
    if (!cplusplus_mode || !name || !(operand->is_integer_constant() || operand->kind == O_MEMPTR_CON))
        return false;
    const SymbolRecord* symbol = lookup_identifier_quiet(name);
    return symbol && symbol->kind == SymbolKind::template_parameter;
}

ExprNode* parse_address_of()
{
    bool is_parenthesized = next_token() == TokenCode::left_paren;
    NameRecord* name = at(TokenCode::identifier) ? current_token.name : nullptr;
    ExprNode* operand = parse_unary_operand(ParseMode::full);
    if (!operand)
        return nullptr;
    if (is_template_value(operand, name)) {
        report_error_name(Message::address_of_template_parameter, name);
        return make_error_node();
    }
    if (operand->kind == O_OVL_FLD) {
        operand->flags.set(NodeFlag::address_taken);
        return operand;
    }
    // `&X::m` is a member pointer; `&(X::m)` is the address of the member of `this`.
    if (operand->kind == O_FIELD && !operand->symbol->is_static_member() && !(is_parenthesized && class_of_this())) {
        operand = make_member_pointer_constant(operand);
        if (operand->kind == O_MEMPTR_CON)
            return operand;
    }
    operand = member_name_to_expr(operand);
    if (is_this_parameter(operand) || operand->kind == O_PROPERTY)
        return error_expr(Message::address_of_non_lvalue);
    return make_operator_expr(O_ADR, operand);
}

// `++x` is `x += 1`. `kind` is O_INA or O_DEA.
ExprNode* parse_prefix_increment(ExprKind kind)
{
    ExprNode* operand = parse_operand_after_operator();
    if (!operand)
        return nullptr;
    if (cplusplus_mode) {
        operand = resolve_to_value(operand);
        if (ExprNode* call = overload_increment(kind, Fixity::prefix, operand))
            return call;
    }
    bool in_own_type = operand->type->is_integral() && !operand->is_error() && !CONFIG.is_ansi();
    return make_operator_expr(compound_assignment_of(kind), operand,
                              make_int_constant(1, in_own_type ? operand->type : int_type()));
}

// After a `(`. In C++ `(T(x))` and `(T() + 1)` begin with a type and are expressions all the same.
bool at_type_id(bool (*confirm)())
{
    offer_completion(KibitzKind::expression_or_type);
    return starts_declaration() && (!cplusplus_mode || expr_state.in_if_expression || confirm());
}

// After the `(`.
ExprNode* parse_parenthesized(Message missing_parenthesis)
{
    ExprNode* inner = parse_binary_expression(ParseMode::full);
    if (!inner || !expect(TokenCode::right_paren, missing_parenthesis))
        return nullptr;
    if (!inner->flags.has(NodeFlag::adl_only))
        inner->flags.clear(NodeFlag::adl_pending);
    return parse_postfix_operators(inner);
}

// In C++ an array stays one behind a comma, and in a conditional whose other branch is an array like it.
ExprNode* undecayed_cxx_operand(ExprNode* operand)
{
    ExprNode* last = operand;
    while (last->kind == O_SEQ)
        last = last->right;
    ExprNode* object = undo_decay(last->kind == O_QUES ? last->right->left : last);
    bool branches_differ = last->kind == O_QUES && !same_type(object->type, undo_decay(last->right->right)->type);
    return object->type->is_array() && !branches_differ ? object : undo_decay(operand);
}

ExprNode* size_of_operand(ExprNode* operand)
{
    operand = cplusplus_mode ? undecayed_cxx_operand(resolve_to_value(operand)) : undo_decay(operand);
    if (operand->is_error())
        return operand;
    if (operand->kind == O_FLD)
        return error_expr(Message::sizeof_bit_field);
    // The operand is never evaluated, but it is no mistake to have declared what it names.
    if (is_variable_kind(operand->kind) && operand->symbol->is_automatic())
        operand->symbol->flags.set(SymbolFlag::used);
    return make_sizeof_constant(operand->type);
}

ExprNode* parse_sizeof()
{
    next_token();
    bool is_parenthesized = accept(TokenCode::left_paren);
    if (is_parenthesized && at_type_id(lookahead_parenthesized_type_id)) {
        TypeRecord* type = parse_type_id().type;
        return type ? make_sizeof_constant(type) : nullptr;
    }

    ScopedValue unevaluated{expr_state.unevaluated, true};
    CleanupNode* cleanups = current_cleanup_list();
    ExprNode* operand = is_parenthesized ? parse_parenthesized(Message::expression_syntax) : parse_unary_operand();
    ExprNode* size = operand ? size_of_operand(operand) : nullptr;
    free_cleanup_nodes(cleanups);
    return size;
}

// After the `(`.
ExprNode* parse_cast()
{
    auto [type, qualifiers] = parse_type_id();
    if (!type)
        return nullptr;

    // The debugger views a symbol that has no type as an object of the one that is written before it.
    if (in_evaluator() && at(TokenCode::identifier))
        if (SymbolRecord* symbol = evaluator->eval_lookup_module_global(type, current_token.name)) {
            next_token();
            return parse_postfix_operators(make_symbol_reference(symbol));
        }
    ExprNode* operand = parse_unary_operand();
    return operand ? make_explicit_cast(type, qualifiers, operand) : nullptr;
}

// At a `(` behind the specifiers of a template argument: tells `int (*)[2]`, `int (X::*)` and `int (char)` from
// `int(2)`.
bool parenthesis_begins_declarator()
{
    begin_token_recording();
    next_token();
    bool after_scope = false;
    int name_tokens = 0;
    for (; at_any(TokenCode::identifier, TokenCode::scope); next_token(), ++name_tokens)
        after_scope = at(TokenCode::scope);
    bool is_pointer = (name_tokens == 0 || after_scope) &&
                      (at_any(TokenCode::star, TokenCode::ampersand) || is_declarator_modifier(current_token.code));
    end_recording_and_replay();
    return is_pointer || declarator_has_parameter_list();
}

// A type that begins with specifiers: a conversion in functional notation, or where `mode` allows it a type-id.
ExprNode* parse_type_operand(ParseMode mode)
{
    if (!cplusplus_mode)
        return syntax_error();
    DeclSpecifiers specifiers = parse_decl_specifiers();
    if (!specifiers.type)
        return nullptr;
    if (at(TokenCode::left_paren) && !(accepts_types(mode) && parenthesis_begins_declarator()))
        return parse_postfix_operators(parse_functional_cast(specifiers.type));
    if (!accepts_types(mode))
        return syntax_error();

    reject_storage_class(specifiers);
    reject_type_definition(specifiers);
    Declarator declarator = parse_type_id_declarator(specifiers);
    return declarator.type ? make_type_node(declarator.type, declarator.qualifiers) : nullptr;
}

ExprNode* consume(ExprNode* primary)
{
    next_token();
    return primary;
}

TypeRecord* literal_type()
{
    return basic_type(static_cast<TypeKind>(current_token.literal_type));
}

ExprNode* parse_name_expression(ParseMode mode)
{
    if (in_evaluator())
        if (ExprNode* overridden = parse_overridden_name())
            return overridden;
    return cplusplus_mode ? parse_cxx_name_expression(mode) : parse_c_name_expression();
}

ExprNode* parse_primary(ParseMode mode)
{
    using enum TokenCode;
    switch (current_token.code) {
    case identifier:
    case qualified_name:
    case scope:
    case kw_operator:
    case kw_new:
    case kw_delete: return parse_name_expression(mode);
    case char_constant:
    case int_constant:
    case int64_constant: return consume(make_int_constant(static_cast<int64_t>(current_token.integer), literal_type()));
    case float_constant:
        if (expr_state.in_if_expression && CONFIG.is_ansi())
            return syntax_error(Message::illegal_floating_point);
        return consume(make_ldouble_constant(current_token.real, literal_type()));
    case string_literal: return parse_string_literal();
    case kw_true:
    case kw_false: return consume(make_int_constant(at(kw_true), bool_type()));
    case kw_this: return consume(class_of_this() ? make_this_expression() : error_expr(Message::this_outside_member));
    case kw_typeid:
    case kw_classid:
        if (in_evaluator())
            report_error(Message::rtti_not_available);
        return at(kw_typeid) ? parse_typeid() : parse_classid();
    case kw_const_cast:
    case kw_static_cast:
    case kw_dynamic_cast:
    case kw_reinterpret_cast: return parse_named_cast();
    case hash: return in_evaluator() ? parse_module_qualified_name() : syntax_error();
    case completion_point: stop_at_completion_point(KibitzKind::identifier);
    default: return syntax_error();
    }
}

} // namespace

ExprNode* parse_unary_operand(ParseMode mode)
{
    using enum TokenCode;
    check_stack_depth();
    if (accepts_types(mode) && starts_declaration())
        return parse_type_operand(mode);

    switch (current_token.code) {
    case plus: return parse_prefix_operator(O_NOP);
    case minus: return parse_prefix_operator(O_NEG);
    case star: return parse_prefix_operator(O_IND);
    case exclamation: return parse_prefix_operator(O_NOT);
    case tilde: return parse_prefix_operator(O_COM);
    case ampersand: return parse_address_of();
    case increment: return parse_prefix_increment(O_INA);
    case decrement: return parse_prefix_increment(O_DEA);
    case kw_sizeof: return parse_sizeof();
    case left_paren:
        next_token();
        return at_type_id(lookahead_cast) ? parse_cast() : parse_parenthesized(Message::closing_parenthesis_expected);
    case kw_throw: return in_evaluator() ? syntax_error(Message::cannot_evaluate_call) : parse_throw_expression();
    case kw_typename: return parse_type_operand(mode);
    default:
        if (declaration_classes(current_token.code).has(DeclarationClass::basic_type))
            return parse_type_operand(mode);
        return parse_postfix_operators(parse_primary(mode));
    }
}

ExprNode* parse_c_name_expression()
{
    // C has no qualified names: "::" and the words that only C++ reserves start no expression.
    if (!at(TokenCode::identifier))
        return syntax_error();
    NameRecord* name = current_token.name;
    ScopedValue at_name(expr_state.use_position, keep_name_position());
    next_token();
    offer_completion_of(name);

    bool ignores_declarations = expr_state.in_if_expression && CONFIG.is_ansi();
    if (SymbolRecord* symbol = ignores_declarations ? nullptr : lookup_identifier(name)) {
        if (symbol->has(SymbolFlag::compiler_made))
            return exception_variable_expr(symbol);
        return decay_array_and_function(make_symbol_expr(symbol));
    }
    if (expr_state.in_if_expression)
        return make_int_constant(0);
    if (ExprNode* function = declare_implicit_function(name))
        return function;
    return report_undefined_name(name);
}

ExprNode* report_undefined_name(NameRecord* name)
{
    report_error_name(Message::undefined_symbol, name);
    // With the error type, further uses of the name stay silent.
    if (ScopeRecord* scope = symbol_table.current_scope; scope->is_block() || scope->is_file())
        declare_symbol(name, scope, scope->is_block() ? SymbolKind::automatic : SymbolKind::external, error_type(),
                       SymbolFlag::assigned | SymbolFlag::used);
    return make_error_node();
}

TypeId parse_bare_type_id()
{
    DeclSpecifiers specifiers = parse_decl_specifiers(configured_typename_rule());
    if (!specifiers.type)
        return {};
    reject_storage_class(specifiers);
    Declarator declarator = parse_type_id_declarator(specifiers);
    if (cplusplus_mode)
        reject_type_definition(specifiers);
    return {declarator.type, declarator.qualifiers};
}

TypeId parse_type_id()
{
    TypeId type_id = parse_bare_type_id();
    if (!type_id.type) {
        accept(TokenCode::right_paren);
        return {};
    }
    return expect(TokenCode::right_paren, Message::closing_parenthesis_expected) ? type_id : TypeId{};
}

ExprNode* make_sizeof_constant(TypeRecord* type)
{
    if (type->is_dependent())
        type = substitute_template_type(type).type;
    type = strip_reference(type);
    if (type->is_error())
        return make_error_node();
    if (type->is_dependent())
        return make_expr_node(O_NON_ZERO, type);
    if (type->is_function()) {
        report_error(Message::sizeof_function);
        return make_int_constant(1, unsigned_type());
    }
    uint32_t size = type_size(type);
    if (size == 0)
        report_error(Message::type_not_allowed);
    return make_int_constant(size, unsigned_type());
}

} // namespace qz
