// The three loops, and `break` and `continue`. A variable declared in a loop's condition is made anew for each round:
// it dies at the end of the body and, when the condition fails or the loop is broken, after the loop.
#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/stmt/blocks.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

namespace {

// A `goto` may lead into the body, so a loop in a function that has one is never called unreachable.
void begin_loop_statement()
{
    if (!statements.goto_used)
        warn_if_unreachable();
    statements.reachable = true;
}

StatementContext make_loop_context()
{
    return {.outer = statements.context_stack,
            .break_label = new_label(),
            .continue_label = new_label(),
            .cleanup_mark = function_body.cleanup_list,
            .try_context = eh.current_try};
}

void parse_loop_body(StatementContext& loop)
{
    ScopedValue innermost{statements.context_stack, &loop};
    parse_substatement();
}

void end_loop(const StatementContext& loop, Truth truth)
{
    statements.reachable = loop.break_taken || truth != Truth::always;
    emit_label(loop.break_label);
}

// Conditions and increments are reached from more than one place.
ExprNode* lower_at_join(ExprNode* tree)
{
    forget_stored_context_index();
    tree = lowering_hooks.lower_tree(tree);
    forget_stored_context_index();
    return tree;
}

// What runs between the end of the body and the next test, as a statement or null: the increment, which may be null,
// and the destruction of the condition's variable.
StatementHandle make_step_statement(ExprNode* increment, CleanupNode* before_condition, SourcePosition position)
{
    ExprNode* step = make_sequence(increment, build_destructor_calls(function_body.cleanup_list, before_condition));
    if (!step)
        return nullptr;
    ScopedValue live{eh.live};
    return codegen_entry_table.make_expression_statement(position, lower_at_join(step));
}

// A loop whose condition is false keeps its body only for the labels in it.
void parse_skipped_body(StatementContext& loop)
{
    emit_goto(loop.break_label);
    statements.reachable = false;
    parse_loop_body(loop);
    emit_label(loop.continue_label);
}

void parse_while_rest(SourcePosition start)
{
    if (next_token() == TokenCode::completion_point)
        stop_at_completion_point(KibitzKind::expression_or_type);
    CleanupNode* before_condition = function_body.cleanup_list;
    ConditionValue value = parse_condition_value(ConditionForm::expression_or_declaration);
    if (!value.tree)
        return;
    ExprNode* condition = make_statement_condition(value);
    if (!expect_closing_parenthesis("While"))
        return;
    if (peek_token() == TokenCode::semicolon && !has_side_effects(condition))
        report_warning(Message::code_has_no_effect);

    Truth truth = constant_condition_value(condition);
    condition = lower_at_join(condition);
    StatementContext loop = make_loop_context();
    if (truth == Truth::never) {
        parse_skipped_body(loop);
    } else if (StatementHandle step = make_step_statement(nullptr, before_condition, {})) {
        StatementHandle test = codegen_entry_table.make_expression_statement(start, condition);
        StatementHandle handle = codegen_entry_table.begin_for_loop(start, test);
        parse_loop_body(loop);
        codegen_entry_table.end_for_loop(handle, step, loop.continue_label);
    } else {
        StatementHandle handle = codegen_entry_table.begin_while_loop(start, condition);
        parse_loop_body(loop);
        codegen_entry_table.end_while_loop(handle, loop.continue_label);
    }
    end_loop(loop, truth);
}

// From `while` to the `)`.
Truth parse_do_condition(LabelHandle top)
{
    if (next_token() != TokenCode::kw_while) {
        resync_tokens(Message::do_needs_while);
        return Truth::unknown;
    }
    SourcePosition start = current_token.position;
    if (!expect_opening_parenthesis("Do-while"))
        return Truth::unknown;
    next_token();
    ExprNode* condition = make_statement_condition(parse_condition_value(ConditionForm::expression));
    Truth truth = constant_condition_value(condition);
    if (truth == Truth::always)
        emit_goto(top, start);
    else if (truth == Truth::unknown)
        emit_conditional_goto(top, lowering_hooks.lower_tree(condition), JumpSense::if_true, start);

    if (expect_closing_parenthesis("Do-while")) {
        next_token();
        expect_semicolon("Do-while");
    }
    return truth;
}

bool parse_for_initialization(SourcePosition start)
{
    if (next_token() == TokenCode::completion_point)
        stop_at_completion_point(KibitzKind::expression_or_type);
    if (at(TokenCode::semicolon))
        return true;
    if (cplusplus_mode && at_declaration())
        parse_declaration_statement();
    else
        parse_and_emit_expression(start);
    return expect_semicolon("For");
}

// Steps to the next clause of a `for`. It has a position of its own only if it begins a line.
SourcePosition begin_for_clause()
{
    SourcePosition separator = current_token.position;
    if (next_token() == TokenCode::completion_point)
        stop_at_completion_point(KibitzKind::identifier);
    return current_token.position == separator ? SourcePosition{} : current_token.position;
}

ExprNode* parse_for_increment()
{
    CleanupNode* mark = function_body.cleanup_list;
    ExprNode* increment = parse_expression(ParseMode::statement);
    {
        // The body, which is still to come, may be what assigns the variables.
        ScopedValue quiet{warning_state(Message::use_before_definition), false};
        check_expression_effect(increment);
    }
    if (cplusplus_mode)
        increment = discard_expr_value(increment);
    if (function_body.cleanup_list != mark)
        increment = append_cleanup_calls(mark, make_void_expr(increment));
    return fold_tree(increment);
}

void parse_for_rest(SourcePosition start)
{
    CleanupNode* before_condition = function_body.cleanup_list;
    Truth truth = Truth::always;
    StatementHandle test = nullptr;
    SourcePosition position = begin_for_clause();
    if (!at(TokenCode::semicolon)) {
        ConditionValue value = parse_condition_value(ConditionForm::expression_or_declaration);
        if (!value.tree)
            return;
        ExprNode* condition = make_statement_condition(value);
        if (!expect_semicolon("For"))
            return;
        truth = constant_condition_value(condition);
        test = codegen_entry_table.make_expression_statement(position, lower_at_join(condition));
    }

    position = begin_for_clause();
    ExprNode* increment = at(TokenCode::right_paren) ? nullptr : parse_for_increment();
    if (!expect_closing_parenthesis("For"))
        return;
    StatementHandle step = make_step_statement(increment, before_condition, position);
    forget_stored_context_index();

    StatementContext loop = make_loop_context();
    if (truth == Truth::never) {
        parse_skipped_body(loop);
        codegen_entry_table.append_statement(step);
    } else {
        StatementHandle handle = codegen_entry_table.begin_for_loop(start, test);
        parse_loop_body(loop);
        codegen_entry_table.end_for_loop(handle, step, loop.continue_label);
    }
    end_loop(loop, truth);
}

// Checks the `;`, and jumps to one of the labels of `target`.
void parse_jump_to(const StatementContext* target, LabelHandle label, const char* statement, Message misplaced)
{
    SourcePosition start = current_token.position;
    warn_if_unreachable();
    next_token();
    if (!expect_semicolon(statement))
        return;
    if (target)
        prepare_jump(emit_goto(label, start), {target->cleanup_mark, target->try_context});
    else
        report_error(misplaced);
    statements.reachable = false;
}

} // namespace

