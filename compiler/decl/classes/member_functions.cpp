// The declaration of a member function in its class. Its type gets the hidden parameters, and a body that follows is
// recorded for the end of the class.
#include "compiler/decl/classes/member_functions.h"

#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/class_layout.h"
#include "compiler/decl/classes/function_matching.h"
#include "compiler/decl/classes/members.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/function_definitions.h"
#include "compiler/decl/parse/parameters.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/member_table.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/templates/declarations.h"
#include "compiler/unit/templates/deduction.h"

namespace qz {

using enum TokenCode;

namespace {

class MemberFunctionDeclaration {
public:
    MemberFunctionDeclaration(const DeclSpecifiers& specifiers, const Declarator& declarator)
        : specifiers_(specifiers), declarator_(declarator), words_(specifiers.member), name_(declarator.name),
          special_kind_(declarator.special_name), qualifiers_(declarator.member_qualifiers),
          is_static_(specifiers.storage_class == SymbolKind::file_static || specifiers.static_inline)
    {
        if (name_ == class_context().class_name) {
            name_ = constructor_name();
            special_kind_ = SpecialKind::constructor;
        }
    }

    bool declare();

private:
    void check_specifiers();
    void check_special_member();
    void reject_virtual();
    TypeRecord* complete_type() const;
    MemberFlags member_flags() const;
    SymbolRecord* enter();
    SymbolRecord* specialize_member_template(TypeRecord* type) const;
    void check_declared_function(SymbolRecord* function) const;
    bool record_body(SymbolRecord* function) const;

