// Substitution rebuilds a type from the inside out and leaves alone what does not depend on a parameter. The result
// may be something that no declarator could have made, such as a pointer to a reference, so the language's rules for
// types are checked again on the way.
#include "compiler/unit/templates/substitution.h"

#include "compiler/core/lex/names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/parameters.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/member_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/tree/saved_tree.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/templates/arguments.h"
#include "compiler/unit/templates/bindings.h"
#include "compiler/unit/templates/template_ids.h"

namespace qz {
namespace {

template <class... Arguments>
TypeRecord* invalid_type(Message message, const Arguments&... arguments)
{
    report_error(message, arguments...);
    return error_type();
}

// What an instance has made of one of its template's members; null if it has not come to that member yet.
SymbolRecord* member_made_from(const SymbolRecord* pattern, TypeRecord* instance)
{
    instantiate_on_demand(instance);
    SymbolRecord* member = member_table_find(instance, pattern->name, pattern->name_space);
    for (; member; member = member->next_overload) {
        if (member->links().origin == pattern)
            return member;
    }
    for (member = instance->members(); member; member = member->next_member) {
        if (member->links().origin == pattern)
            return member;
    }
    return nullptr;
}

// The same for a member of any class in a template, under the current bindings; the pattern itself if they say nothing.
SymbolRecord* substitute_member(SymbolRecord* pattern)
{
    if (!pattern || !pattern->owner || !pattern->owner->is_dependent())
        return pattern;
    TypeRecord* owner = substitute_template_type(pattern->owner).type;
    return owner == pattern->owner ? pattern : member_made_from(pattern, owner);
}

// The member that a dependent name means in a class that is known by now. Null if it is not known yet.
SymbolRecord* find_dependent_member(TypeRecord* qualifier, NameRecord* name)
{
    if (!qualifier->is_class() || (qualifier->is_dependent() && !class_scope_is_open(qualifier)))
        return nullptr;
    if (qualifier->is_dependent())
        return find_member_in_class_or_bases(qualifier, name);
    const ScopedValue ambiguity{expr_state.ambiguity_found};
    if (SymbolRecord* member = lookup_member(instantiate_on_demand(qualifier), name))
        return member;
    return name == class_template_name(qualifier) ? qualifier->tag : nullptr;
}

// A dependent name under the current bindings: a member, a dependent symbol again, or null after a message.
SymbolRecord* resolve_dependent_name(const TypeRecord* type, DependentNameUse use)
{
    TypeRecord* qualifier = substitute_template_type(type->base).type;
    if (SymbolRecord* member = find_dependent_member(qualifier, type->name))
        return member;
    if (qualifier->is_dependent()) {
        TypeRecord* name = copy_type(type);
        name->base = qualifier;
        return make_dependent_symbol(name);
    }
    if (qualifier->is_error() || qualifier->flags.has(TypeFlag::instantiation_failed))
        diagnostics.errors_reported = true;
    else if (!qualifier->is_class())
        report_error(Message::dependent_qualifier_not_class, type_text(qualifier));
    else
        report_error(use == DependentNameUse::type ? Message::dependent_type_missing
                                                   : Message::dependent_member_missing,
                     type_text(qualifier), identifier_text(type->name));
    return nullptr;
}

class Substitution {
public:
    explicit Substitution(SymbolRecord* context = nullptr) : context_(context) {}

    QualifiedType substitute(TypeRecord* type, Qualifiers qualifiers = {})
    {
        QualifiedType result = type->is_dependent() ? substitute_dependent(type) : QualifiedType{type, {}};
        result.qualifiers.set(qualifiers);
        if (result.type->is_reference() || (result.type->is_function() && !type->is_function()))
            result.qualifiers = {};
        return result;
    }

