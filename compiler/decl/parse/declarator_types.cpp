// Builds a declarator's type. Types carry no qualifiers of their own, so the qualifiers travel beside the type: a
// pointer takes them as those of its target and starts anew with its own, a function takes them for its result, an
// array lets them pass, and what is left at the end belongs to the declared entity.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/memory/memory.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/declarator_part.h"
#include "compiler/decl/parse/parameters.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/parse/default_arguments.h"

namespace qz {

namespace {

constexpr Attributes class_attributes =
    Attribute::pascal_class | Attribute::pascal_return | Attribute::pascal_implementation;

FunctionFlags function_flags_of(Attributes attributes)
{
    FunctionFlags flags;
    flags.set(FunctionFlag::pascal_return, attributes.has(Attribute::pascal_return));
    flags.set(FunctionFlag::naked, attributes.has(Attribute::naked));
    flags.set(FunctionFlag::imported, attributes.has(Attribute::imported));
    flags.set(FunctionFlag::exported, attributes.has(Attribute::exported));
    return flags;
}

bool is_unbounded_array(const TypeRecord* type)
{
    return type->is_array() && type->flags.has(TypeFlag::open_array);
}

class TypeBuilder {
public:
    TypeBuilder(const DeclSpecifiers& specifiers, Declarator& declarator)
        : specifiers_(specifiers), declarator_(declarator), type_(specifiers.type), qualifiers_(specifiers.qualifiers)
    {
        declarator.modifiers = specifiers.declspec_modifiers;
    }

    void apply(DeclaratorPart& part);

private:
    void apply_array(const DeclaratorPart& part);
    void apply_function(DeclaratorPart& part);
    CallingConvention settle_convention(DeclaratorPart& function);
    void apply_indirection(DeclaratorPart& part);
    bool check_target(const DeclaratorPart& part) const;
    TypeRecord* member_pointer_to(TypeRecord* owner);
    TypeRecord* closure_for(const DeclaratorPart& part);
    void apply_name(const DeclaratorPart& part);

