// The syntax of declarators. Each level has modifiers, then a pointer, a name or a nested declarator, then suffixes.
// Parts are put in front of the list as the parser comes back from the name, which is the order in which they apply.
#include "compiler/decl/parse/declarators.h"

#include "compiler/core/lex/token_classes.h"
#include "compiler/core/memory/memory.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/classes/lookahead.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/classes/special_names.h"
#include "compiler/decl/parse/declarator_part.h"
#include "compiler/decl/parse/modifiers.h"
#include "compiler/decl/parse/parameters.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/parse/token_skipping.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/unit/templates/template_state.h"

namespace qz {

using enum TokenCode;

namespace {

ExceptionSpecNode* parse_exception_type()
{
    if (!starts_declaration(configured_typename_rule())) {
        resync_tokens(Message::type_name_expected);
        return nullptr;
    }
    DeclSpecifiers specifiers = parse_decl_specifiers(configured_typename_rule());
    reject_storage_class(specifiers);
    Declarator type_id = specifiers.type ? parse_type_id_declarator(specifiers) : Declarator{};
    return type_id.type ? new_saved<ExceptionSpecNode>(nullptr, type_id.type, type_id.qualifiers) : nullptr;
}

// From the token after `throw`. Null after an error.
ExceptionSpecNode* parse_exception_specification()
{
    if (!expect(left_paren, Message::opening_parenthesis_expected))
        return nullptr;
    if (accept(right_paren))
        return new_saved<ExceptionSpecNode>();
    ExceptionSpecNode* first = nullptr;
    ExceptionSpecNode** link = &first;
    do {
        *link = parse_exception_type();
        if (!*link)
            return nullptr;
        link = &(*link)->next;
    } while (accept(comma));
    return expect(right_paren, Message::closing_parenthesis_expected) ? first : nullptr;
}

// The indexes of `__property T name[int i][int j]`. Null after an error.
ParameterNode* parse_array_property_indexes()
{
    ParameterListBuilder indexes;
    while (accept(left_bracket)) {
        DeclSpecifiers specifiers = parse_decl_specifiers(configured_typename_rule());
        reject_storage_class(specifiers);
        Declarator index = specifiers.type ? parse_declarator(specifiers, DeclaratorContext::parameter) : Declarator{};
        if (!index.type)
            return nullptr;
        if (index.is_qualified())
            report_qualified_declarator(index);
        if (index.type->is_void())
            report_error(Message::void_value_not_allowed);
        indexes.add_parameter_node(index.name, index.type, index.qualifiers);
        if (!accept(right_bracket)) {
            report_error_resync(Message::missing_bracket, "array property");
            return nullptr;
        }
    }
    return indexes.first();
}

Qualifiers parse_pointer_qualifiers()
{
    Qualifiers qualifiers;
    for (; at_any(kw_const, kw_volatile); next_token()) {
        Qualifier qualifier = at(kw_const) ? Qualifier::is_const : Qualifier::is_volatile;
        if (qualifiers.has(qualifier) && !cplusplus_mode)
            report_error(Message::conflicting_type_modifiers);
        qualifiers.set(qualifier);
    }
    return qualifiers;
}

// The value parameter of a template, if the bound at the current token is nothing else.
ParameterNode* lone_value_parameter()
{
    if (!at(identifier) || peek_token() != right_bracket)
        return nullptr;
    const SymbolRecord* symbol = lookup_identifier_quiet(current_token.name);
    bool is_parameter = symbol && symbol->kind == SymbolKind::template_parameter && symbol->parameter;
    return is_parameter && symbol->parameter->is_value_parameter() ? symbol->parameter : nullptr;
}

// Every step answers false once a syntax error has been reported.
class DeclaratorParser {
public:
    DeclaratorParser(const DeclSpecifiers& specifiers, DeclaratorContext context)
        : specifiers_(specifiers), context_(context)
    {
    }