    TypeRecord* substitute_function(const TypeRecord* function)
    {
        const QualifiedType result = substitute(function->return_type(), function->return_qualifiers());
        if (result.type->is_array() || result.type->is_function())
            return invalid_type(Message::type_not_allowed);
        ArgumentListBuilder parameters;
        bool failed = result.type->is_error();
        for (const ParameterNode* parameter = function->parameters; parameter; parameter = parameter->next) {
            ParameterNode* copy = substitute_parameter(*parameter);
            failed |= copy->type->is_error();
            parameters.append(copy);
        }
        if (failed)
            return error_type();
        const FunctionFlags flags =
            function->function_flags.without(function_return_qualifiers) | return_qualifier_flags(result.qualifiers);
        TypeRecord* type = make_function_type(result.type, parameters.first(), function->convention, flags);
        type->exception_spec = substitute_exception_spec(function->exception_spec);
        return type;
    }

private:
    QualifiedType substitute_dependent(TypeRecord* type)
    {
        check_stack_depth();
        switch (type->kind) {
        case TypeKind::near_pointer:
        case TypeKind::far_pointer:
        case TypeKind::far16_pointer: return {substitute_pointer(type), {}};
        case TypeKind::array: return substitute_array(type);
        case TypeKind::function: return {substitute_function(type), {}};
        case TypeKind::class_type:
        case TypeKind::enumeration: return {substitute_member_type(type), {}};
        case TypeKind::member_pointer: return {substitute_member_pointer(type), {}};
        case TypeKind::closure: return {substitute_closure(type), {}};
        case TypeKind::template_reference: return {substitute_reference(type), {}};
        case TypeKind::dependent_name: return substitute_dependent_name(type);
        default:
            const ParameterNode& parameter = *type->template_parameter;
            return parameter.is_bound() ? QualifiedType{parameter.bound_type, parameter.bound_qualifiers}
                                        : QualifiedType{type, {}};
        }
    }

    TypeRecord* substitute_pointer(const TypeRecord* pointer)
    {
        const QualifiedType target = substitute(pointer->base, pointer->target_qualifiers);
        if (target.type->is_error())
            return error_type();
        if (target.type->is_reference())
            return invalid_type(Message::pointer_to_reference);
        if (target.type->is_void() && pointer->is_reference())
            return invalid_type(Message::void_reference);
        return retarget_pointer_type(pointer, target.type, target.qualifiers);
    }

    // The qualifiers of an array are those of its elements.
    QualifiedType substitute_array(const TypeRecord* array)
    {
        const QualifiedType element = substitute(array->element());
        const TypeRecord* type = element.type;
        if (type->is_error())
            return element;
        if (type->is_function() || type->is_void())
            return {invalid_type(Message::type_not_allowed), {}};
        if (type->is_reference())
            return {invalid_type(Message::array_of_references), {}};
        if (type->is_array() && type->count == 0 && !type->is_dependent())
            return {invalid_type(Message::size_unknown), {}};

        TypeRecord* result = make_array_type(element.type, 0);
        result->flags.set(array->flags & TypeFlag::open_array);
        result->count = array->count;
        if (array->template_parameter)
            substitute_parameter_bound(array->template_parameter, *result);
        else if (array->bound_tokens)
            substitute_recorded_bound(array->bound_tokens, *result);
        return {result, element.qualifiers};
    }

    static void substitute_parameter_bound(ParameterNode* parameter, TypeRecord& array)
    {
        const ExprNode* value =
            parameter->is_bound() ? fold_tree(instantiate_saved_expr(parameter->bound_value)) : nullptr;
        if (value && value->is_integer_constant()) {
            set_bound(array, value->value, value->type->kind);
        } else if (value && !is_dependent_expr(value)) {
            report_error(Message::constant_expression_required);
            array.count = 1;
        } else if (!value && !syntax_only()) {
            report_error(Message::array_dimension_unknown, template_param_display_name(parameter));
            array.count = 1;
        } else {
            const bool is_renamed = value && parameter->bound_value->kind == O_TEMPLATE;
            array.template_parameter = is_renamed ? parameter->bound_value->template_parameter : parameter;
            array.flags.set(TypeFlag::dependent);
        }
    }

