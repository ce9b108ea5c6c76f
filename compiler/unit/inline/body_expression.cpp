// Statements as expressions: a sequence becomes commas and an `if` a conditional. An early `return` is expressed by
// moving what follows it into the other arm of its `if`, which works as long as there is only one such arm.
#include "compiler/unit/inline/body_expression.h"

#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/parse/declarations.h"
#include "compiler/decl/symbols/namespaces.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/stmt/blocks.h"
#include "compiler/expr/stmt/return.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/special_members.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

namespace {

// Some statements as an expression. It is void unless they return, and then has the function's result type.
struct Fragment {
    ExprNode* tree = nullptr;
    bool returns = false;
    ExprNode** open_end = nullptr; // with `returns`: where what follows goes, if one path does not return

    bool falls_through() const { return !returns || open_end; }
};

TypeRecord* result_type()
{
    return function_body.result_pointer_param ? function_body.result_pointer_param->type : function_body.return_type;
}

// The same statements in the form of ones that may return, ending in a place for more.
Fragment with_open_end(Fragment fragment)
{
    if (fragment.returns)
        return fragment;
    ExprNode* statements = fragment.tree ? fragment.tree : make_void_constant();
    ExprNode* sequence = make_expr_node(O_SEQ, result_type(), statements, make_void_constant());
    return {sequence, true, &sequence->right};
}

Fragment join(Fragment first, Fragment second)
{
    if (!first.falls_through() || !second.tree)
        return first;
    if (!first.returns)
        return {make_sequence(first.tree, second.tree), second.returns, second.open_end};
    second = with_open_end(second);
    *first.open_end = second.tree;
    return {first.tree, true, second.open_end};
}

Fragment make_choice(ExprNode* condition, Fragment taken, Fragment other)
{
    TypeRecord* type = void_type();
    bool returns = taken.returns || other.returns;
    if (returns) {
        if (taken.falls_through() && other.falls_through())
            refuse_inline_expansion("some if statements");
        taken = with_open_end(taken);
        other = with_open_end(other);
        type = result_type();
    }
    ExprNode* arms = make_expr_node(O_CO, type, taken.tree ? taken.tree : make_void_constant(),
                                    other.tree ? other.tree : make_void_constant());
    return {make_expr_node(O_QUES, type, condition, arms), returns, taken.open_end ? taken.open_end : other.open_end};
}

// Uses are marked only in the first parse, for the sake of its warnings. An expansion is marked where it is put.
ExprNode* finish(ExprNode* tree)
{
    tree = fold_tree(tree);
    if (inlining.precompiling)
        mark_expr_uses(tree);
    return tree;
}

// Each parse_ function leaves the last token of its statement current.
class BodyParser {
public:
    // The parameters' scope is open, and the parameters are among what dies at the end.
    Fragment parse_function_block()
    {
        ScopedValue opened{scope_opened_, true};
        return destroy_objects(parse_block_items(), nullptr);
    }

private:
    template <class Parse>
    Fragment in_block(Parse parse)
    {
        ScopedValue opened{scope_opened_, false};
        CleanupNode* mark = current_cleanup_list();
        Fragment fragment = destroy_objects(parse(), mark);
        if (scope_opened_)
            end_scope();
        return fragment;
    }

    Fragment destroy_objects(Fragment fragment, CleanupNode* mark)
    {
        if (fragment.falls_through())
            fragment = join(fragment, {build_destructor_calls(current_cleanup_list(), mark)});
        free_cleanup_nodes(mark);
        return fragment;
    }

    void open_scope()
    {
        if (!std::exchange(scope_opened_, true))
            new_scope(symbol_table.current_scope, ScopeKind::block);
    }

    Fragment parse_block_items()
    {
        Fragment block;
        while (!abandoned_ && next_token() != TokenCode::right_brace) {
            if (at(TokenCode::end_of_input)) {
                report_error(Message::compound_missing_brace);
                break;
            }
            block = join(block, parse_statement());
        }
        return block;
    }

    Fragment parse_statement()
    {
        check_stack_depth();
        while (at(TokenCode::identifier) && peek_token() == TokenCode::colon) {
            next_token();
            if (peek_token() == TokenCode::right_brace)
                return {};
            next_token();
        }
        lexer.message_line = current_token.position.line;
        switch (current_token.code) {
        case TokenCode::semicolon: return {};
        case TokenCode::left_brace: return in_block([&] { return parse_block_items(); });
        case TokenCode::kw_if: return in_block([&] { return parse_if(); });
        case TokenCode::kw_return: return parse_return();
        case TokenCode::kw_using:
        case TokenCode::kw_namespace: return parse_namespace_statement();
        default:
            if (needs_statement_form(current_token.code))
                return abandon();
            return at_declaration() ? parse_declaration() : parse_expression_statement();
        }
    }

