// The `return` statement: the value is converted to the result type or built in the caller's object, then the locals
// die and the open `try` contexts are left, and only then does the function return.
#include "compiler/expr/stmt/return.h"

#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pragmas/pragma_state.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/operator_overload.h"
#include "compiler/expr/cxx/overload.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/stmt/blocks.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

namespace {

// Old C lets an `int` function return nothing.
void check_plain_return()
{
    const TypeRecord* type = function_body.return_type;
    if (cplusplus_mode || inlining.depth > 0) {
        if (!type->is_void() && !pragmas.noretval)
            report_error(Message::must_return_value);
    } else if (type->is_void() || type->kind == TypeKind::int_type) {
        if (function_body.return_kind_seen == ReturnKind::with_value)
            report_warning(Message::mixed_returns);
    } else if (!pragmas.noretval) {
        type->is_floating() ? report_error(Message::must_return_value) : report_warning(Message::should_return_value);
    }
    function_body.return_kind_seen = ReturnKind::plain;
}

void check_value_of_void_function(const ExprNode* value)
{
    if (!cplusplus_mode)
        report_warning(Message::void_function_returns_value);
    else if (!value->type->is_void() && !value->is_error())
        report_error_symbol(Message::cannot_return_value, function_body.function);
}

ExprNode* result_pointer()
{
    return make_symbol_leaf(function_body.result_pointer_param, O_PARAM);
}

ExprNode* result_object()
{
    return make_expr_node(O_IND, function_body.return_type, result_pointer());
}

ExprNode* store_through_result_pointer(ExprNode* value)
{
    return make_sequence(make_assignment_node(result_object(), value), result_pointer());
}

// Such a class comes back in the registers of its one member.
ExprNode* make_pascal_register_result(ExprNode* value)
{
    TypeRecord* class_type = function_body.return_type;
    TypeRecord* member_type = ostrelreturn_value_type(class_type);
    if (!member_type)
        return make_error_node();
    if (member_type->kind != TypeKind::double_type && member_type->kind != TypeKind::int64 &&
        !member_type->is_array()) {
        report_error(Message::cannot_be_ostrelreturn, type_text(class_type));
        return make_error_node();
    }
    value = convert_implicitly(class_type, value);
    if (value->is_error() || member_type->is_array())
        return value;
    value = make_expr_node(O_IND, member_type, address_of_object(value));
    return member_type->is_int64() ? cast_expression(basic_type(TypeKind::long_double), value) : value;
}

// The caller has constructed the result already, so it is assigned to.
ExprNode* make_pascal_result(ExprNode* value)
{
    if (value->kind == O_PROPERTY)
        value = lower_property_reference(value);
    if (!function_body.result_pointer_param)
        return make_pascal_register_result(value);
    if (ExprNode* call = overload_binary_operator(O_ASG, result_object(), value))
        return make_sequence(discard_expr_value(call), result_pointer());
    return store_through_result_pointer(convert_implicitly(function_body.return_type, value));
}

ExprNode* make_cxx_result(ExprNode* value)
{
    TypeRecord* type = function_body.return_type;
    if (type->has_model(ClassModel::pascal_return))
        return make_pascal_result(value);
    if (type->has_constructors() && !check_copy_constructor(CopySource::any, type))
        return make_error_node();

    Initialization result = initialize_object(
        {.type = type, .mode = InitializationMode::return_value, .variable = function_body.result_pointer_param},
        value);
    if (!function_body.result_pointer_param || result.tree->is_error())
        return result.tree;
    if (result.stored)
        return make_sequence(discard_expr_value(result.tree), result_pointer());
    return store_through_result_pointer(result.tree);
}

// The result is alive, and nobody's but this function's, while the locals are destroyed.
bool result_needs_guard()
{
    return CONFIG.destructor_cleanup && function_body.result_pointer_param && !eh.current_try &&
           function_body.return_type->has_destructor() &&
           !function_body.return_type->has_model(ClassModel::pascal_return);
}

// Evaluates the value now. The result, null for a void one, stands for it after the destructors have run.
ExprNode* evaluate_return_value(ExprNode* value, SourcePosition start)
{
    if (value->type->is_void() || function_body.return_type->is_void()) {
        emit_expression(prepare_expr_for_codegen(value), start);
        return nullptr;
    }
    if (value->is_constant() || value->is_error())
        return value;

    SymbolRecord* holder = create_temporary(value->type);
    ExprNode* store = make_assignment_node(make_symbol_leaf(holder, O_AUTO), value);
    if (result_needs_guard())
        store = make_dtc_expr(holder, store, DtorFlag::through_pointer | DtorFlag::result_object);
    emit_expression(lowering_hooks.lower_tree(store), start);
    return make_symbol_leaf(holder, O_AUTO);
}

void emit_return_statement(ExprNode* value, SourcePosition start)
{
    ScopedValue live{eh.live};
    bool more_to_do = function_body.cleanup_list || eh.current_try || function_body.epilogue_label;
    if (value && (more_to_do || value->type->is_void()))
        value = evaluate_return_value(value, start);
    if (value)
        value = lowering_hooks.lower_tree(value);

    if (function_body.epilogue_label) {
        prepare_jump(emit_goto(function_body.epilogue_label, start), {});
    } else if (more_to_do) {
        StatementHandle statement = codegen_entry_table.make_return(start, value);
        codegen_entry_table.append_statement(statement);
        prepare_jump(statement, {.leaves_function = true});
        unlink_frame_before(statement);
    } else {
        emit_return(value, start);
    }
}

ExprNode* make_return_value(ExprNode* value)
{
    if (cplusplus_mode)
        return make_cxx_result(value);
    value = convert_implicitly(function_body.return_type, value);
    return function_body.result_pointer_param && !value->is_error() ? store_through_result_pointer(value) : value;
}

} // namespace

ExprNode* parse_return_value()
{
    ExprNode* value = nullptr;
    if (next_token() == TokenCode::semicolon) {
        check_plain_return();
    } else {
        if (at(TokenCode::completion_point))
            stop_at_completion_point(KibitzKind::identifier);
        value = parse_initializer_expression(function_body.return_type, ParseMode::full);
        if (function_body.return_type->is_void()) {
            check_value_of_void_function(value);
        } else {
            if (value->kind == O_ADR && value->left->kind == O_AUTO)
                report_warning(Message::suspicious_pointer_conversion);
            value = make_return_value(value);
            if (function_body.return_kind_seen == ReturnKind::plain)
                report_warning(Message::mixed_returns);
        }
        function_body.return_kind_seen = ReturnKind::with_value;
        expect_semicolon("Return");
    }
    pragmas.noretval = false;
    return value;
}

void parse_return_statement()
{
    SourcePosition start = current_token.position;
    warn_if_unreachable();
    CleanupNode* mark = function_body.cleanup_list;
    ExprNode* value = parse_return_value();
    if (value) {
        order_argument_cleanups(mark, value);
        value = fold_tree(value);
        mark_expr_uses(value);
    }
    emit_return_statement(value, start);
    function_body.cleanup_list = mark;
    statements.reachable = false;
}

} // namespace qz
