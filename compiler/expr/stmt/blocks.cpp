// Blocks, the choice of a statement by its first token, and the statements that are too small for a file of their own.
#include "compiler/expr/stmt/blocks.h"

#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/classes/lookahead.h"
#include "compiler/decl/parse/declarations.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/symbols/namespaces.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/expr/asm/asm_statement.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/eh/try_context.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/templates/template_state.h"

namespace qz {

StatementState statements;
const StateRegion statements_region{statements};

namespace {

void parse_expression_statement()
{
    warn_if_unreachable();
    statements.reachable = true;
    parse_and_emit_expression(current_token.position);
    if (!at(TokenCode::semicolon))
        resync_tokens(Message::statement_missing_semicolon);
}

// Standard C++ has only `asm("text")`.
void parse_quoted_asm_statement()
{
    if (next_token() != TokenCode::left_paren) {
        resync_tokens(Message::opening_parenthesis_expected);
        return;
    }
    report_warning(Message::unknown_asm_instruction);
    if (next_token() != TokenCode::string_literal) {
        resync_tokens();
        return;
    }
    parse_asm_text(string_literal_text());
    if (next_token() != TokenCode::right_paren)
        resync_tokens(Message::closing_parenthesis_expected);
}

// `using` and `namespace` may stand in a block as declarations do.
bool parse_namespace_statement()
{
    if (!at_any(TokenCode::kw_using, TokenCode::kw_namespace))
        return false;
    bool is_using = at(TokenCode::kw_using);
    ensure_block_scope();
    next_token();
    is_using ? parse_using() : parse_namespace_definition();
    return true;
}

bool at_label()
{
    if (!at(TokenCode::identifier))
        return false;
    TokenCode following = peek_token();
    if (following == TokenCode::completion_point) {
        kibitz.set_name(current_token.name->view());
        stop_at_completion_point(KibitzKind::expression_or_type);
    }
    return following == TokenCode::colon;
}

// Steps over the labels in front of a statement. False when no statement follows them.
bool parse_statement_prefixes()
{
    for (;; next_token()) {
        lexer.message_line = current_token.position.line;
        if (at(TokenCode::kw_case)) {
            if (!parse_case_label())
                return false;
        } else if (at(TokenCode::kw_default)) {
            if (!parse_default_label())
                return false;
        } else if (at(TokenCode::kw_else)) {
            report_error(Message::misplaced_else);
        } else if (at_label()) {
            define_code_label(current_token.name);
            next_token();
            if (!CONFIG.is_ansi() && peek_token() == TokenCode::right_brace)
                return false;
        } else {
            return true;
        }
    }
}

void parse_unlabelled_statement()
{
    switch (current_token.code) {
    case TokenCode::left_brace: parse_compound_statement(CompoundKind::nested); return;
    case TokenCode::semicolon: return;
    case TokenCode::right_brace:
    case TokenCode::end_of_input: resync_tokens(Message::statement_missing_semicolon); return;
    case TokenCode::kw_if: return parse_if_statement();
    case TokenCode::kw_while: return parse_while_statement();
    case TokenCode::kw_do: return parse_do_statement();
    case TokenCode::kw_for: return parse_for_statement();
    case TokenCode::kw_switch: return parse_switch_statement();
    case TokenCode::kw_break: return parse_break_statement();
    case TokenCode::kw_continue: return parse_continue_statement();
    case TokenCode::kw_return: return parse_return_statement();
    case TokenCode::kw_goto: return parse_goto_statement();
    case TokenCode::kw_try:
    case TokenCode::kw_structured_try: warn_if_unreachable(); return parse_try_statement();
    case TokenCode::kw_asm:
        warn_if_unreachable();
        return asm_text_is_quoted() ? parse_quoted_asm_statement() : parse_asm_statement();
    default:
        if (cplusplus_mode && parse_namespace_statement())
            return;
        if (cplusplus_mode && at_declaration())
            return parse_declaration_statement();
        return parse_expression_statement();
    }
}

// In C the declarations of a block come before its statements; C++ takes a declaration as a statement.
void parse_block_items()
{
    bool statement_seen = false;
    while (!at_any(TokenCode::right_brace, TokenCode::end_of_input)) {
        if (at(TokenCode::completion_point))
            stop_at_completion_point(KibitzKind::expression_or_type);
        if (cplusplus_mode)
            template_state.explicit_arguments = {};

        if (!cplusplus_mode && starts_declaration() && !at_label()) {
            if (statement_seen)
                report_error(Message::declaration_not_allowed_here);
            parse_declaration_statement();
        } else {
            statement_seen = true;
            parse_statement();
        }
        next_token();
    }
    lexer.message_line = current_token.position.line;
}

// The outermost block shares its scope with the parameters, and destroys those too.
void parse_outermost_block()
{
    statements = {.block_scope_handle = function_body.outer_block, .block_scope_opened = true};
    ScopedValue live{eh.live};
    next_token();
    parse_block_items();
    if (statements.reachable)
        emit_destructor_calls(function_body.cleanup_list, nullptr);
    function_body.cleanup_list = nullptr;
}

} // namespace

Block::Block()
    : entry_(note_block_entry()), live_(eh.live), outer_handle_(statements.block_scope_handle),
      outer_scope_opened_(std::exchange(statements.block_scope_opened, false))
{
}

void Block::close()
{
    leave_block(entry_);
    if (statements.reachable && function_body.cleanup_list != entry_.cleanups)
        emit_destructor_calls(function_body.cleanup_list, entry_.cleanups);
    function_body.cleanup_list = entry_.cleanups;
    eh.live = live_;
    statements.initialized_locals_count = entry_.initialized_locals_count;

    if (statements.block_scope_opened) {
        end_scope();
        codegen_entry_table.append_statement(codegen_entry_table.close_block_scope(statements.block_scope_handle));
    }
    statements.block_scope_handle = outer_handle_;
    statements.block_scope_opened = outer_scope_opened_;
}

void ensure_block_scope()
{
    if (std::exchange(statements.block_scope_opened, true))
        return;
    ScopeRecord* scope = new_scope(symbol_table.current_scope, ScopeKind::block);
    statements.block_scope_handle = codegen_entry_table.open_block_scope(BlockKind::nested, scope);
    codegen_entry_table.append_statement(statements.block_scope_handle);
}

void parse_declaration_statement()
{
    ensure_block_scope();
    if (cplusplus_mode && at(TokenCode::kw_extern) && peek_token() == TokenCode::string_literal) {
        report_error(Message::linkage_not_allowed);
        Token keyword = current_token;
        next_token();
        current_token = keyword;
    }
    parse_block_declaration();
}

bool statement_is_declaration()
{
    return lookahead_declaration_statement();
}

bool at_declaration()
{
    return starts_declaration() && (!cplusplus_mode || statement_is_declaration());
}

bool parse_compound_statement(CompoundKind kind)
{
    if (kind == CompoundKind::function_body) {
        parse_outermost_block();
    } else {
        Block block;
        if (kind == CompoundKind::catch_handler) {
            ensure_block_scope();
            declare_catch_parameter();
        }
        next_token();
        parse_block_items();
        block.close();
    }
    if (!at(TokenCode::right_brace))
        report_error(Message::compound_missing_brace);
    return statements.reachable;
}

void parse_statement()
{
    check_stack_depth();
    if (parse_statement_prefixes())
        parse_unlabelled_statement();
}

void parse_substatement()
{
    if (next_token() == TokenCode::left_brace || !cplusplus_mode) {
        parse_statement();
        return;
    }
    Block block;
    parse_statement();
    block.close();
}

void parse_and_emit_expression(SourcePosition start)
{
    CleanupNode* mark = function_body.cleanup_list;
    ExprNode* tree = parse_expression(ParseMode::statement);
    order_argument_cleanups(mark, tree);
    check_expression_effect(tree);
    if (cplusplus_mode && is_throw_call(tree))
        statements.reachable = false;
    emit_expression(prepare_expr_for_codegen(tree), start);

    if (function_body.cleanup_list != mark) {
        emit_destructor_calls(function_body.cleanup_list, mark);
        free_cleanup_nodes(mark);
    }
}

void warn_if_unreachable()
{
    if (!statements.reachable)
        report_warning(Message::unreachable_code);
}

bool expect_opening_parenthesis(const char* statement)
{
    if (next_token() == TokenCode::left_paren)
        return true;
    report_error_resync(Message::statement_missing_opening_parenthesis, statement);
    return false;
}

bool expect_closing_parenthesis(const char* statement)
{
    if (at(TokenCode::right_paren))
        return true;
    report_error_resync(Message::statement_missing_closing_parenthesis, statement);
    return false;
}

bool expect_semicolon(const char* statement)
{
    if (at(TokenCode::semicolon))
        return true;
    report_error_resync(Message::named_statement_missing_semicolon, statement);
    return false;
}

} // namespace qz
