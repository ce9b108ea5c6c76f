// The type constructors that fill in what the switches decide and the source leaves unsaid.
#include "compiler/decl/parse/type_defaults.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"

namespace qz {

namespace {

PointerSegment default_segment(const TypeRecord* target)
{
    return target->is_function() ? PointerSegment::none : PointerSegment::ds;
}

bool is_undefined_class(const TypeRecord* type)
{
    return type->is_class() && type->size == 0 && !type->has_trait(ClassTrait::body_seen);
}

MemberPointerForm member_pointer_form_for(TypeRecord* class_type)
{
    switch (CONFIG.member_pointer_model) {
    case MemberPointerModel::single: return MemberPointerForm::single;
    case MemberPointerModel::multiple: return MemberPointerForm::multiple;
    case MemberPointerModel::general: return MemberPointerForm::general;
    case MemberPointerModel::smallest: break;
    }
    instantiate_on_demand(class_type);
    if (!class_type->is_class() || is_undefined_class(class_type) || class_type->has_virtual_bases())
        return MemberPointerForm::general;
    return has_multiple_or_virtual_bases(class_type) ? MemberPointerForm::multiple : MemberPointerForm::single;
}

} // namespace

TypeRecord* make_pointer_type(TypeRecord* target, Qualifiers qualifiers)
{
    return make_derived_type(target, qualifiers, Indirection::pointer, default_segment(target));
}

TypeRecord* make_reference_type(TypeRecord* target, Qualifiers qualifiers)
{
    return make_derived_type(target, qualifiers, Indirection::reference, default_segment(target));
}

CallingConvention default_calling_convention()
{
    switch (CONFIG.calling_convention) {
    case DefaultConvention::pascal_call: return CallingConvention::pascal_call;
    case DefaultConvention::fastcall: return CallingConvention::fastcall;
    case DefaultConvention::stdcall: return CallingConvention::stdcall;
    default: return CallingConvention::cdecl_call;
    }
}

TypeRecord* make_function_type_default(FunctionFlags flags, CallingConvention convention, ParameterNode* parameters,
                                       TypeRecord* return_type)
{
    if (convention == CallingConvention::none)
        convention = default_calling_convention();
    // Only the caller knows how many arguments there are to remove.
    if (flags.has(FunctionFlag::variadic) && convention == CallingConvention::stdcall)
        convention = CallingConvention::cdecl_call;
    if (return_type->is_array() || return_type->is_function()) {
        report_error(Message::function_returns_array_or_function);
        return_type = int_type();
    }
    return make_function_type(return_type, parameters, convention, flags | FunctionFlag::is_near);
}

TypeRecord* with_return_type(const TypeRecord* function, TypeRecord* return_type, Qualifiers qualifiers)
{
    FunctionFlags flags = function->function_flags.without(function_return_qualifiers);
    TypeRecord* result = make_function_type(return_type, function->parameters, function->convention,
                                            flags | return_qualifier_flags(qualifiers));
    result->exception_spec = function->exception_spec;
    return result;
}

void apply_class_convention(TypeRecord* function, const TypeRecord* class_type)
{
    if (class_type->is_class() && class_type->class_info->convention != CallingConvention::none &&
        !function->is_variadic())
        function->convention = class_type->class_info->convention;
}

TypeRecord* make_member_pointer_for_class(Qualifiers qualifiers, TypeRecord* member_type, TypeRecord* class_type)
{
    MemberPointerForm form = member_pointer_form_for(class_type);
    // The offset of a data member already says which base it is in.
    if (form == MemberPointerForm::multiple && !member_type->is_function())
        form = MemberPointerForm::single;
    TypeRecord* type = make_member_pointer_type(member_type, qualifiers, class_type, form);
    if (CONFIG.member_pointer_model == MemberPointerModel::smallest && is_undefined_class(class_type))
        report_warning(Message::maximum_member_pointer_precision, type_text(type));
    return type;
}

} // namespace qz
