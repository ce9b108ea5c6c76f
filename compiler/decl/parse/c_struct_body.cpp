// The body of a structure or union in C. Its members have no scope of their own, so a type that is declared among them
// belongs to the scope around the structure.
#include "compiler/decl/parse/c_struct_body.h"

#include "compiler/core/options/options.h"
#include "compiler/decl/classes/members.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/class_specifier.h"
#include "compiler/decl/parse/declarators.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"

namespace qz {

using enum TokenCode;

namespace {

// The width to use; nothing if the expression is no constant.
std::optional<uint32_t> parse_c_bit_field_width(Declarator& field)
{
    std::optional<uint32_t> width = parse_bit_field_width(field.type, field.name);
    if (!width)
        return width;
    bool is_int = field.type == int_type() || field.type == unsigned_type();
    if (field.name && !is_int && CONFIG.is_ansi()) {
        report_error(Message::bit_field_must_be_int);
        field.type = int_type();
    } else if (field.name && !is_int) {
        report_warning(Message::bit_field_should_be_int);
    }
    uint32_t type_bits = 8 * type_size(field.type);
    if (*width <= type_bits)
        return width;
    report_error(Message::bit_field_too_large);
    return type_bits;
}

class StructBody {
public:
    explicit StructBody(TypeRecord* type) : members_{type, next_scope_id()} { layout_.is_union = type->is_union(); }

    void parse_member_declaration();
    void complete();

private:
    bool parse_member(const DeclSpecifiers& specifiers);
    void add_ordinary_member(const Declarator& member);
    void add_anonymous_members(TypeRecord* inner);
    void add(const Declarator& member, MemberPlace place);

    StructMembers members_;
    RecordLayout layout_;
};

void StructBody::parse_member_declaration()
{
    DeclSpecifiers specifiers = parse_decl_specifiers();
    if (!specifiers.type) {
        next_token();
        return;
    }
    reject_storage_class(specifiers);
    if (specifiers.implicit_int && CONFIG.is_ansi())
        report_error(Message::type_name_expected);

    if (at(semicolon) && specifiers.type->is_class() && may_be_anonymous_member(specifiers.type)) {
        add_anonymous_members(specifiers.type);
    } else {
        while (parse_member(specifiers) && require_list_continues(Message::declaration_missing_semicolon)) {
        }
    }
    accept(semicolon);
    drop_repeated_brace();
}

bool StructBody::parse_member(const DeclSpecifiers& specifiers)
{
    Declarator member =
        at(colon) ? Declarator{.type = specifiers.type} : parse_declarator(specifiers, DeclaratorContext::plain);
    if (!member.type)
        return false;
    if (!accept(colon))
        add_ordinary_member(member);
    else if (std::optional<uint32_t> width = parse_c_bit_field_width(member))
        add(member, layout_.place_bit_field(member.type, *width));
    return true;
}

void StructBody::add_ordinary_member(const Declarator& member)
{
    if (member.type->is_function())
        return report_error(Message::function_in_struct);
    if (member.type->is_void() || (member.type->is_array() && member.type->count == 0 && CONFIG.is_ansi()))
        return report_error_name(Message::size_of_name_unknown, member.name);
    uint32_t size = type_size(member.type);
    // A structure that contained itself would send every walk over its members round in circles.
    if (!is_incomplete_class(strip_arrays(member.type)))
        add(member, layout_.place_member(member.type, size));
}

void StructBody::add_anonymous_members(TypeRecord* inner)
{
    uint32_t base_offset = layout_.place_member(inner, type_size(inner)).offset;
    for (const SymbolRecord* member = inner->members(); member; member = member->next_member) {
        declare_struct_member(members_, member->name, member->type, qualifier_flags(member->qualifiers()),
                              base_offset + member->value, member->bit_offset, member->bit_width);
    }
}

void StructBody::add(const Declarator& member, MemberPlace place)
{
    if (member.name)
        declare_struct_member(members_, member.name, member.type, qualifier_flags(member.qualifiers), place.offset,
                              place.bit_offset, place.bit_width);
}

void StructBody::complete()
{
    TypeRecord* type = members_.type;
    layout_.close_bit_field_run();
    if (layout_.data_size == 0) {
        report_error(Message::size_of_type_unknown, type_text(type));
        layout_.grow(1);
    }
    layout_.round_size_to_alignment();
    type->size = type->class_info->size_without_virtual_bases = layout_.data_size;
    type->class_info->members = members_.first;
    type->class_info->alignment = static_cast<uint8_t>(layout_.max_alignment);
    type->tag->value = static_cast<int32_t>(members_.scope_id);
}

} // namespace

void parse_c_struct_body(TypeRecord* type)
{
    type->class_info->traits.set(ClassTrait::body_seen);
    StructBody body(type);
    next_token();
    while (!at_any(right_brace, end_of_input))
        body.parse_member_declaration();
    body.complete();
    accept(right_brace);
}

} // namespace qz
