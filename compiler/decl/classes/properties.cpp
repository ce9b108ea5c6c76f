// `__property T X = { read = FX, write = SetX };` declares a member whose reads and writes go through other members.
// Without a type it declares an inherited property again, usually to publish it.
#include "compiler/decl/classes/properties.h"

#include "compiler/core/lex/saved_tokens.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/token_skipping.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/parse/parser.h"

namespace qz {

using enum TokenCode;

namespace {

SymbolRecord* find_inherited_property(const SymbolRecord* member)
{
    SymbolRecord* found = nullptr;
    for (const ClassBaseNode* node = member->owner->bases(); node; node = node->next) {
        SymbolRecord* other = node->base->is_class() ? lookup_member(node->base, member->name) : nullptr;
        if (other && found && other != found)
            report_error_name(Message::ambiguous_member_name, member->name);
        found = found ? found : other;
    }
    return found && found->property ? found : nullptr;
}

void record_property_specifiers(SymbolRecord* member)
{
    begin_token_recording();
    bool is_closed = skip_balanced_tokens();
    member->recorded_tokens = end_token_recording();
    class_context().has_properties = true;
    if (!is_closed)
        report_error(Message::compound_missing_brace);
}

SymbolRecord* parse_accessor_member(TypeRecord* owner)
{
    if (!at(identifier)) {
        report_error(Message::identifier_expected);
        return nullptr;
    }
    SymbolRecord* member = lookup_member(owner, current_token.name);
    if (!member || member->kind != SymbolKind::member) {
        report_error(Message::not_a_member, identifier_text(current_token.name), class_name_text(owner));
        return nullptr;
    }
    next_token();
    return member;
}

// Narrows `part`, a copy of a data member, to the element or member that the current `[` or `.` selects.
bool select_part(SymbolRecord& part)
{
    if (at(left_bracket) ? !part.type->is_array() : !part.type->is_class()) {
        report_error(at(left_bracket) ? Message::invalid_indirection : Message::structure_required);
        return false;
    }
    if (accept(dot)) {
        const SymbolRecord* member = parse_accessor_member(part.type);
        if (member) {
            part.value += complete_object_base_offset(member->owner, part.type) + member->value;
            part.type = member->type;
        }
        return member != nullptr;
    }
    next_token();
    part.type = part.type->element();
    part.value +=
        static_cast<int32_t>(parse_constant_expression(ConstantUse::array_bound).value * type_size(part.type));
    if (!at(right_bracket))
        report_error(Message::missing_bracket, "Subscripting");
    return accept(right_bracket);
}

// A member, or a part of one such as `FPoint.x` or `FValues[2]`. Null after an error.
SymbolRecord* parse_accessor_path()
{
    SymbolRecord* member = parse_accessor_member(class_being_defined());
    if (!member || !at_any(left_bracket, dot))
        return member;
    SymbolRecord* part = copy_symbol(member);
    while (at_any(left_bracket, dot)) {
        if (!select_part(*part))
            return nullptr;
    }
    return part;
}

// Each step answers false when the rest of the list has to be abandoned.
class SpecifierList {
public:
    explicit SpecifierList(SymbolRecord* member) : member_(member), property_(*member->property) {}

    bool parse();
    void check_accessors();

private:
    bool parse_specifier();
    bool parse_value_of(std::string_view name);
    bool parse_stored();
    void check_streaming_specifier(std::string_view name) const;
    void check_accessor(SymbolRecord*& accessor, const char* role, TypeRecord* value_type) const;
    bool choose_overload(SymbolRecord*& accessor, TypeRecord* value_type) const;

    bool is_automated() const { return member_->has(MemberFlag::automated); }

