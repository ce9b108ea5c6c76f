// The `switch` statement and its labels. The cases are collected while the body is parsed and handed over at its end.
#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/overload.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/stmt/blocks.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"

#include <unordered_set>
#include <vector>

namespace qz {

struct SwitchContext {
    TypeRecord* selector_type;
    TryContext* try_context;
    int initialized_locals_count; // what a label may find initialized without bypassing anything
    LabelHandle default_label = nullptr;
    std::vector<SwitchCase> cases = {};
    std::unordered_set<int64_t> values = {};
};

namespace {

ExprNode* convert_class_selector(ExprNode* selector)
{
    if (SymbolRecord* conversion = find_builtin_conversion(Report::yes, selector, BuiltinCategory::integral))
        return dereference_if_reference(make_implicit_member_call(conversion, selector));
    return expr_state.ambiguity_found ? make_error_node() : selector;
}

ExprNode* promote_selector(ExprNode* selector)
{
    if (cplusplus_mode && selector->type->is_class())
        selector = convert_class_selector(selector);
    if (!selector->type->is_integral()) {
        report_error(Message::switch_needs_integral);
        return make_error_node();
    }
    return selector->type->is_enum() ? cast_expression(int_type(), selector) : promote_operand(selector);
}

// Places a label that the switch jumps to.
LabelHandle emit_switch_label(SwitchContext& context)
{
    if (context.try_context != eh.current_try)
        report_error(Message::goto_into_handler);
    else if (cplusplus_mode && context.initialized_locals_count < statements.initialized_locals_count)
        report_error(Message::case_bypasses_initialization);
    context.initialized_locals_count = statements.initialized_locals_count;

    LabelHandle label = new_label();
    emit_label(label);
    return label;
}

void parse_switch_body(StatementHandle statement, TypeRecord* selector_type)
{
    SwitchContext context{selector_type, eh.current_try, statements.initialized_locals_count};
    StatementContext target{.outer = statements.context_stack,
                            .break_label = new_label(),
                            .cleanup_mark = function_body.cleanup_list,
                            .try_context = eh.current_try};
    {
        ScopedValue current{statements.current_switch, &context};
        ScopedValue innermost{statements.context_stack, &target};
        statements.reachable = false;
        parse_substatement();
    }

    statements.reachable |= target.break_taken || !context.default_label;
    if (!context.default_label) {
        context.default_label = new_label();
        emit_label(context.default_label);
    }
    codegen_entry_table.end_switch(statement, context.cases, context.default_label);
    emit_label(target.break_label);
}

void parse_switch_rest(SourcePosition start)
{
    if (next_token() == TokenCode::completion_point)
        stop_at_completion_point(KibitzKind::identifier);
    ConditionValue value = parse_condition_value(ConditionForm::expression_or_declaration);
    if (!value.tree)
        return;
    ExprNode* selector = promote_selector(value.tree);
    TypeRecord* selector_type = selector->is_error() ? int_type() : selector->type;
    selector = finish_condition(value, selector);
    if (!expect_closing_parenthesis("Switch"))
        return;

    StatementHandle statement = codegen_entry_table.make_switch(start, lowering_hooks.lower_tree(selector));
    codegen_entry_table.append_statement(statement);
    parse_switch_body(statement, selector_type);
}

} // namespace

void parse_switch_statement()
{
    SourcePosition start = current_token.position;
    warn_if_unreachable();
    if (!expect_opening_parenthesis("Switch"))
        return;
    Block block;
    parse_switch_rest(start);
    block.close();
}

bool parse_case_label()
{
    statements.reachable = true;
    SwitchContext* context = statements.current_switch;
    if (!context) {
        report_error(Message::case_outside_switch);
        next_token();
        if (peek_token() == TokenCode::colon)
            next_token();
        return true;
    }

    LabelHandle label = emit_switch_label(*context);
    next_token(); // a completion point here asks for a constant
    ConstantValue constant = parse_constant_expression(ConstantUse::case_label);
    if (!at(TokenCode::colon)) {
        resync_tokens(constant.valid ? Message::case_missing_colon : Message::none);
        return false;
    }
    if (!constant.valid)
        return true;

    int64_t value = wrap_to_type(constant.value, context->selector_type);
    if (context->values.insert(value).second)
        context->cases.push_back({value, label});
    else
        report_error(Message::duplicate_case);
    return true;
}

bool parse_default_label()
{
    statements.reachable = true;
    if (next_token() != TokenCode::colon) {
        resync_tokens(Message::incorrect_use_of_default);
        return false;
    }
    SwitchContext* context = statements.current_switch;
    if (!context)
        report_error(Message::default_outside_switch);
    else if (context->default_label)
        report_error(Message::too_many_defaults);
    else
        context->default_label = emit_switch_label(*context);
    return true;
}

} // namespace qz
