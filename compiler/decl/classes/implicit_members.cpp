// A class gets the special members that it does not declare, but only those that have work to do. Each is declared
// even when a base or member makes it impossible; that is reported if it is ever used.
#include "compiler/decl/classes/implicit_members.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/classes/class_layout.h"
#include "compiler/decl/classes/member_functions.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/classes/members.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/unit/templates/template_state.h"

#include <vector>

namespace qz {

namespace {

// A base or the class of a data member, whose special members the implicit ones call.
struct Subobject {
    TypeRecord* type;
    TypeRecord* naming_class; // through which its members are reached
};

struct Feasibility {
    bool possible = true;
    bool takes_const = true; // for the two that copy
};

bool is_field(const SymbolRecord* member)
{
    return member->is_data_member() && !member->is_property();
}

std::vector<Subobject> class_subobjects(TypeRecord* type)
{
    std::vector<Subobject> subobjects;
    for (const ClassBaseNode* node = type->bases(); node; node = node->next) {
        if (node->base->is_class() && !node->is_added_by_layout())
            subobjects.push_back({node->base, type});
    }
    for (const SymbolRecord* member = type->members(); member; member = member->next_member) {
        if (is_field(member) && strip_arrays(member->type)->is_class())
            subobjects.push_back({strip_arrays(member->type), strip_arrays(member->type)});
    }
    return subobjects;
}

bool needs_no_arguments(ParameterNode* parameters)
{
    return !parameters || parameters->has_default();
}

bool is_default_constructor(const SymbolRecord* constructor)
{
    return !is_function_template(constructor) &&
           needs_no_arguments(skip_hidden_parameters(constructor->type->parameters));
}

// The only parameter that a call has to supply, or null.
const ParameterNode* single_parameter(const SymbolRecord* function)
{
    ParameterNode* first = skip_hidden_parameters(function->type->parameters);
    return first && needs_no_arguments(first->next) && !is_function_template(function) ? first : nullptr;
}

bool is_usable(SymbolRecord* function, const Subobject& subobject)
{
    return !function->has(MemberFlag::cannot_generate) && is_member_accessible(subobject.naming_class, function);
}

SymbolRecord* first_default_constructor(const Subobject& subobject)
{
    SymbolRecord* each = find_member(subobject.type, constructor_name());
    while (each && !(is_default_constructor(each) && is_usable(each, subobject)))
        each = each->next_overload;
    return each;
}

// Whether one of the functions of that name copies the subobject, and whether one copies a const object.
Feasibility examine_copying(const Subobject& subobject, NameRecord* name)
{
    Feasibility found{false, false};
    for (SymbolRecord* each = find_member(subobject.type, name); each; each = each->next_overload) {
        const ParameterNode* source = single_parameter(each);
        if (!source || !is_base_or_same_class(strip_reference(source->type), subobject.type))
            continue;
        found.possible |= is_usable(each, subobject);
        found.takes_const |= !source->type->is_reference() || source->type->target_qualifiers.has(Qualifier::is_const);
    }
    return found;
}

class ImplicitMembers {
public:
    void declare_default_constructor() const;
    void declare_copy_constructor() const;
    void declare_assignment() const;
    void declare_destructor() const;

private:
    Feasibility examine_copies(ClassTrait trait, NameRecord* name) const;
    ParameterNode* source_parameter(Feasibility feasibility) const;
    const SymbolRecord* model_destructor() const;
    SymbolRecord* declare_implicit_member(ImplicitMember which, SpecialKind kind, NameRecord* name,
                                          TypeRecord* function, bool possible) const;