    const DeclSpecifiers& specifiers_;
    const Declarator& declarator_;
    MemberSpecifiers words_;
    NameRecord* name_;
    SpecialKind special_kind_;
    Qualifiers qualifiers_;
    bool is_static_;
};

void parse_pure_specifier(SymbolRecord* function)
{
    if (!function->is_virtual() && !syntax_only())
        report_error_symbol(Message::non_virtual_pure, function);
    next_token();
    if (!at(int_constant) || current_token.integer != 0)
        return resync_tokens(Message::bad_pure_specifier);
    next_token();
    if (!at_any(semicolon, comma))
        resync_tokens(Message::declaration_terminated_incorrectly);
    if (in_local_class())
        report_error(Message::not_allowed_in_local_class, "non-inline function");
    note_pure_function(function);
}

bool MemberFunctionDeclaration::declare()
{
    check_specifiers();
    check_special_member();
    SymbolRecord* function = enter();
    if (!function) {
        skip_function_body();
        return true;
    }
    if (at_any(left_brace, colon))
        return record_body(function);
    if (at(assign))
        parse_pure_specifier(function);
    else if (!at_any(semicolon, comma))
        resync_tokens(Message::declaration_terminated_incorrectly);
    return false;
}

void MemberFunctionDeclaration::check_specifiers()
{
    const TypeRecord* owner = class_being_defined();
    if (words_.is_property)
        report_storage_class("_property");
    if (specifiers_.storage_class == SymbolKind::mutable_keyword)
        report_storage_class(specifiers_.storage_class);
    if (words_.is_explicit && special_kind_ != SpecialKind::constructor)
        report_storage_class("explicit");
    if (words_.is_dynamic && !owner->is_pascal_class() && !syntax_only())
        reject_virtual();
    if (words_.is_virtual && (owner->is_union() || symbol_table.current_scope->is_template_parameters())) {
        report_error(owner->is_union() ? Message::virtual_in_union : Message::virtual_template);
        words_.is_virtual = words_.is_dynamic = false;
    }
    if (is_static_ && std::exchange(qualifiers_, {}))
        report_error(Message::conflicting_type_modifiers);
}

void MemberFunctionDeclaration::check_special_member()
{
    if (is_allocation_function_name(name_)) {
        reject_virtual();
        is_static_ = true;
        return;
    }
    if (special_kind_ != SpecialKind::none && std::exchange(is_static_, false))
        report_error(Message::function_cannot_be_static,
                     special_member_name_text(name_, class_being_defined(), declarator_.conversion_type));
    if (!specifiers_.implicit_int)
        reject_return_type(special_kind_);

    bool is_constructor = special_kind_ == SpecialKind::constructor;
    if (!is_constructor && special_kind_ != SpecialKind::destructor)
        return;
    if (words_.is_dynamic || (is_constructor && !class_being_defined()->is_pascal_class()))
        reject_virtual();
    if (std::exchange(qualifiers_, {}))
        report_error(Message::cannot_be_const_or_volatile, is_constructor ? "Constructor" : "Destructor");
    if (!is_constructor && symbol_table.current_scope->is_template_parameters())
        report_error(Message::destructor_template);
}

void MemberFunctionDeclaration::reject_virtual()
{
    if (words_.is_virtual)
        report_storage_class(words_.is_dynamic ? "dynamic" : "virtual");
    words_.is_virtual = words_.is_dynamic = false;
}

TypeRecord* MemberFunctionDeclaration::complete_type() const
{
    TypeRecord* type = written_member_type(declarator_, class_being_defined());
    if (member_symbol_flags(declarator_).has(SymbolFlag::exported))
        type->function_flags.set(FunctionFlag::exported);
    return is_static_ ? type : add_hidden_parameters(type, special_kind_, qualifiers_);
}

MemberFlags MemberFunctionDeclaration::member_flags() const
{
    MemberFlags flags = MemberFlag::member_function;
    flags.set(MemberFlag::has_body,
              specifiers_.storage_class == SymbolKind::inline_keyword || at_any(left_brace, colon));
    flags.set(MemberFlag::is_static, is_static_);
    flags.set(MemberFlag::defaults_recorded, declarator_.has_default_arguments);
    flags.set(MemberFlag::is_explicit, words_.is_explicit);
    flags.set(MemberFlag::is_virtual, words_.is_virtual);
    flags.set(MemberFlag::dynamic, words_.is_dynamic);
    flags.set(MemberFlag::hides_base, words_.hides_base);
    return flags;
}

// Null if the declaration has to be dropped.
SymbolRecord* MemberFunctionDeclaration::enter()
{
    class_context().info().traits.set(ClassTrait::not_empty);
    TypeRecord* type = complete_type();
    if (declaration.flags.explicit_specialization)
        return specialize_member_template(type);

    SymbolFlags flags = function_symbol_flags(declarator_).without(symbol_qualifier_flags) |
                        qualifier_flags(qualifiers_) | member_symbol_flags(declarator_);
    SymbolRecord* function = declare_member({name_, type, SymbolKind::member, flags, member_flags(), special_kind_});
    record_position(function, declarator_.position);
    function->dispid = declarator_.dispid;
    function->segment = static_cast<int16_t>(current_segments.code);
    if (declares_template() && !declare_template(function))
        return nullptr;
    note_special_member(function);
    assign_virtual_index(function);
    check_declared_function(function);
    return function;
}

SymbolRecord* MemberFunctionDeclaration::specialize_member_template(TypeRecord* type) const
{
    SymbolRecord* overloads = member_table_find(class_being_defined(), name_, NameSpace::ordinary);
    SymbolRecord* instance =
        names_template(overloads) ? instantiate_template_reference(overloads, type, qualifiers_) : nullptr;
    if (!instance) {
        report_error_name(Message::no_such_template, name_);
        return nullptr;
    }
    declare_explicit_specialization(instance, SymbolKind::member);
    copy_parameter_names(type->parameters, instance->type->parameters);
    return instance;
}

void MemberFunctionDeclaration::check_declared_function(SymbolRecord* function) const
{
    if (function->is_destructor() && function->owner->is_pascal_class() && !function->is_virtual() && !syntax_only())
        report_error(Message::ocl_needs_virtual_destructor);
    if (declarator_.has_default_arguments)
        check_trailing_defaults(function);
    if (special_kind_ != SpecialKind::none)
        check_special_member_signature(function);
}

bool MemberFunctionDeclaration::record_body(SymbolRecord* function) const
{
    if (at(colon) && !function->is_constructor()) {
        report_error(Message::declaration_terminated_incorrectly);
        skip_function_body();
        return true;
    }
    if (!declarator_.derives_function)
        report_error(Message::typedef_function_definition);
    record_body_in_class(function);
    // They allocate and free the object, and the library calls them through its tables.
    if (function->owner->is_pascal_class() && (function->is_constructor() || function->is_destructor()))
        function->member_flags.clear(MemberFlag::inline_candidate);
    return true;
}

} // namespace

bool declare_member_function(const DeclSpecifiers& specifiers, const Declarator& declarator)
{
    return MemberFunctionDeclaration(specifiers, declarator).declare();
}

void record_body_in_class(SymbolRecord* function)
{
    if (syntax_only())
        capture_template_params(function);
    record_inline_body(function,
                       syntax_only() ? RecordedBody::template_inline_function : RecordedBody::inline_function);
    accept(right_brace);
}

TypeRecord* written_member_type(const Declarator& declarator, const TypeRecord* class_type)
{
    TypeRecord* type = declarator.conversion_type ? with_return_type(declarator.type, declarator.conversion_type,
                                                                     declarator.conversion_qualifiers)
                                                  : copy_type(declarator.type);
    type->function_flags.clear(function_member_qualifiers);
    if (!declarator.explicit_convention)
        apply_class_convention(type, class_type);
    return type;
}

void reject_return_type(SpecialKind special_kind)
{
    if (special_kind == SpecialKind::constructor)
        report_error(Message::constructor_return_type);
    else if (special_kind == SpecialKind::destructor)
        report_error(Message::destructor_return_type);
    else if (special_kind == SpecialKind::conversion)
        report_error(Message::conversion_operator_return_type);
}

TypeRecord* add_hidden_parameters(TypeRecord* function, SpecialKind special_kind, Qualifiers this_qualifiers)
{
    const TypeRecord* owner = class_being_defined();
    bool is_constructor = special_kind == SpecialKind::constructor;
    bool is_destructor = special_kind == SpecialKind::destructor;
    if (is_constructor || is_destructor) {
        function = with_return_type(function, is_constructor ? this_pointer_type() : void_type());
        if (owner->is_pascal_class())
            function = add_parameter(basic_type(TypeKind::signed_char), predefined_names.delete_flag, function);
        else if (is_destructor)
            function = add_parameter(int_type(), predefined_names.delete_flag, function);
        else if (owner->has_virtual_bases())
            function = add_parameter(int_type(), hidden_virtual_name(), function);
    }
    return add_parameter(this_pointer_type(this_qualifiers), this_name(), function);
}

void note_special_member(SymbolRecord* function)
{
    ClassContext& context = class_context();
    ClassTraits& traits = context.info().traits;
    bool copies = !is_function_template(function) && is_copy_parameter_list(function->type);
    if (function->is_constructor()) {
        traits.set(ClassTrait::has_constructors | ClassTrait::needs_constructor_call | ClassTrait::not_aggregate);
        context.ctor_declared = true;
        context.copy_ctor_declared |= copies;
    } else if (function->is_destructor()) {
        traits.set(ClassTrait::has_destructor);
        context.dtor_declared = true;
    } else if (function->name == keyword_name(assign)) {
        traits.set(ClassTrait::has_assignment);
        context.copy_assign_declared |= copies;
    }
}

void note_pure_function(SymbolRecord* function)
{
    function->member_flags.set(MemberFlag::pure);
    if (!syntax_only())
        make_class_abstract();
}

bool is_copy_parameter_list(TypeRecord* function)
{
    const ParameterNode* source = skip_hidden_parameters(function->parameters);
    return source && (!source->next || source->next->has_default()) &&
           strip_reference(source->type) == class_being_defined();
}

void check_trailing_defaults(SymbolRecord* function)
{
    bool may_have_defaults = function->special_kind != SpecialKind::operator_function ||
                             is_allocation_function_name(function->name) || function->name == keyword_name(left_paren);
    for (const ParameterNode* parameter = function->type->parameters; parameter; parameter = parameter->next) {
        if (!parameter->has_default())
            continue;
        if (!may_have_defaults)
            return report_error(Message::operator_default_argument);
        if (parameter->next && !parameter->next->has_default())
            return report_missing_default(parameter->name);
    }
}

void report_missing_default(const NameRecord* previous)
{
    if (previous)
        report_error_name(Message::default_value_missing_after, previous);
    else
        report_error(Message::default_value_missing);
}

} // namespace qz
