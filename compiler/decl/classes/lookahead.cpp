// Tentative scans. They follow the grammar of declarations just far enough to tell one from an expression; where the
// tokens could be either, the language says that they are a declaration.
#include "compiler/decl/classes/lookahead.h"

#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/lex/token_classes.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/parse/token_skipping.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/templates/template_state.h"

namespace qz {

using enum TokenCode;

namespace {

// When this object dies, the tokens that were read in its lifetime are read again.
class Lookahead {
public:
    Lookahead() { begin_token_recording(); }
    Lookahead(const Lookahead&) = delete;
    ~Lookahead() noexcept(false)
    {
        if (!jump_in_progress)
            end_recording_and_replay();
    }

private:
    ScopedValue<bool> no_declared_name_{declaration.flags.reading_declared_name, false};
    ScopedValue<ExplicitArguments> arguments_{template_state.explicit_arguments};
};

enum class DeclaratorName : uint8_t { absent, optional, required };

bool lookahead_parameter_list();

bool at_class_key()
{
    return at_any(kw_struct, kw_union, kw_class, kw_enum);
}

bool at_basic_type()
{
    return declaration_classes(current_token.code).has(DeclarationClass::basic_type);
}

void skip_modifiers_and_qualifiers()
{
    while (true) {
        bool has_list = at(kw_declspec);
        if (!has_list && !at_any(kw_const, kw_volatile) && !is_declarator_modifier(current_token.code))
            return;
        if (next_token() == left_paren && has_list)
            skip_balanced_tokens();
    }
}

bool skip_tagged_type()
{
    next_token();
    skip_modifiers_and_qualifiers();
    if (at_compound_name())
        fold_name(NameMode::prefer_types | NameMode::is_type);
    if (at_any(identifier, qualified_name))
        next_token();
    return !at(left_brace) || skip_balanced_tokens();
}

bool lookahead_decl_specifiers()
{
    TypenameRule rule = configured_typename_rule();
    bool has_type = false;
    while (true) {
        skip_modifiers_and_qualifiers();
        if (at_class_key()) {
            if (std::exchange(has_type, true) || !skip_tagged_type())
                return false;
            continue;
        }
        if (at_any(identifier, qualified_name, TokenCode::scope) && !has_type) {
            if (!as_type_name(resolve_leading_name(rule)))
                return false;
            has_type = true;
        } else if (is_declaration_keyword(current_token.code)) {
            has_type |= at_basic_type();
            rule = at(kw_typename) ? TypenameRule::implied : rule;
        } else {
            return true;
        }
        next_token();
    }
}

void skip_pointer_operators()
{
    while (true) {
        skip_modifiers_and_qualifiers();
        if (at_compound_name())
            fold_name();
        if (!at_any(star, ampersand) && !(at(qualified_name) && current_token.qualified.final_kind == star))
            return;
        next_token();
    }
}

// Where a name is required, parentheses that hold no parameters are an initializer, and the scan stops before them.
bool skip_suffixes(DeclaratorName name)
{
    while (at_any(left_bracket, left_paren)) {
        if (at(left_paren) && name == DeclaratorName::required && !declarator_has_parameter_list())
            return true;
        if (!(accept(left_paren) ? lookahead_parameter_list() : skip_balanced_tokens()))
            return false;
    }
    return true;
}

bool lookahead_declarator(DeclaratorName name)
{
    check_stack_depth();
    skip_pointer_operators();
    if (accept(left_paren)) {
        bool is_list = name != DeclaratorName::required && (at_any(right_paren, ellipsis) || starts_declaration());
        if (is_list ? !lookahead_parameter_list() : !lookahead_declarator(name) || !accept(right_paren))
            return false;
    } else if (at(identifier) && name != DeclaratorName::absent) {
        next_token();
    } else if (name == DeclaratorName::required) {
        return false;
    }
    return skip_suffixes(name);
}

// From the token after the `(` to the token after the function's qualifiers.
bool lookahead_parameter_list()
{
    stop_if_completion_point(KibitzKind::identifier);
    while (starts_declaration(configured_typename_rule())) {
        if (!lookahead_decl_specifiers() || !lookahead_declarator(DeclaratorName::optional))
            return false;
        if (accept(assign))
            skip_expression_tokens(right_paren);
        if (!accept(comma))
            break;
    }
    accept(ellipsis);
    if (!accept(right_paren))
        return false;
    skip_modifiers_and_qualifiers();
    return !accept(kw_throw) || (at(left_paren) && skip_balanced_tokens());
}

bool skip_type_id()
{
    return lookahead_decl_specifiers() && lookahead_declarator(DeclaratorName::absent) && accept(right_paren);
}

bool can_start_operand(TokenCode code)
{
    constexpr TokenCode prefixes[] = {left_paren,
                                      star,
                                      ampersand,
                                      plus,
                                      minus,
                                      exclamation,
                                      tilde,
                                      increment,
                                      decrement,
                                      kw_sizeof,
                                      kw_new,
                                      kw_delete,
                                      kw_this,
                                      kw_true,
                                      kw_false,
                                      kw_typeid,
                                      kw_operator,
                                      kw_typename,
                                      kw_classid,
                                      hash,
                                      TokenCode::scope,
                                      kw_const_cast,
                                      kw_static_cast,
                                      kw_dynamic_cast,
                                      kw_reinterpret_cast,
                                      completion_point};
    for (TokenCode prefix : prefixes) {
        if (code == prefix)
            return true;
    }
    return (code >= identifier && code <= string_literal) ||
           declaration_classes(code).has(DeclarationClass::basic_type);
}

// Steps over a name without looking anything up. True if it had a qualifier.
bool skip_unresolved_name()
{
    bool is_qualified = accept(TokenCode::scope);
    while (accept(identifier)) {
        if ((at(less) && !skip_template_argument_tokens()) || !accept(TokenCode::scope))
            break;
        is_qualified = true;
    }
    return is_qualified;
}

// Steps over the keywords or the name of a type, and tells whether it is `type`.
bool skip_name_of(TypeRecord* type)
{
    if (at_basic_type())
        return parse_decl_specifiers().type == type;
    const SymbolRecord* symbol = at(identifier) ? as_type_name(lookup_identifier_quiet(current_token.name)) : nullptr;
    return symbol && same_type(symbol->type, type) && accept(identifier);
}

bool skip_pseudo_destructor_name(TypeRecord* type)
{
    if (at_compound_name()) {
        fold_name(NameMode::destructor);
        const TypeRecord* named = current_token.qualified.qualifying_class;
        return named && current_token.name == destructor_name() && same_type(named, type) && accept(qualified_name);
    }
    if (!at(tilde) && !(skip_name_of(type) && accept(TokenCode::scope)))
        return false;
    return accept(tilde) && skip_name_of(type);
}

} // namespace

bool lookahead_declaration_statement()
{
    // Only a functional cast begins an expression with a type.
    if (!at(kw_typename) && peek_token() != left_paren)
        return true;
    Lookahead lookahead;
    return lookahead_decl_specifiers() && lookahead_declarator(DeclaratorName::required) &&
           at_any(left_paren, semicolon, comma, assign);
}

bool declarator_has_parameter_list()
{
    Lookahead lookahead;
    next_token();
    return lookahead_parameter_list();
}

bool lookahead_parenthesized_type_id()
{
    Lookahead lookahead;
    return skip_type_id();
}

bool lookahead_cast()
{
    Lookahead lookahead;
    return skip_type_id() && can_start_operand(current_token.code);
}

bool lookahead_template_id_qualifier()
{
    Lookahead lookahead;
    next_token();
    return skip_template_argument_tokens() && at(TokenCode::scope);
}

bool lookahead_template_declaration()
{
    Lookahead lookahead;
    do
        skip_modifiers_and_qualifiers();
    while (accept(kw_inline) || accept(kw_friend) || accept(kw_explicit));
    if (at_class_key()) {
        next_token();
        skip_modifiers_and_qualifiers();
        skip_unresolved_name();
        return at_any(left_brace, semicolon, colon);
    }
    return skip_unresolved_name() && (at_any(kw_operator, tilde) || (accept(left_paren) && !at_any(star, ampersand)));
}

bool lookahead_pseudo_destructor(TypeRecord* type)
{
    begin_token_recording();
    bool found = skip_pseudo_destructor_name(type) && accept(left_paren) && at(right_paren);
    if (!found) {
        end_recording_and_replay();
        return false;
    }
    abandon_token_recording();
    next_token();
    return true;
}

} // namespace qz