    const DeclSpecifiers& specifiers_;
    Declarator& declarator_;
    TypeRecord* type_;
    Qualifiers qualifiers_;
    Qualifiers function_qualifiers_; // written after the parameter list of `type_`
    bool convention_written_ = false;
};

void TypeBuilder::apply(DeclaratorPart& part)
{
    // Only a typedef can put qualifiers on these, and they mean nothing there.
    if (type_->is_reference() || type_->is_function())
        qualifiers_ = {};
    declarator_.modifiers.thread_storage |= part.modifiers.thread_storage;
    declarator_.modifiers.attributes.set(part.modifiers.attributes);
    switch (part.kind) {
    case PartKind::name: return apply_name(part);
    case PartKind::array: return apply_array(part);
    case PartKind::function: return apply_function(part);
    default: return apply_indirection(part);
    }
}

void TypeBuilder::apply_array(const DeclaratorPart& part)
{
    if (type_->is_void() || type_->is_function()) {
        report_error(Message::type_not_allowed);
        type_ = int_type();
    } else if (type_->is_reference()) {
        report_error(Message::array_of_references);
    } else if (is_unbounded_array(type_)) {
        report_error(Message::size_of_type_unknown, type_text(type_));
    }
    // A static member may be an array of its own class, which cannot be measured yet.
    bool of_open_class = strip_arrays(type_) == class_being_defined() && specifiers_.storage_class != SymbolKind::none;
    type_ = make_array_type(type_, of_open_class ? 0 : part.count);
    if (of_open_class)
        type_->count = part.count;
    type_->flags.set(TypeFlag::open_array, !part.bound_given);
    type_->bound_tokens = part.bound_tokens;
    type_->template_parameter = part.bound_parameter;
    if (part.bound_tokens || part.bound_parameter)
        type_->flags.set(TypeFlag::dependent);
}

void TypeBuilder::apply_function(DeclaratorPart& part)
{
    FunctionFlags flags = part.function_flags | return_qualifier_flags(std::exchange(qualifiers_, {}));
    Attributes attributes = part.modifiers.attributes | part.next->modifiers.attributes;
    if (part.next->kind == PartKind::name) {
        attributes.set(declarator_.modifiers.attributes);
        declarator_.derives_function = true;
        declarator_.has_default_arguments = part.has_default_arguments;
    } else if (part.has_default_arguments && defaults_must_wait() && !syntax_only()) {
        // No member function will hold these until the class is complete.
        parse_deferred_default_arguments(DefaultArgumentContext::declaration, nullptr, part.parameters);
    }
    check_value_type_not_abstract(type_);
    CallingConvention convention = settle_convention(part);
    type_ = make_function_type_default(flags | function_flags_of(attributes), convention, part.parameters, type_);
    type_->exception_spec = part.exception_spec;
    function_qualifiers_ = part.qualifiers;
}

// In `int (__stdcall *p)()` the convention stands one level further in than the function that it belongs to.
CallingConvention TypeBuilder::settle_convention(DeclaratorPart& function)
{
    CallingConvention convention = function.modifiers.convention;
    if (convention == CallingConvention::none)
        convention = std::exchange(function.next->modifiers.convention, CallingConvention::none);
    if (function.function_flags.has(FunctionFlag::variadic)) {
        if (convention == CallingConvention::fastcall)
            report_error(Message::conflicting_type_modifiers);
        if (convention == CallingConvention::none || convention == CallingConvention::fastcall)
            convention = CallingConvention::cdecl_call;
    }
    convention_written_ = convention != CallingConvention::none;
    return convention;
}

void TypeBuilder::apply_indirection(DeclaratorPart& part)
{
    CallingConvention& inner = part.next->modifiers.convention;
    if (part.next->kind == PartKind::name && inner == CallingConvention::none)
        inner = std::exchange(part.modifiers.convention, CallingConvention::none);
    if (part.modifiers.convention != CallingConvention::none || part.modifiers.attributes.has_any(class_attributes))
        report_error(Message::conflicting_type_modifiers);
    if (!check_target(part))
        return;

    if (part.kind == PartKind::member_pointer)
        type_ = member_pointer_to(part.member_class);
    else if (part.kind == PartKind::closure)
        type_ = closure_for(part);
    else if (part.kind == PartKind::reference)
        type_ = make_reference_type(type_, qualifiers_);
    else
        type_ = make_pointer_type(type_, qualifiers_);
    qualifiers_ = part.qualifiers;
    function_qualifiers_ = {};
    convention_written_ = false;
}

bool TypeBuilder::check_target(const DeclaratorPart& part) const
{
    if (function_qualifiers_ && part.kind != PartKind::member_pointer)
        report_error(Message::only_members_const_or_volatile);
    if (part.kind == PartKind::reference && type_->is_void())
        report_error(Message::void_reference);
    if (type_->is_reference())
        report_error(Message::pointer_to_reference);
    return !type_->is_reference();
}

TypeRecord* TypeBuilder::member_pointer_to(TypeRecord* owner)
{
    if (!type_->is_function())
        return make_member_pointer_for_class(qualifiers_, type_, owner);
    Qualifiers qualifiers = function_qualifiers_ | type_->member_qualifiers();
    TypeRecord* function = add_parameter(make_pointer_type(owner, qualifiers), this_name(), type_);
    function->function_flags.clear(function_member_qualifiers);
    if (!convention_written_)
        apply_class_convention(function, owner);
    return make_member_pointer_for_class(qualifiers, function, owner);
}

TypeRecord* TypeBuilder::closure_for(const DeclaratorPart& part)
{
    TypeRecord* method = type_;
    if (method->is_function())
        method = add_parameter(make_pointer_type(void_type()), this_name(), method);
    else if (!method->is_void())
        report_error(Message::conflicting_type_modifiers);
    TypeRecord* closure = make_closure_type(make_pointer_type(method));
    SymbolRecord* result_name = specifiers_.typedef_symbol;
    closure->tag = in_save_region(result_name) ? result_name : nullptr;
    closure->closure_signature = part.closure_signature.data();
    closure->count = static_cast<uint32_t>(part.closure_signature.size());
    return closure;
}

void TypeBuilder::apply_name(const DeclaratorPart& part)
{
    declarator_.type = type_;
    declarator_.qualifiers = qualifiers_;
    declarator_.modifiers.convention = part.modifiers.convention;
    if (!type_->is_function())
        return;
    declarator_.explicit_convention = convention_written_;
    declarator_.member_qualifiers = function_qualifiers_ | type_->member_qualifiers();
    if (std::exchange(declarator_.modifiers.thread_storage, false))
        report_error(Message::conflicting_type_modifiers);
}

} // namespace

void build_declarator_type(const DeclSpecifiers& specifiers, DeclaratorPart* parts, Declarator& declarator)
{
    TypeBuilder builder(specifiers, declarator);
    while (parts) {
        builder.apply(*parts);
        free_block(std::exchange(parts, parts->next));
    }
}

} // namespace qz