void parse_while_statement()
{
    SourcePosition start = current_token.position;
    begin_loop_statement();
    if (!expect_opening_parenthesis("While"))
        return;
    Block block;
    parse_while_rest(start);
    block.close();
}

void parse_do_statement()
{
    begin_loop_statement();
    StatementContext loop = make_loop_context();
    LabelHandle top = new_label();
    emit_label(top);
    parse_loop_body(loop);
    emit_label(loop.continue_label);
    end_loop(loop, parse_do_condition(top));
}

void parse_for_statement()
{
    SourcePosition start = current_token.position;
    begin_loop_statement();
    if (!expect_opening_parenthesis("For"))
        return;

    // Under the old rule the variables of the first clause belong to the enclosing block.
    bool old_scope = CONFIG.old_for_scope || CONFIG.foreign_library != ForeignLibrary::none;
    if (old_scope && !parse_for_initialization(start))
        return;
    Block block;
    if (old_scope || parse_for_initialization(start))
        parse_for_rest(start);
    block.close();
}

void parse_break_statement()
{
    StatementContext* target = statements.context_stack;
    if (target)
        target->break_taken = true;
    parse_jump_to(target, target ? target->break_label : nullptr, "Break", Message::misplaced_break);
}

void parse_continue_statement()
{
    StatementContext* target = statements.context_stack;
    while (target && !target->continue_label)
        target = target->outer;
    parse_jump_to(target, target ? target->continue_label : nullptr, "Continue", Message::misplaced_continue);
}

} // namespace qz