    Declarator parse()
    {
        if (parse_level(specifiers_.modifiers))
            build_declarator_type(specifiers_, parts_, result_);
        return result_;
    }

private:
    bool parse_level(ModifierWord modifiers);
    bool parse_pointer(PartKind kind, ModifierWord modifiers, TypeRecord* member_class = nullptr);
    bool parse_closure(ModifierWord modifiers);
    bool parse_parenthesized(ModifierWord modifiers);
    bool parse_name(ModifierWord modifiers);
    bool take_qualifier();
    bool parse_suffixes(ModifierWord modifiers);
    bool parameter_list_follows();
    bool parse_function_suffix(ModifierWord modifiers);
    bool parse_function_qualifiers(DeclaratorPart& function);
    bool parse_dispid();
    bool parse_array_suffix();
    bool parse_array_bound(DeclaratorPart& array);

    DeclaratorPart& add_part(PartKind kind, ModifierWord modifiers = {})
    {
        parts_ = new_block<DeclaratorPart>(kind, modifiers, Qualifiers{}, parts_);
        return *parts_;
    }

    bool needs_name() const { return context_ < DeclaratorContext::parameter; }
    bool takes_name() const { return context_ <= DeclaratorContext::parameter; }
    bool follows_name() const { return parts_->kind == PartKind::name; }
    bool takes_parentheses() const
    {
        return context_ != DeclaratorContext::new_type && context_ != DeclaratorContext::conversion_type;
    }