    SymbolRecord* member_;
    PropertyRecord& property_;
};

bool parse_constant(int32_t& value)
{
    ConstantValue constant = parse_constant_expression(ConstantUse::enumerator);
    value = static_cast<int32_t>(constant.value);
    return constant.valid;
}

bool SpecifierList::parse()
{
    do {
        next_token();
        if (!parse_specifier())
            return false;
    } while (at(comma));
    if (!at(right_brace))
        report_error(Message::declaration_syntax);
    return at(right_brace);
}

bool SpecifierList::parse_specifier()
{
    if (!at_any(identifier, kw_default)) {
        report_error(Message::closing_brace_expected);
        return false;
    }
    std::string_view name = at(kw_default) ? "default" : current_token.name->view();
    next_token();
    if (name == "nodefault") {
        check_streaming_specifier(name);
        property_.has_default = false;
        return true;
    }
    if (accept(assign))
        return parse_value_of(name);
    report_error(Message::equals_expected);
    return false;
}

bool SpecifierList::parse_value_of(std::string_view name)
{
    if (name == "read")
        return (property_.read = parse_accessor_path()) != nullptr;
    if (name == "write")
        return (property_.write = parse_accessor_path()) != nullptr;
    if (name == "stored")
        return parse_stored();
    if (name == "default") {
        check_streaming_specifier(name);
        property_.has_default = true;
        return parse_constant(property_.default_value);
    }
    if (name == "index") {
        if (is_automated())
            report_error(Message::automated_property_clause);
        return parse_constant(property_.index);
    }
    if (name == "dispid") {
        if (!is_automated())
            report_error(Message::dispid_outside_automated);
        return parse_constant(property_.dispid);
    }
    report_error(Message::declaration_syntax);
    return false;
}

bool SpecifierList::parse_stored()
{
    check_streaming_specifier("stored");
    if (!at_any(kw_true, kw_false))
        return (property_.stored = parse_accessor_path()) != nullptr;
    property_.stored = nullptr;
    property_.stored_constant = at(kw_true);
    next_token();
    return true;
}

// These say how the library saves a published value.
void SpecifierList::check_streaming_specifier(std::string_view name) const
{
    if (is_automated())
        report_error(Message::automated_property_clause);
    else if (!member_->owner->is_pascal_class())
        report_error(Message::requires_ocl_class, name);
    else if (property_.index_parameters)
        report_error(Message::stored_on_array_property);
}

void SpecifierList::check_accessors()
{
    check_accessor(property_.read, "read", nullptr);
    check_accessor(property_.write, "write", member_->type);
    SymbolRecord*& stored = property_.stored;
    if (!stored)
        return;
    if (!stored->is_function() && !stored->type->is_bool() && !stored->type->is_closure())
        report_error(Message::type_not_allowed);
    else if (stored->is_function() && !(choose_overload(stored, nullptr) && stored->type->return_type()->is_bool()))
        report_error(Message::accessor_parameter_mismatch, "stored", identifier_text(member_->name));
}

void SpecifierList::check_accessor(SymbolRecord*& accessor, const char* role, TypeRecord* value_type) const
{
    if (!accessor)
        return;
    if (!accessor->is_function() && property_.index_parameters)
        report_error(Message::accessor_must_be_member, role, identifier_text(member_->name));
    else if (accessor->is_function() ? !choose_overload(accessor, value_type)
                                     : !same_type(accessor->type, member_->type))
        report_error(Message::accessor_parameter_mismatch, role, identifier_text(member_->name));
}

bool SpecifierList::choose_overload(SymbolRecord*& accessor, TypeRecord* value_type) const
{
    for (SymbolRecord* each = accessor; each; each = each->next_overload) {
        if (accessor_signature_matches(value_type, property_, each->type->parameters)) {
            accessor = each;
            return true;
        }
    }
    return false;
}

void parse_property_specifiers(SymbolRecord* member)
{
    member->flags.set(SymbolFlag::defined);
    ScannerState state = save_scanner_state();
    replay_token_buffer(member->recorded_tokens);
    SpecifierList list(member);
    if (list.parse())
        list.check_accessors();
    restore_scanner_state(state);
}

// Steps over the parameter if it takes the type, by value or by reference.
bool take_parameter(ParameterNode*& parameter, TypeRecord* type)
{
    if (!parameter || !(same_type(parameter->type, type, TypeMatch::may_add_qualifiers) ||
                        same_type(strip_reference(parameter->type), type)))
        return false;
    parameter = parameter->next;
    return true;
}

} // namespace

void make_property(SymbolRecord* member, const DeclSpecifiers& specifiers, const Declarator& declarator)
{
    PropertyRecord& property = *(member->property = new_saved<PropertyRecord>());
    property.index_parameters = declarator.property_indexes;
    bool is_redeclaration = specifiers.implicit_int;
    bool is_published = member->has(MemberFlag::published);
    SymbolRecord* inherited = is_redeclaration || is_published ? find_inherited_property(member) : nullptr;
    bool was_published = inherited && inherited->has(MemberFlag::published);

    if (is_redeclaration && inherited) {
        property = *inherited->property;
        property.inherited = inherited;
        member->type = inherited->type;
        member->member_flags.set(MemberFlag::published, is_published || was_published);
    } else if (is_redeclaration) {
        report_error(Message::type_name_expected);
    }
    if (is_published)
        property.property_number =
            was_published ? inherited->property->property_number : class_context().info().property_count++;

    if (accept(assign)) {
        if (require(left_brace, Message::opening_brace_expected))
            record_property_specifiers(member);
    } else if (!is_redeclaration) {
        report_error(Message::variable_must_be_initialized, "_property", identifier_text(member->name));
        resync_tokens();
    }
}

void check_class_properties()
{
    QualifierContext as_member(class_being_defined(), nullptr);
    for (SymbolRecord* member = class_context().info().members; member; member = member->next_member) {
        if (member->property && member->recorded_tokens)
            parse_property_specifiers(member);
    }
}

bool accessor_signature_matches(TypeRecord* value_type, const PropertyRecord& property, ParameterNode* parameters)
{
    parameters = skip_hidden_parameters(parameters);
    for (const ParameterNode* index = property.index_parameters; index; index = index->next) {
        if (!take_parameter(parameters, index->type))
            return false;
    }
    if (property.index != PropertyRecord::no_index && !take_parameter(parameters, int_type()))
        return false;
    return (!value_type || take_parameter(parameters, value_type)) && !parameters;
}

} // namespace qz
