// Steps over expressions without parsing them. Only `<` needs thought: it opens a bracket after a template's name, so
// names are looked up on the way.
#include "compiler/decl/parse/token_skipping.h"

#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/lex/token_classes.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/unit/templates/template_state.h"

namespace qz {

using enum TokenCode;

namespace {

bool at_end_of_declaration()
{
    return at_any(end_of_input, semicolon, left_brace, right_brace);
}

SymbolRecord* find_in_qualifier(SymbolRecord* qualifier, NameRecord* name)
{
    if (qualifier->is_namespace()) {
        SymbolRecord* named = qualifier->target ? qualifier->target : qualifier;
        return lookup_in_scope_direct_first(named->inner_scope, name);
    }
    bool is_class = qualifier->type && qualifier->type->is_class();
    return is_class ? find_member_in_class_or_bases(qualifier->type, name) : nullptr;
}

// Steps over `a::b<...>::c`.
bool skip_name_tokens()
{
    SymbolRecord* symbol = at(qualified_name) ? folded_symbol() : lookup_identifier_quiet(current_token.name);
    while (true) {
        next_token();
        if (at(less) && names_template(symbol) && !skip_template_argument_tokens())
            return false;
        if (!at(TokenCode::scope) || peek_token() != identifier)
            return true;
        next_token();
        symbol = symbol ? find_in_qualifier(symbol, current_token.name) : nullptr;
    }
}

// Steps over one token, name or bracketed group of an expression.
bool skip_expression_piece()
{
    if (at_any(left_paren, left_bracket))
        return skip_balanced_tokens();
    if (cplusplus_mode && at_any(identifier, qualified_name))
        return skip_name_tokens();
    if (at_any(kw_template, kw_const_cast, kw_static_cast, kw_dynamic_cast, kw_reinterpret_cast)) {
        next_token();
        accept(identifier);
        return !at(less) || skip_template_argument_tokens();
    }
    if (at_any(right_paren, right_bracket))
        return false;
    if (!can_continue_expression(current_token.code) && !at_any(kw_class, kw_throw))
        return false;
    next_token();
    return true;
}

} // namespace

bool skip_balanced_tokens()
{
    bool in_braces = at(left_brace);
    int depth = 0;
    do {
        if (at(end_of_input) || (!in_braces && at_end_of_declaration()))
            return false;
        if (at_any(left_paren, left_bracket, left_brace))
            ++depth;
        else if (at_any(right_paren, right_bracket, right_brace))
            --depth;
        next_token();
    } while (depth > 0);
    return true;
}

bool skip_template_argument_tokens()
{
    check_stack_depth();
    do {
        next_token();
        if (!skip_expression_tokens(greater))
            return false;
    } while (at(comma));
    next_token();
    return true;
}

bool skip_expression_tokens(TokenCode close)
{
    while (!at_any(comma, close)) {
        if (!skip_expression_piece())
            return false;
    }
    return true;
}

SavedTokens* record_dependent_expression(TokenCode close)
{
    begin_token_recording();
    while (!skip_expression_tokens(close) && !at_end_of_declaration()) {
        report_error(Message::expression_syntax);
        next_token();
    }
    return end_token_recording();
}

bool at_lone_integer_literal(TokenCode close)
{
    return at(int_constant) && (peek_token() == comma || peek_token() == close);
}

} // namespace qz
