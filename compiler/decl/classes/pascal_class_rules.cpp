// What the Pascal-family class library asks of the classes that work with it. A published member must be something that
// its run-time type information can describe, and an automated one something that a variant can carry.
#include "compiler/decl/classes/pascal_class_rules.h"

#include "compiler/core/options/options.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/tables/type_descriptors.h"
#include "compiler/unit/templates/template_state.h"

#include <algorithm>

namespace qz {

namespace {

// The library's own value classes, which its compiler returns in the same way as the type that they wrap.
constexpr std::string_view pascal_return_classes[] = {
    "Variant",      "OleVariant",    "AnsiString", "WideString",      "Currency",     "TDateTime",
    "CurrencyBase", "TDateTimeBase", "Set",        "OstrelInterface", "DynamicArray", "SetBase",
};

std::string_view own_name(const TypeRecord* class_type)
{
    const NameRecord* name = class_template_name(class_type);
    return name ? name->view() : "";
}

bool needs_no_implementation(const SymbolRecord* function)
{
    return !function || (function->is_function() && (function->is_pure() || !function->is_virtual()));
}

bool suits_interface(const SymbolRecord* member)
{
    if (member->has(MemberFlag::compiler_generated) || member->kind != SymbolKind::member)
        return true;
    if (!member->is_property())
        return needs_no_implementation(member);
    return member->property && needs_no_implementation(member->property->read) &&
           needs_no_implementation(member->property->write);
}

// The library calls such a function through its address.
void keep_out_of_line(SymbolRecord* function, const char* reason)
{
    if (function->has(MemberFlag::inline_candidate) && CONFIG.inline_expansion)
        report_warning(Message::functions_not_inlined, reason);
    function->member_flags.clear(MemberFlag::inline_candidate);
}

bool is_publishable_class(const TypeRecord* type)
{
    return type->is_pascal_class() || type->has_model(ClassModel::pascal_return) ||
           (type->is_template_instance() && own_name(type) == "SmallString");
}

void check_published_type(TypeRecord* type)
{
    if (type->is_closure()) {
        const TypeRecord* method = type->base->base;
        const TypeRecord* result = method->is_function() ? method->return_type() : nullptr;
        if (!result || !(result->is_basic() || result->is_enum() || result->is_template_kind()))
            report_error(Message::simple_type_name_expected);
        return;
    }
    bool is_indirect = type->is_pointer_or_reference();
    TypeRecord* value = instantiate_on_demand(is_indirect ? type->base : type);
    if (value->is_class() ? !is_publishable_class(value) : is_indirect || !value->is_arithmetic())
        report_error(Message::type_not_allowed);
}

void check_published_accessors(const PropertyRecord& property)
{
    for (const SymbolRecord* accessor : {property.read, property.write, property.stored}) {
        if (accessor && accessor->is_function() && accessor->type->convention != CallingConvention::fastcall)
            report_error(Message::published_accessor_needs_fastcall);
    }
}

void check_published_member(SymbolRecord* member)
{
    if (member->is_function()) {
        keep_out_of_line(member, "in __published sections");
    } else if (member->property) {
        check_published_type(member->type);
        check_published_accessors(*member->property);
    } else if (!member->type->is_pointer() || !member->type->base->is_pascal_class()) {
        report_error(Message::type_not_allowed);
    }
}

void check_automated_type(const TypeRecord* type)
{
    if (!type_has_variant_code(type))
        report_error(Message::illegal_automated_type, type_text(type));
}

void check_automated_parameters(ParameterNode* parameters)
{
    for (const ParameterNode* each = skip_hidden_parameters(parameters); each; each = each->next)
        check_automated_type(each->type);
}

void check_automated_function(SymbolRecord* function)
{
    if (!function->is_function())
        return report_error(Message::automated_data_member);
    if (function->is_constructor() || function->is_destructor())
        return report_error(Message::automated_constructor);
    if (function->type->convention != CallingConvention::fastcall)
        report_error(Message::automated_needs_fastcall);
    if (!function->type->return_type()->is_void())
        check_automated_type(function->type->return_type());
    check_automated_parameters(function->type->parameters);
    keep_out_of_line(function, "in __automated sections");
}

void check_automated_member(SymbolRecord* member)
{
    const PropertyRecord* property = member->property;
    if (!property)
        return check_automated_function(member);
    check_automated_type(member->type);
    if (property->inherited)
        report_error(Message::automated_property_redeclared);
    for (SymbolRecord* accessor : {property->read, property->write}) {
        if (accessor)
            check_automated_function(accessor);
    }
    check_automated_parameters(property->index_parameters);
}

} // namespace

bool is_interface_like_class(const TypeRecord* class_type)
{
    if (!class_type->is_abstract() || class_type->has_virtual_bases())
        return false;
    for (const SymbolRecord* member = class_type->members(); member; member = member->next_member) {
        if (!suits_interface(member))
            return false;
    }
    const ClassBaseNode* base = class_type->bases();
    return !base || (!base->next && base->is_public() && is_interface_like_class(base->base));
}

void check_section_members()
{
    for (SymbolRecord* member = class_context().info().members; member; member = member->next_member) {
        if (!member->member_flags.has_any(MemberFlag::published | MemberFlag::automated) ||
            member->storage()->kind != SymbolKind::member)
            continue;
        MessagePosition position(member);
        if (member->is_static_member() && !member->is_function())
            report_error(Message::static_member_in_published);
        else if (member->has(MemberFlag::automated))
            check_automated_member(member);
        else
            check_published_member(member);
    }
}

void check_ostrelreturn_class(TypeRecord* class_type)
{
    bool is_listed =
        std::count(std::begin(pascal_return_classes), std::end(pascal_return_classes), own_name(class_type));
    if (is_listed && ostrelreturn_value_type(class_type))
        return;
    report_error(Message::cannot_be_ostrelreturn, type_text(class_type));
    class_type->class_info->model.clear(ClassModel::pascal_return);
}

} // namespace qz