    void substitute_recorded_bound(SavedTokens* tokens, TypeRecord& array) const
    {
        if (syntax_only()) {
            array.bound_tokens = tokens;
            array.flags.set(TypeFlag::dependent);
            return;
        }
        std::optional<InstanceContext> surroundings;
        if (context_)
            surroundings.emplace(context_);
        const ConstantValue bound = evaluate_recorded_constant(tokens, ConstantUse::array_bound);
        set_bound(array, bound.valid ? bound.value : 1, bound.type_kind);
    }

    static void set_bound(TypeRecord& array, int64_t count, TypeKind kind)
    {
        if (count < 0 || (count == 0 && !is_unsigned_kind(kind))) {
            report_error(Message::empty_array);
            count = 1;
        }
        array.count = static_cast<uint32_t>(count);
    }

    ParameterNode* substitute_parameter(const ParameterNode& parameter)
    {
        ParameterNode* copy = new_saved<ParameterNode>(parameter);
        copy->next = nullptr;
        const QualifiedType type = substitute(parameter.type, parameter.qualifiers);
        copy->type = type.type;
        copy->qualifiers = type.qualifiers;
        if (type.type->is_array() || type.type->is_function()) {
            copy->type = make_pointer_type(type.type->is_array() ? type.type->element() : type.type, type.qualifiers);
            copy->qualifiers = {};
        } else if (type.type->is_void()) {
            copy->type = invalid_type(Message::void_value_not_allowed);
        }
        return copy;
    }

    ExceptionSpecNode* substitute_exception_spec(const ExceptionSpecNode* entry)
    {
        if (!entry)
            return nullptr;
        const QualifiedType type = entry->type ? substitute(entry->type, entry->qualifiers) : QualifiedType{};
        return new_saved<ExceptionSpecNode>(substitute_exception_spec(entry->next), type.type, type.qualifiers);
    }

    // A class template, or a class or enumeration declared in one.
    static TypeRecord* substitute_member_type(TypeRecord* type)
    {
        if (TypeRecord* instance = type->links().current_instance)
            return instance;
        if (!type->tag || (type->is_template() && !type->tag->owner))
            return type;
        const SymbolRecord* member = substitute_member(type->tag);
        return member ? member->type : invalid_type(Message::undefined_structure, class_name_text(type));
    }

    TypeRecord* substitute_member_pointer(const TypeRecord* pointer)
    {
        TypeRecord* owner = substitute(pointer->member_class).type;
        if (!owner->is_class() && !owner->is_dependent())
            return owner->is_error() ? owner : invalid_type(Message::dependent_qualifier_not_class, type_text(owner));
        // The `const` of a member function travels with its type as the qualifier of the binding.
        QualifiedType member =
            pointer->base->is_dependent() ? substitute_dependent(pointer->base) : QualifiedType{pointer->base, {}};
        member.qualifiers.set(pointer->target_qualifiers);
        if (member.type->is_error())
            return error_type();
        if (member.type->is_reference())
            return invalid_type(Message::pointer_to_reference);
        if (member.type->is_function() && !pointer->base->is_function())
            member.type = add_parameter(make_pointer_type(owner, member.qualifiers), this_name(), member.type);
        return make_member_pointer_for_class(member.qualifiers, member.type, owner);
    }

    TypeRecord* substitute_closure(const TypeRecord* closure)
    {
        TypeRecord* pointer = substitute(closure->base).type;
        if (pointer->is_error())
            return pointer;
        if (!pointer->base->is_function() && !pointer->base->is_void() && !pointer->is_dependent())
            return invalid_type(Message::conflicting_type_modifiers);
        TypeRecord* type = copy_type(closure);
        type->base = pointer;
        type->flags.set(TypeFlag::dependent, pointer->is_dependent());
        return type;
    }