    // Only an instance of a template gets this far with a loop or a jump. Its out-of-line copy will be parsed in full.
    Fragment abandon()
    {
        refuse_inline_expansion(token_name(current_token.code));
        abandoned_ = true;
        return {make_void_constant(), true};
    }

    Fragment parse_namespace_statement()
    {
        bool is_using = at(TokenCode::kw_using);
        open_scope();
        next_token();
        is_using ? parse_using() : parse_namespace_definition();
        return {};
    }

    Fragment parse_declaration()
    {
        open_scope();
        ScopedValue collected{inlining.collected, nullptr};
        parse_block_declaration();
        return {inlining.collected ? finish(make_void_expr(inlining.collected)) : nullptr};
    }

    Fragment parse_expression_statement()
    {
        CleanupNode* mark = current_cleanup_list();
        ExprNode* tree = parse_expression(ParseMode::statement);
        if (inlining.precompiling)
            check_expression_effect(tree);
        if (!at(TokenCode::semicolon))
            resync_tokens(Message::statement_missing_semicolon);
        if (is_increment_kind(tree->kind) && tree->left->kind != O_PROPERTY)
            tree->kind = compound_assignment_of(tree->kind);
        return {fold_tree(append_cleanup_calls(mark, make_void_expr(discard_expr_value(tree))))};
    }

    Fragment parse_return()
    {
        CleanupNode* mark = current_cleanup_list();
        ExprNode* value = parse_return_value();
        value = !value ? make_void_constant() : result_type()->is_void() ? make_void_expr(value) : value;
        order_argument_cleanups(mark, value);
        ExprNode* destructions = build_destructor_calls(current_cleanup_list(), nullptr);
        free_cleanup_nodes(mark);
        if (destructions && CONFIG.destructor_cleanup && function_body.return_type->has_destructor())
            refuse_inline_expansion(Text::some_return_statements);
        value = finish(value);
        return {value->type->is_void() ? make_sequence(value, destructions) : make_left_sequence(value, destructions),
                true};
    }

    ExprNode* parse_condition()
    {
        ExprNode* initializer = nullptr;
        ExprNode* value = nullptr;
        CleanupNode* mark = current_cleanup_list();
        if (cplusplus_mode && at_declaration()) {
            open_scope();
            ConditionDeclaration declared = parse_condition_declaration();
            initializer = declared.initializer;
            value =
                declared.variable ? dereference_if_reference(make_symbol_expr(declared.variable)) : make_error_node();
            mark = current_cleanup_list();
        } else {
            value = parse_expression();
        }
        ExprNode* test = make_condition(cplusplus_mode ? lower_struct_operand(value) : value);
        return finish(make_sequence(initializer, append_cleanup_calls(mark, test)));
    }

    Fragment parse_branch()
    {
        next_token();
        return in_block([&] { return parse_statement(); });
    }

    Fragment parse_if()
    {
        if (!expect_opening_parenthesis("If"))
            return {};
        next_token();
        ExprNode* condition = parse_condition();
        if (!expect_closing_parenthesis("If"))
            return {};
        Fragment taken = parse_branch();
        if (abandoned_ || peek_token() != TokenCode::kw_else)
            return make_choice(condition, taken, {});
        next_token();
        return make_choice(condition, taken, parse_branch());
    }

    bool scope_opened_ = false;
    bool abandoned_ = false;
};

// The statements between the braces. A path that ends without `return` is harmless only in a void function.
ExprNode* parse_statements()
{
    if (!at(TokenCode::left_brace)) {
        report_error(Message::opening_brace_expected);
        return make_error_node();
    }
    Fragment body = BodyParser{}.parse_function_block();
    if (body.falls_through() && !result_type()->is_void())
        refuse_inline_expansion(body.returns ? "some if statements" : "missing return statements");
    return body.tree ? body.tree : make_void_constant();
}

ExprNode* parse_constructor()
{
    PieceList pieces = compile_ctor_initializers(parse_ctor_initializers());
    ExprNode* statements = parse_statements();
    if (contains_call(statements))
        pieces.add(guard_all_subobjects());
    pieces.add(statements);
    pieces.add(function_body.object_guard.release());
    return make_sequence(pieces.join(), make_this_expression());
}

ExprNode* parse_destructor()
{
    ExprNode* statements = parse_statements();
    PieceList pieces = destructor_prologue(contains_call(statements));
    pieces.add(statements);
    pieces.add(destructor_epilogue().join());
    return make_guarded_void_expr(Guard::when_true, pieces.join(), make_destructor_test());
}

} // namespace

ExprNode* parse_body_as_expression()
{
    register_parameter_destructors();
    if (function_body.function->is_constructor())
        return finish(parse_constructor());
    return function_body.function->is_destructor() ? finish(parse_destructor()) : parse_statements();
}

} // namespace qz
