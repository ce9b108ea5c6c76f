// Reads a qualified name from left to right. Each component is looked up in the one before it; behind a qualifier that
// depends on a template parameter nothing can be looked up, and the rest of the name is kept as a dependent name.
#include "compiler/decl/classes/qualified_names.h"

#include "compiler/core/lex/saved_tokens.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/classes/lookahead.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/unit/templates/arguments.h"
#include "compiler/unit/templates/declarations.h"

namespace qz {

using enum TokenCode;

namespace {

bool is_class_template(const SymbolRecord* symbol)
{
    return symbol && symbol->is_tag() && symbol->type->is_class() &&
           symbol->type->flags.has(TypeFlag::primary_template);
}

// The class itself or the first of its bases for which `test` holds.
template <class Test>
TypeRecord* find_class_or_base(TypeRecord* type, Test test)
{
    if (!type->is_class())
        return nullptr;
    TypeRecord* found = test(type) ? type : nullptr;
    for (const ClassBaseNode* node = type->bases(); node && !found; node = node->next)
        found = find_class_or_base(node->base, test);
    return found;
}

// The same over the classes that the code being parsed stands in, innermost first.
template <class Test>
TypeRecord* find_context_class(Test test)
{
    TypeRecord* open_class = symbol_table.current_scope->is_block() ? nullptr : class_being_defined();
    for (TypeRecord* type : {open_class, symbol_table.current_class}) {
        for (; type; type = type->tag ? type->tag->owner : nullptr) {
            if (TypeRecord* found = find_class_or_base(type, test))
                return found;
        }
    }
    return nullptr;
}

// Inside an instance, or a class derived from one, the template's name alone means that instance.
SymbolRecord* instance_in_context(SymbolRecord* class_template)
{
    TypeRecord* instance = find_context_class(
        [&](const TypeRecord* type) { return type->tag && primary_template_symbol(type->tag) == class_template; });
    return instance ? instance->tag : nullptr;
}

bool can_qualify(SymbolRecord* symbol)
{
    return symbol && (symbol->is_namespace() || as_type_name(symbol));
}

bool has_own_name(const TypeRecord* class_type, const NameRecord* name)
{
    const NameRecord* own = class_type->is_class() ? class_template_name(class_type) : nullptr;
    if (!own || !in_evaluator())
        return own == name;
    // The debug information knows a class by its full name.
    std::string full = identifier_text(own);
    return full.substr(full.rfind(':') + 1) == name->view();
}

// Whether a template's declaration, definition or instance is being read, where `::template` may stand.
bool template_code_is_open()
{
    for (const ScopeRecord* scope = symbol_table.current_scope; scope; scope = scope->parent) {
        if (scope->is_template_parameters())
            return true;
    }
    return syntax_only();
}

// While a name is read, the current token is the last one that belongs to it so far.
class NameParser {
public:
    explicit NameParser(NameModes mode) : mode_(mode), is_folded_(mode.has(NameMode::global))
    {
        name_.global_qualified = is_folded_;
    }

    void parse();

private:
    SymbolRecord* look_up(NameSpace name_space);
    SymbolRecord* find_component();
    bool parse_component(bool after_template_keyword);
    bool parse_dependent_component(bool after_template_keyword);
    bool take_as_qualifier();
    bool at_constructor_name();
    void parse_last_token();
    void parse_destructor();
    void finish(TokenCode kind);

    template <class... Arguments>
    bool fail(Message message, const Arguments&... arguments)
    {
        // What a look ahead has read is read again, and reported then.
        if (message != Message::none && !is_recording_tokens())
            report_error(message, arguments...);
        name_ = {};
        is_folded_ = true;
        finish(TokenCode::none);
        return false;
    }

