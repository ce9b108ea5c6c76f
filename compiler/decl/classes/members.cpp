// Makes the members of the class being defined. Each goes on the member list, in the order of declaration, and into
// the member table under its name; a further overload goes on the chain of the first.
#include "compiler/decl/classes/members.h"

#include "compiler/core/options/option_contexts.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/class_layout.h"
#include "compiler/decl/classes/properties.h"
#include "compiler/decl/classes/signatures.h"
#include "compiler/decl/init/static_initializer.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/token_skipping.h"
#include "compiler/decl/symbols/member_table.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/stmt/emit.h"

#include <algorithm>

namespace qz {

using enum TokenCode;

namespace {

// What the class body has already used the name for, or brought in from a base, must keep its meaning.
void check_name_is_free(const SymbolRecord* member)
{
    for (const SymbolRecord* used : class_context().used_names) {
        if (used->name == member->name)
            report_multiple_declaration(used);
    }
    for (AccessEntry* entry = class_context().info().using_members; entry; entry = entry->next) {
        SymbolRecord* inherited = entry->member;
        if (!inherited || inherited->name != member->name)
            continue;
        bool overloads = member->is_function() && (inherited->is_function() || inherited->type->is_template_kind());
        if (!overloads)
            report_multiple_declaration(std::exchange(entry->member, nullptr));
    }
}

// A tag may share its name with an object or function, and with a typedef of its own type.
SymbolRecord* find_conflicting_member(const SymbolRecord* member)
{
    for (SymbolRecord* other = member_table_bucket(member->owner, member->name); other; other = other->chain) {
        if (other->name != member->name)
            continue;
        bool names_other_type = (other->is_typedef() || member->is_typedef()) && !same_type(other->type, member->type);
        if (other->name_space == member->name_space || names_other_type)
            return other;
    }
    return nullptr;
}

// The earlier member function with the same signature, or null. Reports overloads that no call could tell apart.
SymbolRecord* find_same_overload(SymbolRecord* function, SymbolRecord* overloads)
{
    bool is_implicit = function->has(MemberFlag::compiler_generated);
    const ParameterNode* parameters = is_implicit ? nullptr : declared_template_parameters();
    for (SymbolRecord* other = overloads; other; other = other->next_overload) {
        SignatureMatch match = signature_matches(function->qualifiers(), function->type, other, parameters);
        if (match == SignatureMatch::same)
            return other;
        if (match == SignatureMatch::indistinguishable)
            report_error(Message::indistinguishable_overloads, symbol_text(function), symbol_text(other));
    }
    bool is_delete = function->name == keyword_name(kw_delete) || function->name == predefined_names.array_delete;
    return is_delete ? overloads : nullptr;
}

void append_to_member_list(SymbolRecord* member)
{
    ClassContext& context = class_context();
    (context.last_member ? context.last_member->next_member : context.info().members) = member;
    context.last_member = member;
}

bool needs_size(const TypeRecord* type)
{
    if (syntax_only() && type->is_dependent())
        return false;
    // The last member may be an array that runs on past the end of the object.
    return !type->is_array() || type->count != 0 || (CONFIG.is_ansi() && !type->flags.has(TypeFlag::open_array));
}

void check_union_member(const SymbolRecord* member)
{
    const TypeRecord* type = member->type;
    const char* special = type->has_constructors()                      ? "constructor"
                          : type->has_destructor()                      ? "destructor"
                          : type->has_trait(ClassTrait::has_assignment) ? "operator="
                                                                        : nullptr;
    if (special)
        report_error(Message::union_member_not_trivial, symbol_text(member), special);
}

MemberFlags data_member_flags(const DeclSpecifiers& specifiers, const Declarator& declarator)
{
    MemberFlags flags;
    flags.set(MemberFlag::property, specifiers.member.is_property);
    flags.set(MemberFlag::is_mutable, specifiers.storage_class == SymbolKind::mutable_keyword);
    if (flags.has(MemberFlag::is_mutable) && declarator.qualifiers.has(Qualifier::is_const))
        report_error(Message::conflicting_type_modifiers);
    if (specifiers.storage_class == SymbolKind::inline_keyword)
        report_storage_class(specifiers.storage_class);
    if (specifiers.implicit_int && specifiers.modifiers.empty() && !specifiers.member.is_property)
        report_error(Message::type_name_expected);
    return flags;
}

SymbolRecord* declare_field(const DeclSpecifiers& specifiers, const Declarator& declarator, TypeRecord* type)
{
    class_context().info().traits.set(ClassTrait::not_empty);
    SymbolRecord* member = declare_member({.name = checked_member_name(declarator.name),
                                           .type = type,
                                           .flags = qualifier_flags(declarator.qualifiers),
                                           .member_flags = data_member_flags(specifiers, declarator)});
    record_position(member, declarator.position);
    return member;
}

// From the `=`.
void parse_initializer_in_class(SymbolRecord* member)
{
    next_token();
    int errors_before = diagnostics.error_count;
    if (syntax_only()) {
        member->recorded_tokens = record_dependent_expression(semicolon);
    } else if (may_be_named_constant(member)) {
        member->segment = static_cast<int16_t>(current_segments.data);
        parse_static_initializer(DataPlace::segment, member);
    } else {
        resync_tokens(Message::cannot_initialize_member_here);
    }
    if (diagnostics.error_count != errors_before)
        return;
    member->member_flags.set(MemberFlag::initialized_in_class);
    member->storage()->member_flags.set(MemberFlag::initialized_in_class);
}

} // namespace

SymbolRecord* make_member(const MemberDescription& description)
{
    const ClassContext& context = class_context();
    SymbolRecord* member = allocate_symbol();
    member->name = description.name;
    member->type = description.type;
    member->kind = description.kind;
    member->name_space = member->is_tag() ? NameSpace::tag : NameSpace::ordinary;
    member->special_kind = description.special_kind;
    member->owner = context.class_type;
    member->scope_id = context.info().scope->id;
    member->access = context.current_access;

    member->flags = description.flags | SymbolFlag::class_member;
    member->flags.set(SymbolFlag::member_function_type, member->is_function());
    member->member_flags = description.member_flags;
    member->member_flags.set(MemberFlag::published, context.section == ClassSection::published);
    member->member_flags.set(MemberFlag::automated, context.section == ClassSection::automated);
    if (syntax_only()) {
        member->flags.set(SymbolFlag::declared_in_template);
        member->flags.set(SymbolFlag::template_member, context.class_type->is_dependent());
        member->option_context = current_option_context();
    }
    record_position(member, current_declaration_position());
    return member;
}

SymbolRecord* declare_member(const MemberDescription& description)
{
    SymbolRecord* member = make_member(description);
    if (member->kind == SymbolKind::member && member->type->is_pascal_class())
        report_error(Message::ocl_needs_new);
    if (member->access != Access::public_access)
        class_context().info().traits.set(ClassTrait::not_aggregate);

    SymbolRecord* earlier = nullptr;
    if (member->name != predefined_names.unnamed) {
        check_name_is_free(member);
        earlier = find_conflicting_member(member);
    }
    if (earlier && earlier->is_member_function() && member->is_member_function())
        earlier = find_same_overload(member, earlier);
    if (!earlier)
        enter_member(member);
    else if (member->has(MemberFlag::compiler_generated))
        return nullptr;
    else
        report_multiple_declaration(earlier);
    return member;
}

NameRecord* checked_member_name(NameRecord* name)
{
    if (name != class_context().class_name || name == predefined_names.unnamed)
        return name;
    report_error_name(Message::member_named_like_class, name);
    return predefined_names.unnamed;
}

SymbolRecord* declare_named_member(SymbolKind kind, SymbolFlags flags, TypeRecord* type, NameRecord* name)
{
    class_context().info().traits.set(ClassTrait::not_empty);
    return declare_member({checked_member_name(name), type, kind, flags, MemberFlag::is_static});
}

void enter_member(SymbolRecord* member)
{
    append_to_member_list(member);
    if (member->name != predefined_names.unnamed)
        enter_member_name(class_being_defined(), member);
}

void enter_member_name(TypeRecord* class_type, SymbolRecord* member)
{
    SymbolRecord* last =
        member->is_function() ? member_table_find(class_type, member->name, NameSpace::ordinary) : nullptr;
    if (!last || !last->is_function())
        return member_table_insert(class_type, member);
    while (last->next_overload)
        last = last->next_overload;
    last->next_overload = member;
    member->member_flags.set(MemberFlag::later_overload);
}

SymbolFlags member_symbol_flags(const Declarator& declarator)
{
    const TypeRecord* owner = class_being_defined();
    Attributes attributes = declarator.modifiers.attributes;
    if (owner->has_trait(ClassTrait::exported) || attributes.has(Attribute::exported))
        return SymbolFlag::exported;
    if (owner->has_model(ClassModel::imported) || attributes.has(Attribute::imported))
        return SymbolFlag::imported;
    return {};
}

bool in_local_class()
{
    const ScopeRecord* around = class_context().info().scope;
    while (around && (around->is_class() || around->is_template_parameters()))
        around = around->parent;
    return around && around->is_block();
}

void declare_static_data_member(const Declarator& declarator)
{
    if (class_being_defined()->is_union())
        report_storage_class("static");
    if (in_local_class())
        report_error(Message::not_allowed_in_local_class, "static data member");
    class_context().info().traits.set(ClassTrait::not_empty);

    SymbolFlags flags = member_symbol_flags(declarator) | qualifier_flags(declarator.qualifiers);
    flags.set(SymbolFlag::virtual_segment, CONFIG.virtual_tables == VirtualTables::virdef);
    flags.set(SymbolFlag::thread_storage, declarator.modifiers.thread_storage);
    SymbolRecord* member = declare_member(
        {checked_member_name(declarator.name), declarator.type, SymbolKind::member, flags, MemberFlag::is_static});
    member->segment = static_cast<int16_t>(current_segments.bss);
    record_position(member, declarator.position);
    if (!syntax_only() && generates_code())
        append_global_symbol(member);
    if (at(assign))
        parse_initializer_in_class(member);
}

void declare_nonstatic_data_member(const DeclSpecifiers& specifiers, const Declarator& declarator)
{
    TypeRecord* type = declarator.type;
    if (!specifiers.member.is_property && needs_size(type) && type_size(type) == 0) {
        if (strip_arrays(type) != class_being_defined())
            report_error_name(Message::size_of_name_unknown, declarator.name);
        type = int_type();
    }
    SymbolRecord* member = declare_field(specifiers, declarator, type);
    if (member->is_property())
        make_property(member, specifiers, declarator);
    declare_data_member(member);
    if (class_being_defined()->is_union())
        check_union_member(member);
}

void declare_bit_field(const DeclSpecifiers& specifiers, Declarator& declarator)
{
    if (syntax_only()) {
        SavedTokens* width = record_dependent_expression(semicolon);
        if (!declarator.name) // an instance needs to know of it all the same
            declarator.name = predefined_names.unnamed;
        declare_field(specifiers, declarator, declarator.type)->recorded_tokens = width;
        return;
    }
    std::optional<uint32_t> width = parse_bit_field_width(declarator.type, declarator.name);
    if (width && declarator.name)
        declare_data_member(declare_field(specifiers, declarator, declarator.type), width);
    else if (width)
        declare_unnamed_bit_field(declarator.type, *width);
}

std::optional<uint32_t> parse_bit_field_width(TypeRecord*& type, NameRecord* name)
{
    ConstantValue width = parse_constant_expression(ConstantUse::bit_width);
    if (!width.valid)
        return std::nullopt;
    if (width.value < (name ? 1 : 0)) {
        report_error(Message::empty_bit_field);
        width.value = 1;
    }
    if (!type->is_integral() || type->is_error()) {
        if (!type->is_dependent() && !type->is_error())
            report_error(Message::bit_field_must_be_integral);
        type = int_type();
    }
    return static_cast<uint32_t>(std::min<int64_t>(width.value, INT32_MAX));
}

} // namespace qz
