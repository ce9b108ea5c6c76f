// Declaration specifiers may come in any order, so they are collected one by one and combined at the end. A conflict
// is reported and the later word wins; only a class or enum specifier that fails leaves the declaration without a type.
#include "compiler/decl/parse/specifiers.h"

#include "compiler/core/lex/token_classes.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/members.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/class_specifier.h"
#include "compiler/decl/parse/enumerations.h"
#include "compiler/decl/parse/modifiers.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/translation_unit.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/unit/templates/declarations.h"
#include "compiler/unit/templates/template_state.h"

namespace qz {

using enum TokenCode;

namespace {

enum class SizeWord : uint8_t { none, is_short, is_long };

constexpr TypeKind unsigned_partner(TypeKind kind)
{
    return static_cast<TypeKind>(static_cast<int>(kind) + 1);
}

// The class through which a member typedef is named, for the access check.
TypeRecord* naming_class_of(const SymbolRecord* member)
{
    if (at(qualified_name) && current_token.qualified.qualifying_class)
        return current_token.qualified.qualifying_class;
    return context_class_derived_from(member->owner);
}

class SpecifierParser {
public:
    SpecifierParser(TypenameRule rule, SpecifierContext context) : rule_(rule), context_(context) {}

    DeclSpecifiers parse()
    {
        while (parse_specifier()) {
        }
        if (!failed_)
            settle_type();
        return result_;
    }

private:
    bool parse_specifier();
    bool apply_keyword(TokenCode keyword);
    void set_storage_class(SymbolKind storage_class);
    void apply_static();
    void apply_inline();
    void apply_typedef();
    void apply_virtual();
    void apply_export();
    void add_qualifier(Qualifier qualifier, const char* text);
    void add_member_word(bool& seen, bool allowed, const char* text);
    void set_basic_kind(TypeKind kind, bool conflicts = false);
    void set_size(SizeWord size);
    bool parse_tagged_type();
    bool parse_template_head();
    bool parse_type_name();
    void use_typedef(SymbolRecord* symbol);
    void settle_type();
    TypeKind combined_kind() const;

    bool in_member() const { return context_ == SpecifierContext::member; }
    bool template_allowed() const
    {
        return in_member() || context_ == SpecifierContext::top_level || context_ == SpecifierContext::block;
    }
    bool has_sign() const { return is_signed_ || is_unsigned_; }
    bool has_integer_word() const { return has_sign() || size_ != SizeWord::none; }
    bool has_type_word() const { return kind_ != TypeKind::undefined || result_.type; }