    static TypeRecord* substitute_reference(const TypeRecord* reference)
    {
        SymbolRecord* named_template = substitute_template_name(reference->tag);
        const auto arguments = named_template ? substitute_template_args(reference->parameters) : std::nullopt;
        const SymbolRecord* tag = arguments ? instantiate_template_id(named_template, *arguments) : nullptr;
        return tag ? tag->type : error_type();
    }

    static QualifiedType substitute_dependent_name(const TypeRecord* type)
    {
        const SymbolRecord* member = resolve_dependent_name(type, DependentNameUse::type);
        if (!member)
            return {error_type(), {}};
        // A name that is not said to be a type is that of a value, which stands here for the value's type.
        if (!type->flags.has(TypeFlag::names_type) || member->is_tag() || member->is_typedef())
            return {member->type, member->qualifiers()};
        return {invalid_type(Message::dependent_type_missing, type_text(member->owner), identifier_text(type->name)),
                {}};
    }

    SymbolRecord* context_;
};

TemplateArg* substitute_argument(const TemplateArg& argument)
{
    if (argument.is_value_parameter()) {
        if (!is_dependent_expr(argument.value))
            return make_value_argument(argument.value);
        ExprNode* value = instantiate_saved_expr(argument.value);
        return value->is_error() ? nullptr : make_value_argument(copy_expr_to_permanent(value));
    }
    if (argument.is_template_parameter()) {
        SymbolRecord* named = argument.type->is_class() ? argument.type->tag : make_dependent_symbol(argument.type);
        named = substitute_template_name(named);
        return named ? make_template_argument(named->type) : nullptr;
    }
    const QualifiedType type = Substitution{}.substitute(argument.type, argument.qualifiers);
    return type.type->is_error() ? nullptr : make_type_argument(type);
}

} // namespace

QualifiedType substitute_template_type(TypeRecord* type)
{
    return Substitution{}.substitute(type);
}

TypeRecord* substitute_function_type(const TypeRecord* function, SymbolRecord* context)
{
    return Substitution{context}.substitute_function(function);
}

std::optional<TemplateArg*> substitute_template_args(const TemplateArg* arguments)
{
    ArgumentListBuilder list;
    for (; arguments; arguments = arguments->next) {
        TemplateArg* argument = substitute_argument(*arguments);
        if (!argument)
            return std::nullopt;
        list.append(argument);
    }
    return list.first();
}

SymbolRecord* substitute_template_name(SymbolRecord* named_template)
{
    const TypeRecord* type = named_template->type;
    if (type->is_class())
        return substitute_member(named_template);
    if (type->kind == TypeKind::template_parameter) {
        TypeRecord* bound = type->template_parameter->bound_type;
        return !bound ? named_template : bound->is_class() ? bound->tag : make_dependent_symbol(bound);
    }
    SymbolRecord* member = resolve_dependent_name(type, DependentNameUse::value);
    if (!member || member->type->kind == TypeKind::dependent_name || (names_template(member) && member->is_tag()))
        return member;
    report_error(Message::dependent_name_not_template, type_text(type));
    return nullptr;
}

bool is_dependent_symbol(const SymbolRecord* symbol)
{
    if (symbol->has(SymbolFlag::compiler_made))
        return symbol->type->is_template_kind();
    if (!symbol->owner || !symbol->owner->is_dependent() || symbol->kind == SymbolKind::named_constant)
        return false;
    return symbol->kind != SymbolKind::enumerator || symbol->type->is_dependent();
}

SymbolRecord* resolve_dependent_symbol(SymbolRecord* symbol)
{
    if (symbol->type->kind == TypeKind::dependent_name && !symbol->owner)
        return resolve_dependent_name(symbol->type, DependentNameUse::value);
    if (SymbolRecord* member = substitute_member(symbol))
        return member;
    report_error_symbol(Message::undefined_symbol, symbol);
    return nullptr;
}

} // namespace qz
