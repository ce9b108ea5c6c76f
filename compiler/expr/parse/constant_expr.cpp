// Constant expressions are parsed like any other and then folded; what does not fold to an integer is refused.
#include "compiler/core/options/options.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/grammar.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/expr/tree/walk.h"

namespace qz {
namespace {

// The value that lets the compile go on: 1 is a valid array bound and bit width.
constexpr ConstantValue failed{.value = 1, .type_kind = TypeKind::int_type, .valid = false, .dependent = nullptr};
constexpr ConstantValue failed_directive{
    .value = 0, .type_kind = TypeKind::int_type, .valid = false, .dependent = nullptr};

ConstantValue evaluate(ExprNode* tree, ConstantUse use)
{
    tree = fold_tree(member_name_to_expr(tree));
    if (tree->is_error())
        return failed;
    if (is_dependent_expr(tree))
        return {.value = 1, .type_kind = TypeKind::int_type, .valid = true, .dependent = tree};
    if (!tree->is_integer_constant()) {
        report_error(Message::constant_expression_required);
        return failed;
    }

    int64_t value = wrap_to_type(tree->value, tree->type);
    TypeKind kind = tree->type->is_enum() ? tree->type->underlying()->kind : tree->type_kind();
    bool may_be_wide = use == ConstantUse::case_label || use == ConstantUse::directive;
    if (!may_be_wide && (value < INT32_MIN || value > UINT32_MAX)) {
        report_error(Message::numeric_constant_too_large);
        return {.value = static_cast<int32_t>(value), .type_kind = kind, .valid = false, .dependent = nullptr};
    }
    return {.value = value, .type_kind = kind, .valid = true, .dependent = nullptr};
}

ConstantValue parse_directive_condition()
{
    ScopedValue in_directive{expr_state.in_if_expression, true};
    ScopedValue line_ends{lexer.line_ends_significant, true};

    // The scanner delivers `defined NAME` as a constant, and notes the name.
    if (lexer.guard_detection)
        lexer.guard_detection = at(TokenCode::exclamation) && peek_token() == TokenCode::int_constant;
    ExprNode* tree = parse_binary_expression(ParseMode::directive);
    if (!lexer.guard_detection)
        lexer.guard_name = nullptr;

    if (tree && (!at(TokenCode::end_of_line) || tree->kind == O_SEQ))
        tree = syntax_error();
    return tree ? evaluate(tree, ConstantUse::directive) : failed_directive;
}

} // namespace

ConstantValue parse_constant_expression(ConstantUse use)
{
    if (at(TokenCode::completion_point)) {
        kibitz.flags.set(KibitzFlag::in_constant_expression);
        stop_at_completion_point(KibitzKind::identifier);
    }
    if (use == ConstantUse::directive)
        return parse_directive_condition();

    ExprNode* tree =
        parse_binary_expression(use == ConstantUse::case_label ? ParseMode::before_colon : ParseMode::assignment);
    if (tree && tree->kind == O_SEQ && CONFIG.is_ansi()) {
        report_error(Message::expression_syntax);
        return failed;
    }
    return tree ? evaluate(tree, use) : failed;
}

} // namespace qz