    TypenameRule rule_;
    SpecifierContext context_;
    DeclSpecifiers result_;
    TypeKind kind_ = TypeKind::undefined; // of a basic type keyword
    SizeWord size_ = SizeWord::none;
    bool is_signed_ = false;
    bool is_unsigned_ = false;
    bool failed_ = false;
};

// False at the first token that is no specifier.
bool SpecifierParser::parse_specifier()
{
    switch (current_token.code) {
    case identifier:
    case qualified_name:
    case TokenCode::scope: return !has_type_word() && !has_integer_word() && parse_type_name();
    case kw_namespace: return in_evaluator() && parse_type_name();
    case kw_struct:
    case kw_union:
    case kw_class:
    case kw_enum: return parse_tagged_type();
    case kw_template: return parse_template_head();
    default: break;
    }
    if (apply_keyword(current_token.code)) {
        next_token();
        return true;
    }
    if (!at_modifier())
        return false;
    parse_modifier_tokens(result_.modifiers, result_, in_member());
    return true;
}

bool SpecifierParser::apply_keyword(TokenCode keyword)
{
    MemberSpecifiers& member = result_.member;
    switch (keyword) {
    case kw_static: apply_static(); break;
    case kw_inline: apply_inline(); break;
    case kw_typedef: apply_typedef(); break;
    case kw_extern: set_storage_class(SymbolKind::external); break;
    case kw_auto: set_storage_class(SymbolKind::automatic); break;
    case kw_register: set_storage_class(SymbolKind::register_keyword); break;
    case kw_mutable: set_storage_class(SymbolKind::mutable_keyword); break;
    case kw_const: add_qualifier(Qualifier::is_const, "const"); break;
    case kw_volatile: add_qualifier(Qualifier::is_volatile, "volatile"); break;
    case kw_void: set_basic_kind(TypeKind::void_type, has_integer_word()); break;
    case kw_char:
    case kw_int8: set_basic_kind(TypeKind::char_type, size_ != SizeWord::none); break;
    case kw_wchar_t: set_basic_kind(TypeKind::wchar_type); break;
    case kw_bool: set_basic_kind(TypeKind::bool_type); break;
    case kw_int:
    case kw_int32: set_basic_kind(TypeKind::int_type); break;
    case kw_int64: set_basic_kind(TypeKind::int64, size_ != SizeWord::none); break;
    case kw_float: set_basic_kind(TypeKind::float_type, size_ != SizeWord::none); break;
    case kw_double: set_basic_kind(TypeKind::double_type, size_ == SizeWord::is_short); break;
    case kw_short:
    case kw_int16: set_size(SizeWord::is_short); break;
    case kw_long: set_size(SizeWord::is_long); break;
    case kw_signed: is_signed_ = true; break;
    case kw_unsigned: is_unsigned_ = true; break;
    case kw_virtual: apply_virtual(); break;
    case kw_friend: add_member_word(member.is_friend, in_member(), "friend"); break;
    case kw_explicit: add_member_word(member.is_explicit, in_member(), "explicit"); break;
    case kw_property:
        add_member_word(member.is_property, in_member() && result_.storage_class == SymbolKind::none, "property");
        break;
    case kw_export: apply_export(); break;
    case kw_typename:
        rule_ = TypenameRule::implied;
        if (peek_token() != identifier)
            report_error(Message::typename_needs_dependent_name);
        break;
    default: return false;
    }
    return true;
}

void SpecifierParser::set_storage_class(SymbolKind storage_class)
{
    if (result_.storage_class == SymbolKind::inline_keyword && storage_class == SymbolKind::file_static) {
        result_.static_inline = true;
    } else if (result_.storage_class == SymbolKind::inline_keyword && storage_class == SymbolKind::external) {
        result_.extern_inline = true;
    } else {
        if (result_.storage_class != SymbolKind::none)
            report_error(Message::too_many_storage_classes);
        result_.storage_class = storage_class;
    }
}

void SpecifierParser::apply_static()
{
    if (!result_.member.is_virtual)
        return set_storage_class(SymbolKind::file_static);
    report_storage_class(std::exchange(result_.member.is_dynamic, false) ? "dynamic" : "virtual");
}

void SpecifierParser::apply_inline()
{
    SymbolKind earlier = std::exchange(result_.storage_class, SymbolKind::inline_keyword);
    if (earlier == SymbolKind::file_static || earlier == SymbolKind::external)
        set_storage_class(earlier);
    else if (earlier != SymbolKind::none)
        report_error(Message::too_many_storage_classes);
}

void SpecifierParser::apply_typedef()
{
    // The headers that -VF is for write `extern "C" typedef`, where the linkage specification counts as `extern`.
    if (result_.storage_class == SymbolKind::external && linkage.current_linkage == Language::c &&
        CONFIG.foreign_library != ForeignLibrary::none)
        result_.storage_class = SymbolKind::none;
    set_storage_class(SymbolKind::typedef_name);
    if (!CONFIG.is_ansi())
        rule_ = TypenameRule::implied;
}

void SpecifierParser::apply_virtual()
{
    bool allowed = in_member() && result_.storage_class != SymbolKind::file_static && !result_.member.is_dynamic;
    add_member_word(result_.member.is_virtual, allowed, "virtual");
}

void SpecifierParser::apply_export()
{
    if (!template_allowed())
        report_storage_class("export");
    else if (symbol_table.current_scope->has_own_list())
        report_error(Message::declaration_syntax);
    else if (peek_token() != kw_template)
        report_error(Message::export_needs_template);
    else
        declaration.flags.export_seen = true;
}

void SpecifierParser::add_qualifier(Qualifier qualifier, const char* text)
{
    // C++ lets a qualifier repeat one that a typedef has brought in.
    bool from_typedef = result_.typedef_symbol && result_.typedef_symbol->qualifiers().has(qualifier);
    if (result_.qualifiers.has(qualifier) && !(cplusplus_mode && from_typedef))
        report_error(Message::already_included, text);
    result_.qualifiers.set(qualifier);
}

void SpecifierParser::add_member_word(bool& seen, bool allowed, const char* text)
{
    if (!allowed)
        report_storage_class(text);
    else if (std::exchange(seen, true))
        report_error(Message::already_included, text);
}

void SpecifierParser::set_basic_kind(TypeKind kind, bool conflicts)
{
    if (conflicts || has_type_word())
        report_error(Message::too_many_types);
    kind_ = kind;
    result_.type = nullptr;
}

void SpecifierParser::set_size(SizeWord size)
{
    if (size_ != SizeWord::none)
        report_error(Message::too_many_types);
    size_ = size;
}

bool SpecifierParser::parse_tagged_type()
{
    if (has_type_word() || has_integer_word())
        report_error(Message::too_many_types);
    result_.type = at(kw_enum) ? parse_enum_specifier(result_) : parse_class_specifier(result_, context_);
    failed_ = !result_.type;
    if (!failed_ && result_.member.is_friend)
        reject_type_definition(result_);
    return !failed_;
}

bool SpecifierParser::parse_template_head()
{
    if (!template_allowed())
        report_error(Message::invalid_template_keyword);
    else if (parse_template_keyword())
        return true;
    next_token();
    return true;
}

bool SpecifierParser::parse_type_name()
{
    SymbolRecord* symbol = as_type_name(resolve_leading_name(rule_));
    if (!symbol)
        return false;
    note_browser_reference(symbol);
    result_.type = symbol->type;
    if (symbol->is_tag()) {
        check_template_has_arguments(symbol);
        if (symbol->is_class_member())
            check_member_access(naming_class_of(symbol), symbol);
    } else if (names_template(symbol) && !template_state.reading_arguments)
        report_error_name(Message::invalid_template_use, symbol->name);
    else
        use_typedef(symbol);
    next_token();
    return true;
}

void SpecifierParser::use_typedef(SymbolRecord* symbol)
{
    Qualifiers repeated = result_.qualifiers & symbol->qualifiers();
    if (repeated && !cplusplus_mode)
        report_error(Message::already_included, repeated.has(Qualifier::is_const) ? "const" : "volatile");
    result_.qualifiers.set(symbol->qualifiers());
    result_.typedef_symbol = symbol;

    if (symbol->has(SymbolFlag::thread_storage)) {
        if (result_.modifiers.thread_storage)
            report_error(Message::conflicting_type_modifiers);
        result_.modifiers.thread_storage = result_.thread_typedef = true;
    }
    if (symbol->is_class_member())
        check_member_access(naming_class_of(symbol), symbol);
    if (symbol->has(SymbolFlag::obsolete)) {
        symbol->flags.clear(SymbolFlag::obsolete);
        report_warning_symbol(Message::obsolete, symbol);
    }
}

void SpecifierParser::settle_type()
{
    bool takes_no_integer_word = kind_ == TypeKind::wchar_type || kind_ == TypeKind::bool_type;
    if ((is_signed_ && is_unsigned_) || (takes_no_integer_word && has_integer_word()) ||
        (is_floating_kind(kind_) && has_sign()))
        report_error(Message::too_many_types);
    if (result_.type)
        return;
    result_.implicit_int = !has_type_word() && !has_integer_word() && result_.qualifiers.empty();
    result_.type = basic_type(combined_kind());
}

TypeKind SpecifierParser::combined_kind() const
{
    switch (kind_) {
    case TypeKind::undefined:
    case TypeKind::int_type: {
        TypeKind kind = size_ == SizeWord::is_short  ? TypeKind::short_type
                        : size_ == SizeWord::is_long ? TypeKind::long_type
                                                     : TypeKind::int_type;
        return is_unsigned_ ? unsigned_partner(kind) : kind;
    }
    case TypeKind::char_type:
        return is_unsigned_ ? TypeKind::unsigned_char : is_signed_ ? TypeKind::signed_char : TypeKind::char_type;
    case TypeKind::int64: return is_unsigned_ ? TypeKind::unsigned_int64 : kind_;
    case TypeKind::double_type: return size_ == SizeWord::is_long ? TypeKind::long_double : kind_;
    default: return kind_;
    }
}

ScopeRecord* scope_for_tag(TagUse use, const NameRecord* name)
{
    ScopeRecord* target = skip_template_scopes(symbol_table.current_scope);
    while (use == TagUse::as_friend && (target->is_class() || target->is_template_parameters()))
        target = target->parent;
    if (cplusplus_mode)
        return use == TagUse::reference || target->is_prototype() ? symbol_table.file_scope : target;
    if (!target->is_prototype())
        return target;
    if (!CONFIG.is_ansi())
        return symbol_table.file_scope;
    if (name != predefined_names.unnamed)
        report_warning_name(Message::declare_before_prototype, name);
    return target;
}

} // namespace

TypenameRule configured_typename_rule()
{
    return CONFIG.is_ansi() ? TypenameRule::required : TypenameRule::implied;
}

DeclSpecifiers parse_decl_specifiers(TypenameRule rule, SpecifierContext context)
{
    check_stack_depth();
    return SpecifierParser(rule, context).parse();
}

SymbolRecord* resolve_leading_name(TypenameRule rule)
{
    if (at(identifier) && !cplusplus_mode)
        return lookup_identifier(current_token.name);
    if (at(TokenCode::scope) && peek_token() == completion_point)
        stop_at_completion_point(KibitzKind::qualified_member);
    if (at(identifier) || at_compound_name())
        fold_name(rule == TypenameRule::implied ? NameMode::is_type : NameModes{});
    // The evaluator's lookup marks a name that it has resolved by itself as a `namespace` token.
    if (at(kw_namespace) && in_evaluator())
        return current_token.qualified.resolved_symbol;
    return at_any(identifier, qualified_name) ? folded_symbol() : nullptr;
}

bool starts_declaration(TypenameRule rule)
{
    if (is_declaration_keyword(current_token.code))
        return true;
    if (at(identifier) && cplusplus_mode && !in_evaluator() && !at_compound_name()) {
        SymbolRecord* symbol = lookup_identifier_quiet(current_token.name);
        return symbol ? as_type_name(symbol) != nullptr : find_injected_class_name(current_token.name) != nullptr;
    }
    return as_type_name(resolve_leading_name(rule)) != nullptr;
}

SymbolRecord* as_type_name(SymbolRecord* symbol)
{
    if (!symbol)
        return nullptr;
    bool is_type_parameter = symbol->kind == SymbolKind::template_parameter && symbol->parameter &&
                             (symbol->parameter->is_type_parameter() || symbol->parameter->is_template_parameter());
    if (!symbol->is_typedef() && !symbol->is_tag() && !is_type_parameter)
        return nullptr;
    if (in_class_body() && at(identifier))
        note_name_used_in_class(symbol);
    return symbol;
}

SymbolRecord* declare_tag_name(TagUse use, TypeRecord* type, NameRecord* name)
{
    constexpr SymbolFlags flags = SymbolFlag::assigned | SymbolFlag::used;
    ScopeRecord* target = scope_for_tag(use, name);
    SymbolRecord* tag;
    if (target->is_class()) {
        tag = declare_named_member(SymbolKind::tag, flags, type, name);
    } else if (name == predefined_names.unnamed) {
        tag = new_symbol(name, nullptr, SymbolKind::tag, type, flags | SymbolFlag::compiler_made);
        tag->namespace_scope = symbol_table.current_namespace_scope;
    } else {
        tag = declare_symbol(name, target, SymbolKind::tag, type, flags, 0, NameSpace::tag);
    }
    // After a conflict the symbol may be somebody else's.
    type->tag = tag->type == type ? tag : new_symbol(name, nullptr, SymbolKind::tag, type, flags);
    return type->tag;
}

void reject_storage_class(const DeclSpecifiers& specifiers)
{
    if (specifiers.storage_class != SymbolKind::none)
        report_storage_class(specifiers.storage_class);
}

void reject_type_definition(const DeclSpecifiers& specifiers)
{
    if (specifiers.defined_type)
        report_error(Message::type_may_not_be_defined_here, type_text(specifiers.defined_type));
}

} // namespace qz