    DeclSpecifiers specifiers_; // a `__declspec` in the declarator adds to them
    DeclaratorContext context_;
    DeclaratorPart* parts_ = nullptr;
    Declarator result_;
};

bool DeclaratorParser::parse_level(ModifierWord modifiers)
{
    check_stack_depth();
    if (at_modifier())
        parse_modifier_tokens(modifiers, specifiers_, context_ == DeclaratorContext::member);
    if (accept(star))
        return parse_pointer(PartKind::pointer, modifiers);
    if (cplusplus_mode && accept(ampersand))
        return parse_pointer(PartKind::reference, modifiers);
    if (accept(kw_closure))
        return parse_closure(modifiers);

    stop_if_completion_point(KibitzKind::expression_or_type);
    if (at_compound_name())
        fold_name();
    if (at(qualified_name) && current_token.qualified.final_kind == star) {
        TypeRecord* member_class = current_token.qualified.qualifying_class;
        next_token();
        return parse_pointer(PartKind::member_pointer, modifiers, member_class);
    }
    bool is_nested = at(left_paren) && takes_parentheses() && context_ != DeclaratorContext::constructor;
    return (is_nested ? parse_parenthesized(modifiers) : parse_name(modifiers)) && parse_suffixes(modifiers);
}

bool DeclaratorParser::parse_pointer(PartKind kind, ModifierWord modifiers, TypeRecord* member_class)
{
    Qualifiers qualifiers = parse_pointer_qualifiers();
    if (!parse_level({}))
        return false;
    DeclaratorPart& pointer = add_part(kind, modifiers);
    pointer.qualifiers = qualifiers;
    pointer.member_class = member_class;
    return true;
}

bool DeclaratorParser::parse_closure(ModifierWord modifiers)
{
    if (!parse_level({}))
        return false;
    if (parts_->kind != PartKind::pointer) {
        resync_tokens(Message::conflicting_type_modifiers);
        return false;
    }
    if (modifiers.convention != CallingConvention::none) {
        resync_tokens(Message::convention_on_closure);
        return false;
    }
    parts_->kind = PartKind::closure;
    return true;
}

// Where the name may be left out, `(` opens either a nested declarator or the parameters of `int (int)`.
bool DeclaratorParser::parse_parenthesized(ModifierWord modifiers)
{
    next_token();
    if (!needs_name() && (at_any(right_paren, ellipsis) || starts_declaration())) {
        add_part(PartKind::name, modifiers);
        return parse_function_suffix(modifiers);
    }
    return parse_level({}) && expect(right_paren, Message::closing_parenthesis_expected);
}

bool DeclaratorParser::parse_name(ModifierWord modifiers)
{
    add_part(PartKind::name, modifiers);
    if (!takes_name())
        return true;
    result_.position = current_declaration_position();
    if (context_ == DeclaratorContext::constructor) {
        result_.name = constructor_name();
        result_.special_name = SpecialKind::constructor;
    }
    declaration.flags.reading_declared_name = false;
    if (result_.name)
        return true;

    if (accept(TokenCode::scope)) {
        result_.global_qualified = true;
        return require(kw_operator, Message::identifier_expected) && parse_operator_name(result_);
    }
    if (at(qualified_name) && !take_qualifier())
        return false;
    if (at(kw_operator) || (at(qualified_name) && current_token.qualified.final_kind == kw_operator))
        return parse_operator_name(result_);
    if (at(tilde) && cplusplus_mode)
        return parse_destructor_name(result_);
    if (!at_any(identifier, qualified_name))
        return !needs_name() || require(identifier, Message::declaration_terminated_incorrectly);

    result_.name = current_token.name;
    if (result_.name->code == constructor_name_code)
        result_.special_name = SpecialKind::constructor;
    else if (result_.name->code == destructor_name_code)
        result_.special_name = SpecialKind::destructor;
    next_token();
    return true;
}

bool DeclaratorParser::take_qualifier()
{
    const QualifiedName& name = current_token.qualified;
    if (name.final_kind == TokenCode::none) {
        resync_tokens();
        return false;
    }
    result_.qualifying_class = name.qualifying_class;
    result_.qualifying_namespace = name.qualifying_namespace;
    result_.via_alias = name.via_alias;
    result_.global_qualified = name.global_qualified;
    return true;
}

bool DeclaratorParser::parse_suffixes(ModifierWord modifiers)
{
    if (!at_any(left_paren, left_bracket) || context_ == DeclaratorContext::conversion_type)
        return true;
    // What follows a qualified name is looked up as its class or namespace would look it up.
    QualifierContext qualifier(result_.qualifying_class, result_.qualifying_namespace);
    while (true) {
        if (at(left_bracket)) {
            if (!parse_array_suffix())
                return false;
            continue;
        }
        if (!at(left_paren) || !parameter_list_follows())
            return true;
        if (parts_->kind == PartKind::closure)
            parts_->closure_signature = record_closure_signature();
        next_token();
        if (!parse_function_suffix(modifiers))
            return false;
    }
}

// In C++, `T x(a)` declares a function if `a` can be a parameter, and otherwise an object with an initializer.
bool DeclaratorParser::parameter_list_follows()
{
    bool may_be_object = context_ == DeclaratorContext::file_level || context_ == DeclaratorContext::block;
    if (!cplusplus_mode || !may_be_object || result_.special_name != SpecialKind::none)
        return takes_parentheses();
    if (peek_token() == right_paren || peek_token() == ellipsis)
        return true;

    const TypeRecord* type = specifiers_.type;
    if (context_ == DeclaratorContext::file_level && !type->is_class() && !type->is_template_kind()) {
        // Here nearly everything is a function, and a name that nobody knows opens an old-style identifier list.
        const Token& first = lexer.pushed_back_token;
        if (is_declaration_keyword(first.code) || (first.code == identifier && !lookup_identifier_quiet(first.name)))
            return true;
    }
    return declarator_has_parameter_list();
}

// From the token after the `(`.
bool DeclaratorParser::parse_function_suffix(ModifierWord modifiers)
{
    bool may_be_definition = context_ == DeclaratorContext::file_level && follows_name();
    ParameterList list;
    {
        ScopedValue name_arguments(template_state.explicit_arguments);
        list = parse_parameter_list(may_be_definition ? IdentifierList::allowed : IdentifierList::refused);
    }
    if (list.form == ParameterForm::error)
        return false;
    next_token();

    DeclaratorPart& function = add_part(PartKind::function, modifiers);
    function.has_default_arguments = list.has_default_arguments;
    function.function_flags.set(FunctionFlag::variadic, list.form == ParameterForm::variadic);
    function.function_flags.set(FunctionFlag::no_prototype, list.form == ParameterForm::old_style);
    if (list.form != ParameterForm::old_style)
        function.parameters = list.first;
    else if (list.first)
        result_.identifier_list = list.first;
    return !cplusplus_mode || parse_function_qualifiers(function);
}

bool DeclaratorParser::parse_function_qualifiers(DeclaratorPart& function)
{
    while (at_any(kw_const, kw_volatile, kw_dispid)) {
        function.qualifiers.set(parse_pointer_qualifiers());
        if (accept(kw_dispid) && !parse_dispid())
            return false;
    }
    if (!accept(kw_throw))
        return true;
    ScopedValue name_arguments(template_state.explicit_arguments);
    function.exception_spec = parse_exception_specification();
    return function.exception_spec != nullptr;
}

bool DeclaratorParser::parse_dispid()
{
    if (class_context().section != ClassSection::automated)
        report_error(Message::dispid_outside_automated);
    if (!accept(left_paren))
        report_error(Message::opening_parenthesis_expected);
    result_.dispid = static_cast<int32_t>(parse_constant_expression(ConstantUse::array_bound).value);
    return expect(right_paren, Message::closing_parenthesis_expected);
}

bool DeclaratorParser::parse_array_suffix()
{
    if (specifiers_.member.is_property) {
        result_.property_indexes = parse_array_property_indexes();
        return result_.property_indexes != nullptr;
    }
    DeclaratorPart& array = add_part(PartKind::array);
    next_token();
    array.bound_given = !at(right_bracket);
    bool is_valid = !array.bound_given || parse_array_bound(array);
    if (!accept(right_bracket) && is_valid)
        report_error(Message::missing_bracket, "Array bounds");
    if (!is_valid)
        resync_tokens();
    return is_valid;
}

bool DeclaratorParser::parse_array_bound(DeclaratorPart& array)
{
    bool in_new = context_ == DeclaratorContext::new_type || context_ == DeclaratorContext::enclosed_new_type;
    if (in_new && array.next->kind == PartKind::name) {
        result_.new_array_count = fold_tree(parse_expression());
        return true;
    }
    if (syntax_only() && !at_lone_integer_literal(right_bracket)) {
        array.bound_parameter = lone_value_parameter();
        if (array.bound_parameter)
            next_token();
        else
            array.bound_tokens = record_dependent_expression(right_bracket);
        return true;
    }
    ConstantValue bound = parse_constant_expression(ConstantUse::array_bound);
    bool zero_allowed = is_unsigned_kind(bound.type_kind) || context_ == DeclaratorContext::member;
    if (bound.valid && (bound.value < 0 || (bound.value == 0 && !zero_allowed))) {
        report_error(Message::empty_array);
        bound.value = 1;
    }
    array.count = static_cast<uint32_t>(bound.value);
    return bound.valid;
}

} // namespace

Declarator parse_declarator(const DeclSpecifiers& specifiers, DeclaratorContext context)
{
    return DeclaratorParser(specifiers, context).parse();
}

Declarator parse_catch_declarator(const DeclSpecifiers& specifiers)
{
    Declarator declarator = parse_declarator(specifiers, DeclaratorContext::parameter);
    const ModifierWord& modifiers = declarator.modifiers;
    if (modifiers.thread_storage || modifiers.attributes.has_any(Attribute::exported | Attribute::imported))
        report_error(Message::conflicting_type_modifiers);
    return declarator;
}

} // namespace qz
