// Binary, conditional, assignment and comma operators, by precedence climbing. Each operator is checked and built as
// soon as its right operand has been read.
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/overloaded_names.h"
#include "compiler/expr/parse/expr_context.h"
#include "compiler/expr/parse/grammar.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/lowering/lowering.h"

#include <algorithm>
#include <array>

namespace qz {
namespace {

enum class Precedence : uint8_t {
    none,
    comma,
    assignment,
    conditional,
    logical_or,
    logical_and,
    bit_or,
    bit_xor,
    bit_and,
    equality,
    relation,
    shift,
    sum,
    product,
    member_pointer,
};

struct BinaryOperator {
    ExprKind kind = O_UNDEF;
    Precedence precedence = Precedence::none;

    bool groups_to_the_right() const
    {
        return precedence == Precedence::assignment || precedence == Precedence::conditional;
    }
};

constexpr auto binary_operators = [] {
    std::array<BinaryOperator, token_code_count> table;
    auto add = [&](Precedence precedence, std::initializer_list<std::pair<TokenCode, ExprKind>> operators) {
        for (auto [token, kind] : operators)
            table[static_cast<size_t>(token)] = {kind, precedence};
    };
    using enum TokenCode;
    add(Precedence::comma, {{comma, O_SEQ}});
    add(Precedence::assignment, {{assign, O_ASG}, {plus_assign, O_ADA}, {minus_assign, O_SBA}});
    add(Precedence::assignment, {{star_assign, O_MUA}, {slash_assign, O_DVA}, {percent_assign, O_MOA}});
    add(Precedence::assignment, {{ampersand_assign, O_ANA}, {bar_assign, O_ORA}, {caret_assign, O_XRA}});
    add(Precedence::assignment, {{shift_left_assign, O_LSA}, {shift_right_assign, O_RSA}});
    add(Precedence::conditional, {{question, O_QUES}});
    add(Precedence::logical_or, {{logical_or, O_LOR}});
    add(Precedence::logical_and, {{logical_and, O_LAND}});
    add(Precedence::bit_or, {{bar, O_OR}});
    add(Precedence::bit_xor, {{caret, O_XOR}});
    add(Precedence::bit_and, {{ampersand, O_AND}});
    add(Precedence::equality, {{equal, O_EQ}, {not_equal, O_NE}});
    add(Precedence::relation, {{less, O_LT}, {greater, O_GT}, {less_equal, O_LE}, {greater_equal, O_GE}});
    add(Precedence::shift, {{shift_left, O_LSH}, {shift_right, O_RSH}});
    add(Precedence::sum, {{plus, O_ADD}, {minus, O_SUB}});
    add(Precedence::product, {{star, O_MUL}, {slash, O_DIV}, {percent, O_MOD}});
    add(Precedence::member_pointer, {{dot_star, O_DOTMUL}, {arrow_star, O_ARWMUL}});
    return table;
}();

bool is_list_mode(ParseMode mode)
{
    return mode == ParseMode::arguments || mode == ParseMode::template_arguments;
}

// The current token as an operator; one of precedence `none` where the expression ends.
BinaryOperator current_operator(ParseMode mode)
{
    BinaryOperator op = binary_operators[static_cast<size_t>(current_token.code)];
    bool ends_template_argument = accepts_types(mode) && (op.kind == O_SEQ || op.kind == O_GT);
    bool ends_element = op.kind == O_SEQ && (mode == ParseMode::assignment || mode == ParseMode::arguments);
    return ends_template_argument || ends_element ? BinaryOperator{} : op;
}

// Shifts, comparisons and bitwise operators, when mixed, seldom group as their writer expects.
bool is_confusing_mix(BinaryOperator parent, BinaryOperator op)
{
    auto [low, high] = std::minmax(parent.precedence, op.precedence);
    return parent.kind != op.kind && low >= Precedence::bit_or &&
           (high <= Precedence::shift || (low == Precedence::shift && high == Precedence::sum));
}

CleanupNode* cleanup_mark()
{
    return cplusplus_mode ? current_cleanup_list() : nullptr;
}

ExprNode* set_flag(SymbolRecord* flag, int value)
{
    return make_assignment_node(make_symbol_expr(flag), make_int_constant(value, flag->type));
}

// The temporaries from `first` to `stop` exist only if their branch of a conditional was taken, so a flag says whether
// to destroy them. Returns the store that the branch must begin with; `clear_flags` gets those that precede it all.
ExprNode* guard_temporaries(CleanupNode* first, CleanupNode* stop, ExprNode*& clear_flags)
{
    SymbolRecord* flag = nullptr;
    for (CleanupNode* node = first; node != stop; node = node->next) {
        if (!node->guard && !flag) {
            flag = create_temporary(basic_type(TypeKind::signed_char));
            flag->flags.set(SymbolFlag::assigned | SymbolFlag::used);
            clear_flags = make_sequence(clear_flags, set_flag(flag, 0));
        }
        // The flag of a nested conditional is cleared out here too, because that conditional may not run at all.
        if (node->guard)
            clear_flags = make_sequence(clear_flags, set_flag(node->guard, 0));
        else
            node->guard = flag;
    }
    return flag ? set_flag(flag, 1) : nullptr;
}

ExprNode* parse_operators(ParseMode mode, BinaryOperator parent);

// After the `?`.
ExprNode* parse_conditional(ExprNode* condition, ParseMode mode)
{
    if (!condition->is_integer_constant())
        condition = make_condition(condition);
    CleanupNode* before = cleanup_mark();
    ExprNode* when_true = parse_operators(ParseMode::before_colon, {});
    if (!when_true || !expect(TokenCode::colon, Message::missing_colon_in_conditional))
        return nullptr;
    CleanupNode* between = cleanup_mark();
    ExprNode* when_false =
        parse_operators(mode, {O_QUES, cplusplus_mode ? Precedence::assignment : Precedence::conditional});
    if (!when_false)
        return nullptr;

    ExprNode* branches = make_operator_expr(O_CO, when_true, when_false);
    ExprNode* clear_flags = nullptr;
    if (cleanup_mark() != before && !branches->is_error()) {
        branches->left = make_sequence(guard_temporaries(between, before, clear_flags), branches->left);
        branches->right = make_sequence(guard_temporaries(cleanup_mark(), between, clear_flags), branches->right);
    }
    return make_sequence(clear_flags, make_operator_expr(O_QUES, condition, branches));
}

// The right operand of a built-in && or || may not run, so its temporaries die inside it.
ExprNode* parse_logical(ExprNode* left, BinaryOperator op, ParseMode mode)
{
    CleanupNode* before = cleanup_mark();
    ExprNode* right = parse_operators(mode, op);
    if (!right)
        return nullptr;
    ExprNode* result = make_operator_expr(op.kind, left, right);
    if (cleanup_mark() != before && result->kind == O_CAST && result->left->kind == op.kind)
        result->left->right = make_truth_test(append_cleanup_calls(before, result->left->right));
    return result;
}

// At the operator.
ExprNode* parse_operation(ExprNode* left, BinaryOperator op, ParseMode mode)
{
    uint32_t line = lexer.message_line;
    uint32_t column = lexer.message_column;
    next_token();
    if (op.kind == O_QUES)
        return parse_conditional(left, mode);
    if (op.kind == O_LAND || op.kind == O_LOR)
        return parse_logical(left, op, mode);

    ExprContext* outer_context = top_expr_context();
    if (op.kind == O_ASG && compile_mode == CompileMode::kibitz)
        push_expr_context(ExprContextKind::initializer, left->kind == O_FIELD ? left->symbol->type : left->type);
    ExprNode* right = parse_operators(mode, op);
    pop_expr_context(outer_context);
    if (!right)
        return nullptr;

    ScopedValue message_line{lexer.message_line, line};
    ScopedValue message_column{lexer.message_column, column};
    return make_operator_expr(op.kind, left, right);
}

// An operand, and the operators after it that bind more tightly than `parent`.
ExprNode* parse_operators(ParseMode mode, BinaryOperator parent)
{
    check_stack_depth();
    bool is_statement = mode == ParseMode::statement;
    if (is_statement)
        mode = ParseMode::full;

    ExprNode* left = parse_unary_operand(mode);
    while (left) {
        BinaryOperator op = current_operator(mode);
        if (op.precedence == Precedence::none)
            break;
        if (mode == ParseMode::directive)
            lexer.guard_detection = false;
        if (is_confusing_mix(parent, op))
            report_warning(Message::suggest_parentheses);
        if (op.precedence < parent.precedence || (op.precedence == parent.precedence && !op.groups_to_the_right()))
            break;
        if (op.kind == O_ASG && left->kind == O_PROPERTY && !is_statement)
            report_error(Message::property_assignment_not_simple);
        left = parse_operation(left, op, mode);
    }
    if (left && left->kind == O_FIELD && left->symbol->is_property())
        left = member_name_to_expr(left);
    return left && left->kind == O_PROPERTY && !in_evaluator() ? lower_property_reference(left) : left;
}

// Code completion offers the parameters from the one that is being typed.
void begin_next_argument(const ExprNode* previous, uint32_t list_offset)
{
    ExprContext* context = top_expr_context();
    bool in_call = context && context->kind == ExprContextKind::call;
    if (in_call) {
        ExprContext* next = push_expr_context(ExprContextKind::call, context->expected_type);
        next->function = context->function;
        next->function_expr = context->function_expr;
        next->arg_index = context->arg_index + 1;
        next->prev_arg_type = previous->type;
        next->prev_arg_null = is_null_pointer_constant(previous);
        next->list_offset = list_offset;
    }
    if (at(TokenCode::completion_point))
        leave_compilation(in_call ? RecoveryCode::completion_point : RecoveryCode::fatal);
}

ExprNode* parse_list_element(ParseMode mode)
{
    if (in_evaluator() && mode == ParseMode::arguments && at(TokenCode::string_literal))
        return parse_eval_string_argument();
    ExprNode* element = parse_operators(mode, {});
    return element && element->kind == O_FIELD ? member_name_to_expr(element) : element;
}

ExprNode* parse_list(ParseMode mode)
{
    bool completes_call = compile_mode == CompileMode::kibitz && mode == ParseMode::arguments;
    uint32_t list_offset = completes_call ? current_source_offset() : 0;
    ExprContext* outer_context = top_expr_context();

    ExprNode* list = parse_list_element(mode);
    for (ExprNode** last = &list; list && accept(TokenCode::comma); last = &(*last)->right) {
        if (completes_call)
            begin_next_argument(*last, list_offset);
        ExprNode* element = parse_list_element(mode);
        if (!element) {
            list = nullptr;
            break;
        }
        *last = prepend_call_argument(*last, element);
    }
    pop_expr_context(outer_context);
    return list;
}

} // namespace

ExprNode* parse_binary_expression(ParseMode mode)
{
    return is_list_mode(mode) ? parse_list(mode) : parse_operators(mode, {});
}

ExprNode* parse_expression(ParseMode mode)
{
    ExprNode* tree = parse_binary_expression(mode);
    if (!tree)
        return make_error_node();
    if (!cplusplus_mode || is_list_mode(mode) || tree->kind == O_UNDEF)
        return tree;
    if (in_evaluator())
        return tree->kind == O_FIELD ? member_name_to_expr(tree) : tree;
    return resolve_to_value(tree);
}

ExprNode* parse_initializer_expression(TypeRecord* target, ParseMode mode)
{
    ExprNode* tree = parse_binary_expression(mode);
    if (!tree)
        return make_error_node();
    if (tree->kind == O_FIELD)
        return member_name_to_expr(tree);
    if (is_overload_kind(tree->kind))
        return target && !strip_reference(target)->is_class() ? resolve_overloaded_name(tree, target) : tree;
    if (tree->kind == O_MEM_FUNC && tree->selector == O_ARW && target && target->is_closure())
        return tree;
    if (tree->kind == O_MEM_FUNC || tree->kind == O_DEP_FUNC)
        return error_expr(Message::member_function_must_be_called);
    return tree;
}

} // namespace qz
