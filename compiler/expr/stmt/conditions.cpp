// Conditions, and the `if` statement.
#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/parse/declarations.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/stmt/blocks.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

namespace {

ConditionValue parse_declaration_condition()
{
    ensure_block_scope();
    symbol_table.current_scope->guards_nested_block = true;
    ConditionDeclaration declared = parse_condition_declaration();
    if (!declared.variable)
        return {};
    ExprNode* value = dereference_if_reference(make_symbol_expr(declared.variable));
    return {.tree = value,
            .initializer = declared.initializer,
            .temporaries = function_body.cleanup_list,
            .declares = true};
}

// One `if` with its condition and its first branch.
struct IfArm {
    LabelHandle else_label = nullptr;
    Truth truth = Truth::unknown;
    bool declares = false;
};

// `if (x);` is usually a slip. The `;` is then taken, and the result says so.
bool skip_empty_branch(const ExprNode* condition)
{
    uint32_t line = lexer.message_line;
    if (peek_token() != TokenCode::semicolon || has_side_effects(condition))
        return false;
    next_token();
    if (peek_token() != TokenCode::kw_else) {
        ScopedValue message_line{lexer.message_line, line};
        report_warning(Message::code_has_no_effect);
    }
    return true;
}

void emit_if_test(IfArm& arm, ExprNode* condition, SourcePosition start)
{
    arm.truth = constant_condition_value(condition);
    bool computed = condition->kind == O_ICON && condition->flags.has(NodeFlag::not_lvalue);
    if (arm.truth != Truth::unknown && !computed)
        report_warning(Message::condition_always, arm.truth == Truth::always ? "true" : "false");

    if (arm.truth == Truth::never)
        emit_goto(arm.else_label, start);
    else if (arm.truth == Truth::unknown)
        emit_conditional_goto(arm.else_label, lowering_hooks.lower_tree(condition), JumpSense::if_false, start);
    statements.reachable = arm.truth != Truth::never;
}

// From `if` to the last token of the first branch. False after an error in the head.
bool parse_if_arm(IfArm& arm)
{
    SourcePosition start = current_token.position;
    if (!expect_opening_parenthesis("If"))
        return false;
    if (next_token() == TokenCode::completion_point)
        stop_at_completion_point(KibitzKind::expression_or_type);
    ConditionValue value = parse_condition_value(ConditionForm::expression_or_declaration);
    if (!value.tree)
        return false;
    ExprNode* condition = make_statement_condition(value);
    if (!expect_closing_parenthesis("If"))
        return false;

    arm.declares = value.declares;
    arm.else_label = new_label();
    bool empty_branch = skip_empty_branch(condition);
    emit_if_test(arm, condition, start);
    if (!empty_branch)
        parse_substatement();
    return true;
}

// A chain of `else if` is taken in a loop and shares one end label, however long it is.
void parse_if_chain()
{
    LabelHandle end_label = nullptr;
    bool end_reachable = false;
    for (IfArm arm; parse_if_arm(arm);) {
        bool branch_ends = statements.reachable;
        bool has_else = peek_token() == TokenCode::kw_else;
        end_reachable |= branch_ends;
        if (has_else) {
            end_label = end_label ? end_label : new_label();
            emit_goto(end_label, branch_ends ? current_token.position : SourcePosition{});
        }
        emit_label(arm.else_label);
        statements.reachable = arm.truth != Truth::always;
        if (!has_else)
            break;

        next_token();
        if (!arm.declares && peek_token() == TokenCode::kw_if) {
            next_token();
            lexer.message_line = current_token.position.line;
            continue;
        }
        parse_substatement();
        break;
    }
    statements.reachable |= end_reachable;
    if (end_label)
        emit_label(end_label);
}

} // namespace

ConditionValue parse_condition_value(ConditionForm form)
{
    if (form == ConditionForm::expression_or_declaration && cplusplus_mode && at_declaration())
        return parse_declaration_condition();
    CleanupNode* mark = function_body.cleanup_list;
    return {.tree = parse_expression(), .temporaries = mark};
}

ExprNode* make_statement_condition(const ConditionValue& value)
{
    return finish_condition(value, make_condition(lowering_hooks.lower_struct_operand(value.tree)));
}

ExprNode* finish_condition(const ConditionValue& value, ExprNode* converted)
{
    ExprNode* tree = fold_tree(make_sequence(value.initializer, append_cleanup_calls(value.temporaries, converted)));
    mark_expr_uses(tree);
    return tree;
}

Truth constant_condition_value(const ExprNode* condition)
{
    if (condition->type->is_class()) {
        report_error(Message::illegal_structure_operation);
        return Truth::unknown;
    }
    if (condition->is_integer_constant())
        return condition->value != 0 ? Truth::always : Truth::never;
    return condition->kind == O_ADR && condition->left->is_leaf() ? Truth::always : Truth::unknown;
}

void parse_if_statement()
{
    warn_if_unreachable();
    Block block;
    parse_if_chain();
    block.close();
}

} // namespace qz
