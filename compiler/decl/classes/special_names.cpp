// The names of operator functions, conversion functions and destructors. An operator function is named by the record of
// its token; all conversion functions share one name, and so do all destructors.
#include "compiler/decl/classes/special_names.h"

#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/parse/declarators.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/templates/arguments.h"

namespace qz {

using enum TokenCode;

namespace {

bool is_overloadable_operator(TokenCode code)
{
    switch (code) {
    case left_paren:
    case left_bracket:
    case comma:
    case kw_new:
    case kw_delete: return true;
    case question:
    case colon:
    case dot:
    case dot_star:
    case kw_sizeof: return false;
    default: return code >= assign && code <= arrow;
    }
}

void accept_right_bracket(const char* operator_text)
{
    if (!accept(right_bracket))
        report_error(Message::missing_bracket, operator_text);
}

NameRecord* operator_token_name()
{
    TokenCode code = current_token.code;
    next_token();
    if (code == left_paren && !accept(right_paren))
        report_error(Message::closing_parenthesis_expected);
    if (code == left_bracket)
        accept_right_bracket("operator []");
    if ((code != kw_new && code != kw_delete) || !accept(left_bracket))
        return keyword_name(code);
    accept_right_bracket(code == kw_new ? "operator new []" : "operator delete []");
    return code == kw_new ? predefined_names.array_new : predefined_names.array_delete;
}

bool parse_operator_template_arguments()
{
    std::optional<TemplateArg*> arguments = parse_template_args();
    if (!arguments)
        return false;
    template_state.explicit_arguments = {*arguments, true};
    next_token();
    return true;
}

bool parse_conversion_name(Declarator& declarator)
{
    QualifierContext context(declarator.qualifying_class, declarator.qualifying_namespace);
    if (!starts_declaration(TypenameRule::implied)) {
        report_error(Message::overloadable_operator_expected);
        if (!at_any(semicolon, right_brace))
            next_token();
        return false;
    }
    DeclSpecifiers specifiers = parse_decl_specifiers(TypenameRule::implied);
    if (!specifiers.type)
        return false;
    reject_storage_class(specifiers);
    reject_type_definition(specifiers);
    Declarator target = parse_declarator(specifiers, DeclaratorContext::conversion_type);
    if (!target.type)
        return false;
    if (target.type->is_array() || target.type->is_function()) {
        report_error(Message::function_returns_array_or_function);
        target.type = int_type();
    }
    declarator.name = conversion_name();
    declarator.special_name = SpecialKind::conversion;
    declarator.conversion_type = target.type;
    declarator.conversion_qualifiers = target.qualifiers;
    return true;
}

// `~X<T>` in the body of the template X.
bool check_own_template_id()
{
    SymbolRecord* named = parse_template_id_after_name(primary_template_symbol(class_being_defined()->tag));
    if (named && named->type == class_being_defined())
        return true;
    resync_tokens(named ? Message::type_name_expected : Message::none);
    return false;
}

} // namespace

bool parse_operator_name(Declarator& declarator)
{
    next_token();
    if (!is_overloadable_operator(current_token.code))
        return parse_conversion_name(declarator);
    declarator.name = operator_token_name();
    declarator.special_name = SpecialKind::operator_function;
    return !at(less) || parse_operator_template_arguments();
}

bool parse_destructor_name(Declarator& declarator)
{
    next_token();
    if (!require(identifier, Message::identifier_expected))
        return false;
    if (!in_class_body() || current_token.name != class_context().class_name) {
        bool is_known = lookup_identifier_quiet(current_token.name) != nullptr;
        resync_tokens(is_known && in_class_body() ? Message::destructor_name_mismatch : Message::type_name_expected);
        return false;
    }
    if (class_being_defined()->is_template_related() && peek_token() == less && !check_own_template_id())
        return false;
    next_token();
    declarator.name = destructor_name();
    declarator.special_name = SpecialKind::destructor;
    return true;
}

bool parse_destructor_name(const SymbolRecord* class_tag)
{
    next_token();
    if (!require(identifier, Message::identifier_expected))
        return false;
    if (!read_name_of_type(class_tag->type)) {
        resync_tokens(Message::destructor_name_mismatch);
        return false;
    }
    next_token();
    return true;
}

} // namespace qz
