// The base list. A class takes its object model from its first base, and the later ones have to agree with that.
#include "compiler/decl/classes/base_classes.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/classes/pascal_class_rules.h"
#include "compiler/decl/classes/qualified_names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/types.h"

namespace qz {

using enum TokenCode;

namespace {

void parse_base_specifier()
{
    Access access = class_context().current_access;
    BaseFlags flags;
    for (; at_any(kw_private, kw_protected, kw_public, kw_virtual); next_token()) {
        if (at(kw_virtual) && flags.has(BaseFlag::is_virtual))
            report_error(Message::duplicate_virtual);
        if (at(kw_virtual))
            flags.set(BaseFlag::is_virtual);
        else
            access = access_of_keyword(current_token.code);
    }
    NameModes mode = accept(TokenCode::scope) ? NameMode::global : NameModes{};
    if (!at(identifier)) {
        report_error(Message::identifier_expected);
        while (!at_any(left_brace, comma, end_of_input))
            next_token();
    } else if (TypeRecord* base = parse_base_class_name(mode)) {
        add_base_class(base, access, flags);
    }
}

bool can_be_base(TypeRecord* base)
{
    if (instantiate_on_demand(base)->is_union())
        report_error(Message::union_as_base, class_name_text(base));
    else if (base->size == 0)
        report_error(Message::class_not_defined, class_name_text(base));
    return !base->is_union() && base->size != 0;
}

void inherit_object_model(const TypeRecord* first_base, BaseFlags& flags)
{
    ClassModelFlags& model = class_context().info().model;
    ClassModelFlags inherited = first_base->class_info->model;
    if (model.has(ClassModel::pascal_class) && !first_base->is_pascal_class())
        report_error(Message::ocl_base_required);
    constexpr ClassModelFlags replaced = class_model_switches | ClassModel::pascal_class | ClassModel::pascal_return;
    model = model.without(replaced) | (inherited & (replaced | ClassModel::rtti));
    if (!first_base->is_pascal_class())
        return;
    model.clear(ClassModel::rtti);
    if (flags.has(BaseFlag::is_virtual))
        report_error(Message::ocl_virtual_base);
    flags.clear(BaseFlag::is_virtual);
}

// A Pascal-family class has one ancestor, and may implement any number of interfaces.
void check_later_base(TypeRecord* base)
{
    const TypeRecord* derived = class_being_defined();
    if (base->is_pascal_class())
        report_error(derived->is_pascal_class() ? Message::ocl_multiple_bases : Message::first_base_must_be_ocl);
    else if (derived->is_pascal_class() && !is_interface_like_class(base))
        report_error_symbol(Message::not_an_interface_class, base->tag);
    if ((derived->class_info->model ^ base->class_info->model).has_any(class_model_switches))
        report_error(Message::conflicting_type_modifiers);
}

// The virtual tables of both must have the same header.
void check_type_information(const TypeRecord* base)
{
    const TypeRecord* derived = class_being_defined();
    bool base_has_it = base->has_model(ClassModel::rtti);
    if (base_has_it != derived->has_model(ClassModel::rtti) && base->is_polymorphic() && !derived->is_pascal_class() &&
        !base->is_pascal_class())
        report_error(base_has_it ? Message::non_rtti_from_rtti_base : Message::rtti_from_non_rtti_base,
                     class_name_text(base));
}

} // namespace

Access access_of_keyword(TokenCode keyword)
{
    if (keyword == kw_private)
        return Access::private_access;
    return keyword == kw_protected ? Access::protected_access : Access::public_access;
}

bool parse_base_list()
{
    if (class_being_defined()->is_union())
        report_error(Message::union_with_base);
    next_token();
    do {
        parse_base_specifier();
        if (!at_any(left_brace, comma, end_of_input))
            report_error(Message::opening_brace_expected);
        while (!at_any(left_brace, comma, identifier, end_of_input))
            next_token();
    } while (accept(comma) || at(identifier));
    return at(left_brace);
}

void add_base_class(TypeRecord* base, Access access, BaseFlags flags)
{
    ClassBaseNode** link = &class_context().info().bases;
    if (base->is_class() && !(base->is_dependent() && base->size != 0)) {
        if (!can_be_base(base))
            return;
        base->class_info->traits.set(ClassTrait::not_empty);
        if (*link)
            check_later_base(base);
        else
            inherit_object_model(base, flags);
        check_type_information(base);
    }
    for (; *link; link = &(*link)->next) {
        if ((*link)->base == base)
            report_error(Message::duplicate_base_class, type_text(base));
    }
    *link = new_saved<ClassBaseNode>();
    (*link)->base = base;
    (*link)->flags = flags;
    (*link)->access = access;
}

} // namespace qz