    NameModes mode_;
    bool is_folded_;
    QualifiedName name_;
    NameRecord* last_name_ = nullptr;
};

void NameParser::parse()
{
    bool after_template_keyword = false;
    while (parse_component(after_template_keyword)) {
        // The debug information has names with colons in them, which are no qualifiers.
        bool is_whole = in_evaluator() && !can_qualify(name_.resolved_symbol) &&
                        last_name_->view().find(':') != std::string_view::npos;
        if (peek_token() != TokenCode::scope || is_whole)
            return finish(identifier);
        if (!take_as_qualifier())
            return;
        after_template_keyword = accept(kw_template);
        if (after_template_keyword && !at(identifier)) {
            fail(Message::template_qualifier_needs_instance);
            return;
        }
        // Reported, and read as if the keyword were not there, which is what it would mean.
        if (after_template_keyword && !template_code_is_open() && !is_recording_tokens())
            report_error(Message::invalid_template_keyword);
        if (!at(identifier))
            return parse_last_token();
        if (at_constructor_name())
            return finish(identifier);
    }
}

SymbolRecord* NameParser::look_up(NameSpace name_space)
{
    if (TypeRecord* owner = name_.qualifying_class) {
        SymbolRecord* member =
            lookup_member(is_recording_tokens() ? Report::no : Report::yes, owner, name_space, last_name_);
        if (member || name_space != NameSpace::ordinary)
            return member;
        TypeRecord* named =
            find_class_or_base(owner, [&](const TypeRecord* type) { return has_own_name(type, last_name_); });
        return named ? named->tag : nullptr;
    }
    if (name_.qualifying_namespace || name_.global_qualified) {
        ScopeRecord* home = name_.qualifying_namespace ? name_.qualifying_namespace : symbol_table.file_scope;
        return lookup_in_scope_direct_first(home, last_name_, name_space);
    }
    SymbolRecord* symbol = lookup_identifier(last_name_, name_space);
    return symbol || name_space != NameSpace::ordinary ? symbol : find_injected_class_name(last_name_);
}

SymbolRecord* NameParser::find_component()
{
    bool is_qualifier = peek_token() == TokenCode::scope;
    SymbolRecord* symbol =
        look_up(mode_.has(NameMode::namespaces) && !is_qualifier ? NameSpace::namespaces : NameSpace::ordinary);
    // An object or function hides a class of its name only where an object or function could stand.
    if ((is_qualifier || mode_.has(NameMode::prefer_types)) && !can_qualify(symbol)) {
        if (SymbolRecord* tag = look_up(NameSpace::tag))
            return tag;
    }
    return symbol;
}

// False if the name has ended, after an error or at the evaluator's wish.
bool NameParser::parse_component(bool after_template_keyword)
{
    last_name_ = current_token.name;
    TypeRecord* owner = name_.qualifying_class;
    if (owner && owner->is_template_kind())
        return parse_dependent_component(after_template_keyword);
    SymbolRecord* symbol = find_component();
    if (at(kw_namespace))
        return false;
    if (!symbol && owner && owner->is_dependent())
        return parse_dependent_component(after_template_keyword);
    if (!symbol && name_.qualifying_namespace && !in_evaluator()) {
        if (!is_recording_tokens())
            report_not_in_namespace(identifier_text(last_name_), name_.qualifying_namespace);
        return fail(Message::none);
    }
    if (symbol && symbol->is_tag() && symbol->type->is_template_related() && peek_token() == less)
        symbol = primary_template_symbol(symbol);
    if (after_template_keyword && !names_template(symbol))
        return fail(Message::template_qualifier_needs_member_template);

    if (peek_token() == less && names_template(symbol)) {
        is_folded_ = true;
        symbol = parse_template_id_after_name(symbol);
        if (!symbol)
            return fail(Message::none);
    } else if (is_class_template(symbol) && !is_folded_) {
        if (SymbolRecord* instance = instance_in_context(symbol))
            symbol = instance;
    }
    name_.resolved_symbol = symbol;
    return true;
}

bool NameParser::parse_dependent_component(bool after_template_keyword)
{
    bool is_type = mode_.has(NameMode::is_type) || peek_token() == TokenCode::scope;
    TypeRecord* dependent = make_dependent_type(name_.qualifying_class, last_name_,
                                                is_type ? DependentNameUse::type : DependentNameUse::value);
    if (peek_token() == less && (after_template_keyword || is_type)) {
        next_token();
        name_.resolved_symbol = parse_dependent_template_id(dependent);
    } else {
        name_.resolved_symbol = make_dependent_symbol(dependent);
    }
    return name_.resolved_symbol || fail(Message::none);
}

// Steps to the token after the `::`.
bool NameParser::take_as_qualifier()
{
    SymbolRecord* symbol = name_.resolved_symbol;
    name_.qualifying_class = nullptr;
    name_.qualifying_namespace = nullptr;
    if (symbol && symbol->is_namespace()) {
        name_.via_alias = symbol->target != nullptr;
        symbol->flags.set(SymbolFlag::used);
        name_.qualifying_namespace = (symbol->target ? symbol->target : symbol)->inner_scope;
    } else if (can_qualify(symbol) &&
               (symbol->type->is_class() || symbol->type->is_template_kind() || mode_.has(NameMode::destructor))) {
        if (is_class_template(symbol) && at(identifier) && !instance_in_context(symbol))
            return fail(Message::template_needs_arguments, symbol_text(symbol));
        name_.qualifying_class = instantiate_on_demand(symbol->type);
    } else {
        return fail(Message::qualifier_not_class_or_namespace, identifier_text(last_name_));
    }
    note_browser_reference(symbol);
    is_folded_ = true;
    name_.resolved_symbol = nullptr;
    next_token();
    if (next_token() == completion_point) {
        kibitz.symbol = symbol;
        stop_at_completion_point(KibitzKind::qualified_member);
    }
    return true;
}

// `X::X(`, `X<T>::X<T>(`, or the same with a typedef of X.
bool NameParser::at_constructor_name()
{
    TypeRecord* owner = name_.qualifying_class;
    if (!owner || !owner->is_class() || mode_.has(NameMode::prefer_types))
        return false;
    bool has_arguments = peek_token() == less && has_own_name(owner, current_token.name);
    bool may_be_own_name = has_arguments ? !lookahead_template_id_qualifier()
                                         : peek_token() == left_paren && !find_member(owner, current_token.name);
    if (!may_be_own_name || !read_name_of_type(owner))
        return false;
    last_name_ = constructor_name();
    name_.resolved_symbol = find_member(owner, last_name_);
    return true;
}

void NameParser::parse_last_token()
{
    if (at(tilde))
        return parse_destructor();
    if (at(kw_operator) || (at(star) && name_.qualifying_class) || at_any(kw_new, kw_delete))
        return finish(current_token.code);
    // The token is not part of the name, so it is left to be read next.
    unget_token();
    fail(Message::identifier_expected);
}

void NameParser::parse_destructor()
{
    if (next_token() != identifier) {
        unget_token();
        fail(Message::identifier_expected);
        return;
    }
    if (!name_.qualifying_class) {
        const SymbolRecord* named = as_type_name(lookup_in_scope(name_.qualifying_namespace, current_token.name));
        name_.qualifying_class = named ? named->type : nullptr;
    }
    bool repeats_qualifier = current_token.name == last_name_ && peek_token() != less;
    if (!name_.qualifying_class || !(repeats_qualifier || read_name_of_type(name_.qualifying_class))) {
        fail(Message::destructor_name_mismatch);
        return;
    }
    last_name_ = destructor_name();
    name_.resolved_symbol = find_member(name_.qualifying_class, last_name_);
    finish(identifier);
}

void NameParser::finish(TokenCode kind)
{
    name_.final_kind = kind;
    current_token.qualified = name_;
    current_token.name = last_name_;
    if (is_folded_)
        current_token.code = qualified_name;
}

} // namespace

void parse_qualified_name(NameModes mode)
{
    check_stack_depth();
    if (at(identifier))
        NameParser(mode).parse();
}

SymbolRecord* parse_template_id_after_name(SymbolRecord* name)
{
    // In the head `class X<T *>::Y`, X names a specialization that exists, and only Y is being declared.
    ScopedValue in_head(declaration.flags.reading_class_head,
                        declaration.flags.reading_class_head && !lookahead_template_id_qualifier());
    next_token();
    return parse_template_id(name);
}

bool read_name_of_type(TypeRecord* type)
{
    if (has_own_name(type, current_token.name)) {
        if (peek_token() != less || !type->is_template_related())
            return true;
        // The arguments can only repeat the class's own, so they are read and dropped.
        ScopedValue plain(declaration.flags.reading_declared_name, false);
        next_token();
        return parse_template_args().has_value();
    }
    const SymbolRecord* named =
        type->is_class() ? as_type_name(lookup_member(Report::no, type, {}, current_token.name)) : nullptr;
    if (!named || named->type != type)
        named = as_type_name(lookup_identifier_quiet(current_token.name));
    return named && (same_type(named->type, type) || type->is_template_kind());
}

TypeRecord* parse_base_class_name(NameModes mode)
{
    parse_qualified_name(mode | NameMode::prefer_types | NameMode::is_type);
    SymbolRecord* symbol = as_type_name(folded_symbol());
    bool is_class = symbol && (symbol->type->is_class() || symbol->type->is_template_kind());
    if (is_class && symbol->is_tag())
        check_template_has_arguments(symbol);
    else if (!is_class && current_token.qualified.final_kind != TokenCode::none)
        report_error(Message::type_name_expected);
    // The base is used on the line of its name, which the token after it may not share.
    if (is_class)
        note_browser_reference(symbol);
    next_token();
    return is_class ? symbol->type : nullptr;
}

SymbolRecord* find_injected_class_name(const NameRecord* name)
{
    TypeRecord* named = find_context_class([&](const TypeRecord* type) { return has_own_name(type, name); });
    return named ? named->tag : nullptr;
}

std::string folded_name_text()
{
    const TypeRecord* owner = current_token.qualified.qualifying_class;
    return owner ? qualified_member_name_text(owner, current_token.name) : identifier_text(current_token.name);
}

SymbolRecord* lookup_elaborated_name(NameRecord* name)
{
    if (!cplusplus_mode)
        return lookup_identifier(name, NameSpace::tag);
    SymbolRecord* symbol = lookup_identifier_quiet(name);
    bool is_parameter = symbol && (symbol->kind == SymbolKind::template_parameter ||
                                   (symbol->is_typedef() && symbol->type->is_class() && symbol->scope_id == 0));
    if (!is_parameter && !(symbol && symbol->is_tag())) {
        SymbolRecord* tag = lookup_identifier(name, NameSpace::tag);
        // The typedef that names an unnamed class is all that there is to call it by.
        bool is_its_name = symbol && symbol->is_typedef() && symbol->type->tag == symbol;
        symbol = tag ? tag : is_its_name ? symbol : find_injected_class_name(name);
    }
    if (!is_class_template(symbol) || declares_template())
        return symbol;
    SymbolRecord* instance = instance_in_context(symbol);
    return instance ? instance : symbol;
}

void check_template_has_arguments(SymbolRecord* tag)
{
    if (!is_class_template(tag) || instance_in_context(tag))
        return;
    // A template-id of the template's own parameters is the template, and so is the argument for a template parameter.
    bool had_arguments = at(qualified_name) && syntax_only();
    bool may_be_argument = template_state.reading_arguments && (peek_token() == comma || peek_token() == greater);
    if (!had_arguments && !may_be_argument)
        report_error_symbol(Message::template_needs_arguments, tag);
}

void report_not_in_namespace(std::string_view name, const ScopeRecord* scope)
{
    report_error(Message::not_a_member, name, scope->owner_namespace ? symbol_text(scope->owner_namespace) : "::");
}

} // namespace qz