    TypeRecord* type_ = class_being_defined();
    std::vector<Subobject> subobjects_ = class_subobjects(type_);
};

TypeRecord* implicit_function_type(ParameterNode* parameters, TypeRecord* result = void_type())
{
    return make_function_type_default({}, CallingConvention::none, parameters, result);
}

void ImplicitMembers::declare_default_constructor() const
{
    bool possible = true;
    for (const Subobject& subobject : subobjects_)
        possible &= !subobject.type->has_constructors() || first_default_constructor(subobject);
    declare_implicit_member(ImplicitMember::default_constructor, SpecialKind::constructor, constructor_name(),
                            implicit_function_type(nullptr), possible);
}

void ImplicitMembers::declare_copy_constructor() const
{
    Feasibility feasibility = examine_copies(ClassTrait::has_constructors, constructor_name());
    declare_implicit_member(ImplicitMember::copy_constructor, SpecialKind::constructor, constructor_name(),
                            implicit_function_type(source_parameter(feasibility)), feasibility.possible);
}

void ImplicitMembers::declare_assignment() const
{
    NameRecord* name = keyword_name(TokenCode::assign);
    Feasibility feasibility = examine_copies(ClassTrait::has_assignment, name);
    declare_implicit_member(ImplicitMember::assignment, SpecialKind::operator_function, name,
                            implicit_function_type(source_parameter(feasibility), make_reference_type(type_)),
                            feasibility.possible && !class_context().has_const_or_ref_member);
}

void ImplicitMembers::declare_destructor() const
{
    bool possible = true;
    for (const Subobject& subobject : subobjects_) {
        if (SymbolRecord* destructor = find_member(subobject.type, destructor_name()))
            possible &= is_usable(destructor, subobject);
    }
    TypeRecord* function = implicit_function_type(nullptr);
    if (const SymbolRecord* model = model_destructor()) {
        function->convention = model->type->convention;
        function->exception_spec = model->type->exception_spec;
    }
    if (SymbolRecord* destructor = declare_implicit_member(ImplicitMember::destructor, SpecialKind::destructor,
                                                           destructor_name(), function, possible))
        assign_virtual_index(destructor);
}

Feasibility ImplicitMembers::examine_copies(ClassTrait trait, NameRecord* name) const
{
    Feasibility all;
    for (const Subobject& subobject : subobjects_) {
        if (!subobject.type->has_trait(trait))
            continue;
        Feasibility one = examine_copying(subobject, name);
        all.possible &= one.possible;
        all.takes_const &= one.takes_const || !one.possible;
    }
    return all;
}

ParameterNode* ImplicitMembers::source_parameter(Feasibility feasibility) const
{
    return new_parameter(make_reference_type(type_, make_qualifiers(feasibility.takes_const, false)));
}

// The destructor may have to override that of a base, so it is called the same way.
const SymbolRecord* ImplicitMembers::model_destructor() const
{
    const SymbolRecord* model = nullptr;
    for (const ClassBaseNode* node = type_->bases(); node; node = node->next) {
        const SymbolRecord* destructor = find_member(node->base, destructor_name());
        if (destructor && destructor->is_virtual())
            return destructor;
        model = model ? model : destructor;
    }
    return model;
}

SymbolRecord* ImplicitMembers::declare_implicit_member(ImplicitMember which, SpecialKind kind, NameRecord* name,
                                                       TypeRecord* function, bool possible) const
{
    SymbolFlags flags = SymbolFlag::defined;
    flags.set(SymbolFlag::virtual_segment, CONFIG.function_virdefs);
    MemberFlags member_flags = MemberFlag::member_function | MemberFlag::has_body | MemberFlag::compiler_generated;
    member_flags.set(MemberFlag::inline_candidate, !type_->is_pascal_class() || which == ImplicitMember::assignment);
    member_flags.set(MemberFlag::cannot_generate, !possible);
    SymbolRecord* member = declare_member(
        {name, add_hidden_parameters(function, kind, {}), SymbolKind::member, flags, member_flags, kind});
    if (member) {
        member->implicit_member = which;
        member->segment = no_segment;
    }
    return member;
}

// Nothing else could ever give such a member its value.
void report_members_that_need_a_constructor(const TypeRecord* type)
{
    for (const SymbolRecord* member = type->members(); member; member = member->next_member) {
        if (!is_field(member))
            continue;
        if (member->type->is_reference() && !is_foreign_union(type))
            report_error(Message::member_needs_constructor, "Reference", symbol_text(member));
        else if (member->has(SymbolFlag::is_const) && !strip_arrays(member->type)->has_constructors())
            report_error(Message::member_needs_constructor, "Constant", symbol_text(member));
    }
}

} // namespace

void declare_implicit_members()
{
    const ClassContext& context = class_context();
    TypeRecord* type = context.class_type;
    if (context.has_const_or_ref_member && !context.ctor_declared)
        report_members_that_need_a_constructor(type);

    QualifierContext as_member(type, nullptr);
    ImplicitMembers members;
    if (type->has_constructors() && !context.ctor_declared)
        members.declare_default_constructor();
    if (type->has_constructors() && !context.copy_ctor_declared)
        members.declare_copy_constructor();
    bool needs_assignment = type->has_trait(ClassTrait::has_assignment) || (CONFIG.is_ansi() && !type->is_union());
    if (needs_assignment && !context.copy_assign_declared)
        members.declare_assignment();
    if (type->has_destructor() && !context.dtor_declared)
        members.declare_destructor();
}

SymbolRecord* find_copy_constructor(CopyConstructorChoice choice, TypeRecord* class_type)
{
    SymbolRecord* found = nullptr;
    for (SymbolRecord* each = find_member(class_type, constructor_name()); each; each = each->next_overload) {
        const ParameterNode* source = single_parameter(each);
        if (!source || !source->type->is_reference() || !same_class_or_name(source->type->base, class_type))
            continue;
        if (choice == CopyConstructorChoice::first)
            return each;
        if (each->access != Access::private_access && std::exchange(found, each))
            return nullptr;
    }
    return found;
}

} // namespace qz
