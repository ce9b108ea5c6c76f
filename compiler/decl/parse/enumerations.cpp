// Enumerations. Unless -b makes them all `int`, each is stored in the smallest integer type that holds its values.
#include "compiler/decl/parse/enumerations.h"

#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/members.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/parse/token_skipping.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/parse/parser.h"

#include <algorithm>

namespace qz {

using enum TokenCode;

namespace {

constexpr SymbolFlags enumerator_flags = SymbolFlag::assigned | SymbolFlag::used;

class EnumeratorList {
public:
    explicit EnumeratorList(TypeRecord* type) : type_(type) {}

    // From the `{` to the token after the `}`.
    bool parse();

private:
    void parse_enumerator();
    void widen_to_value(const NameRecord* name);
    SymbolRecord* declare_enumerator(NameRecord* name);
    TypeKind underlying_kind() const;

    TypeRecord* type_;
    SymbolRecord* last_ = nullptr;
    int64_t value_ = -1;
    int64_t lowest_ = 0;
    int64_t highest_ = 0;
};

bool EnumeratorList::parse()
{
    next_token();
    if (at(right_brace) && !cplusplus_mode)
        report_error(Message::identifier_expected);
    while (at(identifier)) {
        parse_enumerator();
        if (!accept(comma))
            break;
        if (at(right_brace) && CONFIG.is_ansi())
            report_error(Message::identifier_expected);
    }
    if (!CONFIG.int_sized_enums)
        type_->base = basic_type(underlying_kind());
    return expect(right_brace, Message::enum_syntax);
}

void EnumeratorList::parse_enumerator()
{
    NameRecord* name = current_token.name;
    DeclarationPosition position = current_declaration_position();
    next_token();
    bool is_explicit = accept(assign);
    SavedTokens* tokens = nullptr;
    if (!is_explicit) {
        value_ = value_ == UINT32_MAX ? 0 : value_ + 1;
    } else if (syntax_only() && !at_lone_integer_literal(right_brace)) {
        tokens = record_dependent_expression(right_brace);
        type_->flags.set(TypeFlag::dependent);
    } else {
        value_ = parse_constant_expression(ConstantUse::enumerator).value;
    }
    if (!tokens)
        widen_to_value(name);

    SymbolRecord* constant = declare_enumerator(name);
    if (constant->kind != SymbolKind::enumerator || constant->type != type_ || constant == last_ ||
        constant->next_enumerator)
        return;
    (last_ ? last_->next_enumerator : type_->enumerators) = constant;
    last_ = constant;
    constant->value = static_cast<int32_t>(value_);
    constant->recorded_tokens = tokens;
    constant->flags.set(SymbolFlag::explicit_value, is_explicit);
    record_position(constant, position);
}

void EnumeratorList::widen_to_value(const NameRecord* name)
{
    if (value_ > INT32_MAX && highest_ <= INT32_MAX && CONFIG.is_ansi() && !cplusplus_mode)
        report_error_name(Message::enumerator_out_of_range, name);
    lowest_ = std::min(lowest_, value_);
    highest_ = std::max(highest_, value_);
}

SymbolRecord* EnumeratorList::declare_enumerator(NameRecord* name)
{
    ScopeRecord* target = skip_template_scopes(symbol_table.current_scope);
    if (target->is_class())
        return declare_named_member(SymbolKind::enumerator, enumerator_flags, type_, name);
    return declare_symbol(name, target, SymbolKind::enumerator, type_, enumerator_flags);
}

TypeKind EnumeratorList::underlying_kind() const
{
    if (lowest_ >= 0 || highest_ > INT32_MAX)
        return smallest_integer_kind(highest_);
    // A signed type holds the highest value if it holds that value's complement.
    return smallest_integer_kind(std::min(lowest_, ~highest_));
}

TypeRecord* declare_enumeration(TagUse use, NameRecord* name, const DeclarationPosition& position)
{
    TypeRecord* type = make_enum_type();
    // Each instance of a class template has an enumeration of its own.
    if (syntax_only() && in_class_body() && name)
        type->flags.set(TypeFlag::dependent);
    if (syntax_only() && in_class_body() && !name)
        name = make_temp_name();
    if (name)
        record_position(declare_tag_name(use, type, name), position);
    return type;
}

SymbolRecord* find_tag_in_current_scope(NameRecord* name)
{
    return lookup_in_scope_no_file_using(skip_template_scopes(symbol_table.current_scope), name, NameSpace::tag);
}

TypeRecord* parse_enum_definition(NameRecord* name, const DeclarationPosition& position)
{
    SymbolRecord* tag = name ? find_tag_in_current_scope(name) : nullptr;
    if (tag && (!tag->type->is_enum() || tag->type->enumerators))
        report_multiple_declaration(tag);
    if (tag && !tag->type->is_enum()) {
        resync_tokens();
        return nullptr;
    }
    TypeRecord* type = tag ? tag->type : declare_enumeration(TagUse::declaration, name, position);
    type->flags.set(TypeFlag::declared_in_prototype, symbol_table.current_scope->is_prototype());
    return EnumeratorList(type).parse() ? type : nullptr;
}

TypeRecord* refer_to_enumeration(NameRecord* name, const DeclarationPosition& position)
{
    if (SymbolRecord* tag = at(semicolon) ? find_tag_in_current_scope(name) : lookup_identifier(name, NameSpace::tag)) {
        note_browser_reference(tag, position);
        return tag->type;
    }
    // The size of an enumeration is known without its constants only while all have the same.
    if (!CONFIG.int_sized_enums || CONFIG.is_ansi())
        report_error_name(Message::enumeration_not_defined, name);
    return declare_enumeration(TagUse::reference, name, position);
}

TypeRecord* parse_qualified_enum_name()
{
    fold_name(NameMode::prefer_types | NameMode::is_type);
    SymbolRecord* symbol = folded_symbol();
    if (symbol && peek_token() != left_brace) {
        if (!symbol->type->is_enum() && !symbol->type->is_template_kind())
            report_redeclaration_mismatch(symbol);
        if (symbol->is_class_member())
            check_member_access(naming_class_of(symbol, current_token.qualified.qualifying_class), symbol);
        next_token();
        return symbol->type;
    }
    const QualifiedName& name = current_token.qualified;
    if (symbol)
        report_multiple_declaration(symbol);
    else if (name.final_kind != TokenCode::none)
        report_error(Message::undefined_symbol, folded_name_text());
    resync_tokens();
    return nullptr;
}

} // namespace

TypeKind smallest_integer_kind(int64_t value)
{
    if (value >= INT8_MIN && value <= INT8_MAX)
        return TypeKind::signed_char;
    if (value >= 0 && value <= UINT8_MAX)
        return TypeKind::unsigned_char;
    if (value >= INT16_MIN && value <= INT16_MAX)
        return TypeKind::short_type;
    if (value >= 0 && value <= UINT16_MAX)
        return TypeKind::unsigned_short;
    return value <= INT32_MAX ? TypeKind::int_type : TypeKind::unsigned_int;
}

TypeRecord* parse_enum_specifier(DeclSpecifiers& specifiers)
{
    next_token();
    if (at_compound_name())
        return parse_qualified_enum_name();
    DeclarationPosition position = current_declaration_position();
    NameRecord* name = at(identifier) ? current_token.name : nullptr;
    accept(identifier);
    if (at(left_brace))
        return specifiers.defined_type = parse_enum_definition(name, position);
    if (name)
        return refer_to_enumeration(name, position);
    resync_tokens(Message::enum_syntax);
    return nullptr;
}

} // namespace qz
