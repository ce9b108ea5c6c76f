// Checking an argument list against a template's parameters, and making the instance for it. Values are brought into
// one form for each kind of parameter, so that equal arguments compare equal however they were written.
#include "compiler/unit/templates/template_ids.h"

#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/names/mangler.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/overloaded_names.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/saved_tree.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/templates/arguments.h"
#include "compiler/unit/templates/bindings.h"

namespace qz {
namespace {

TemplateArg* new_argument(TypeRecord* type, Qualifiers qualifiers, ParameterFlag kind)
{
    return new_parameter(type, nullptr, qualifiers, ParameterFlag::template_record | kind);
}

// ---- Values

ExprNode* reject_value(Message message)
{
    report_error(message);
    return nullptr;
}

ExprNode* skip_casts(ExprNode* tree)
{
    while ((tree->kind == O_CAST || tree->kind == O_NON_ZERO) && tree->left)
        tree = tree->left;
    return tree;
}

// A C++ function with a segment of its own is entered as `static`, yet other modules can refer to it.
bool has_external_linkage(const SymbolRecord* symbol)
{
    if (symbol->is_function() && symbol->has(SymbolFlag::virtual_segment))
        return true;
    return symbol->kind != SymbolKind::file_static && symbol->kind != SymbolKind::local_static;
}

// `object` is what a pointer argument points to or a reference argument names; `target` is the type that it must have.
ExprNode* check_named_entity(ExprNode* object, const TypeRecord* target)
{
    if (object->kind != O_ID || !object->symbol || object->symbol->has(SymbolFlag::compiler_made))
        return reject_value(Message::template_argument_not_constant);
    const SymbolRecord* symbol = object->symbol->storage();
    if (!has_external_linkage(symbol))
        report_error(Message::template_argument_linkage);
    else if (symbol->type->is_array() && object->offset != 0)
        report_error(Message::element_address_as_template_argument);
    else if (symbol->type->is_class() && (object->offset != 0 || !(target->is_class() || target->is_void())))
        report_error(Message::member_address_as_template_argument);
    return object;
}

ExprNode* convert_to_reference(ExprNode* value, TypeRecord* reference)
{
    ExprNode* object = value->kind == O_ADR && value->flags.has(NodeFlag::decayed) ? value->left : value;
    if (!same_type(object->type, reference->base)) {
        ExprNode* address = skip_casts(fold_tree(convert_implicitly(reference, value)));
        if (address->is_error())
            return nullptr;
        object = address->kind == O_ADR ? address->left : address;
    }
    return check_named_entity(object, reference->base);
}

ExprNode* convert_to_pointer(ExprNode* value, TypeRecord* pointer)
{
    ExprNode* address = skip_casts(value);
    if (address->is_integer_constant())
        return make_int_constant(address->value, pointer);
    ExprNode* object = address->kind == O_ADR ? address->left : address;
    if (object == address && !object->type->is_function() && !object->type->is_array())
        return reject_value(Message::template_argument_not_constant);
    return check_named_entity(object, pointer->base) ? make_expr_node(O_ADR, pointer, object) : nullptr;
}

// Null after a message.
ExprNode* check_nontype_template_arg(ExprNode* value, TypeRecord* type)
{
    if (is_overload_kind(value->kind))
        value = resolve_overloaded_name(value, type);
    if (value->is_error() || type->is_error())
        return nullptr;
    if (value->type->is_floating())
        return reject_value(Message::illegal_floating_point);
    if (type->is_reference())
        return convert_to_reference(value, type);
    if (type->is_pointer() && value->type->is_integral())
        return reject_value(Message::invalid_template_argument_list);
    value = fold_tree(convert_implicitly(type, value));
    if (value->is_error())
        return nullptr;
    if (type->is_pointer())
        return convert_to_pointer(value, type);
    if (value->is_integer_constant() && type->is_integral())
        return make_int_constant(value->value, type);
    return value->kind == O_MEMPTR_CON ? value : reject_value(Message::template_argument_not_constant);
}

TypeRecord* adjusted_value_type(const ParameterNode* parameter)
{
    const QualifiedType type = substitute_template_type(parameter->type);
    if (type.type->is_array())
        return make_derived_type(type.type->base, type.qualifiers, Indirection::pointer, PointerSegment::ds);
    if (type.type->is_function())
        return make_derived_type(type.type, {}, Indirection::pointer, PointerSegment::none);
    return type.type;
}

TemplateArg* check_value_argument(const ParameterNode* parameter, ExprNode* saved_value)
{
    TypeRecord* type = adjusted_value_type(parameter);
    if (type->is_dependent() || is_dependent_expr(saved_value))
        return make_value_argument(saved_value);
    ExprNode* value = check_nontype_template_arg(instantiate_saved_expr(saved_value), type);
    if (!value)
        return nullptr;
    TemplateArg* argument = make_value_argument(copy_expr_to_permanent(value));
    argument->type = type;
    return argument;
}

// ---- Types and templates

bool is_local_or_unnamed_class(const TypeRecord* type)
{
    if (!type->is_class() || !type->tag || type->is_dependent())
        return false;
    return (type->tag->scope_id == 0 && !type->tag->owner) || type->tag->name == predefined_names.unnamed;
}

TemplateArg* check_type_argument(const TemplateArg* argument)
{
    if (argument->type->is_error())
        return nullptr;
    if (argument->type->is_class() && argument->type->is_template() && !class_scope_is_open(argument->type) &&
        !syntax_only()) {
        report_error_symbol(Message::template_needs_arguments, argument->type->tag);
        return nullptr;
    }
    // An instance may pass its own local classes on.
    if (instantiation_depth() == 0 && is_local_or_unnamed_class(argument->type)) {
        report_error(Message::template_argument_linkage);
        return nullptr;
    }
    return make_type_argument({argument->type, argument->qualifiers});
}

// Inside a class template or an instance, its name alone is the class, and may yet be passed as a template.
TypeRecord* template_named_by(const TemplateArg* argument)
{
    TypeRecord* type = argument->type;
    if (argument->is_template_parameter() || type->kind == TypeKind::dependent_name)
        return type;
    if (argument->is_value_parameter() || !type->is_class() || !type->is_template_related())
        return nullptr;
    return primary_template_symbol(type->tag)->type;
}

// Whether the template can be given arguments for just these parameters.
bool takes_arguments_for(const TypeRecord* named, const ParameterNode* given)
{
    if (!named->is_class())
        return true;
    const ParameterNode* own = named->links().parameters;
    for (; own && given; own = own->next, given = given->next) {
        if (own->is_value_parameter() != given->is_value_parameter())
            return false;
    }
    return !given && (!own || own->has_default());
}

TemplateArg* report_kind_mismatch(const ParameterNode* parameter)
{
    if (declaration.flags.reading_class_head && syntax_only())
        report_error(Message::substitution_kind_mismatch, template_param_display_name(parameter));
    else
        report_error(Message::invalid_template_argument_list);
    return nullptr;
}

// ---- Defaults

TemplateArg* read_default_value(SymbolRecord* named_template, const ParameterNode* parameter)
{
    const InstanceContext context{named_template};
    open_scope_of_bound_parameters(template_params(named_template));
    ExprNode* value = parse_recorded(
        parameter->default_tokens, [] { return parse_initializer_expression(nullptr, ParseMode::template_argument); });
    return value->is_error() ? nullptr : make_value_argument(copy_expr_to_permanent(value));
}

TemplateArg* default_argument(SymbolRecord* named_template, const ParameterNode* parameter)
{
    if (parameter->is_value_parameter())
        return read_default_value(named_template, parameter);
    if (parameter->is_template_parameter()) {
        const TemplateArg* named = make_template_argument(parameter->default_type);
        return substitute_template_args(named).value_or(nullptr);
    }
    QualifiedType type = substitute_template_type(parameter->default_type);
    type.qualifiers.set(parameter->default_qualifiers);
    return make_type_argument(type);
}

// ---- Instances

SymbolRecord* make_class_instance(SymbolRecord* primary, TemplateArg* arguments)
{
    NameRecord* key = instance_key(primary, arguments);
    if (SymbolRecord* known = find_instance(key, primary, arguments))
        return known;

    const ClassInfo& pattern = *primary->type->class_info;
    TypeRecord* type =
        make_struct_type(pattern.traits & (ClassTrait::is_union | ClassTrait::class_key), TypeFlag::template_related);
    type->class_info->model = pattern.model;
    type->class_info->convention = pattern.convention;
    TemplateLinks& links = writable_links(type);
    links.origin = links.primary = primary;
    links.arguments = arguments;

    SymbolRecord* tag = type->tag = copy_symbol(primary);
    tag->name = key;
    tag->type = type;
    tag->template_links = nullptr;
    tag->flags.clear(SymbolFlag::declared_in_template | SymbolFlag::explicit_specialization);
    tag->flags.set(SymbolFlag::plain_name);
    tag->chain = std::exchange(key->symbol, tag);
    record_declaration_position(tag);
    if (!tag->is_class_member())
        append_global_symbol(tag);
    return tag;
}

// Inside a template or partial specialization, the template-id with its own arguments is the class itself.
SymbolRecord* open_template_named_by(SymbolRecord* primary, const TemplateArg* arguments)
{
    for (SymbolRecord* tag = primary; tag; tag = links_of(tag).next_specialization) {
        if (class_scope_is_open(tag->type) && are_own_arguments(tag->type, arguments))
            return tag;
    }
    return nullptr;
}

const ParameterNode* parameter_named_by(const TemplateArg* argument)
{
    if (argument->flags.has(ParameterFlag::declared_parameter))
        return argument;
    if (argument->is_value_parameter())
        return argument->value->kind == O_TEMPLATE ? argument->value->template_parameter : nullptr;
    const bool is_parameter = argument->type->kind == TypeKind::template_parameter && argument->qualifiers.empty();
    return is_parameter ? argument->type->template_parameter : nullptr;
}

bool arguments_equal(const TemplateArg* a, const TemplateArg* b)
{
    if (a->is_value_parameter() != b->is_value_parameter())
        return false;
    const ParameterNode* a_parameter = parameter_named_by(a);
    const ParameterNode* b_parameter = parameter_named_by(b);
    if (a_parameter || b_parameter)
        return a_parameter && b_parameter && a_parameter->index == b_parameter->index;
    if (a->is_value_parameter())
        return template_values_equal(a->value, b->value);
    // An array without a bound is compatible with any other, but it is a type of its own.
    const bool bounds_differ = a->type->is_array() && b->type->is_array() && a->type->count != b->type->count;
    return a->qualifiers == b->qualifiers && !bounds_differ && same_type(a->type, b->type);
}

} // namespace

TemplateArg* make_type_argument(QualifiedType type)
{
    const bool takes_qualifiers = !type.type->is_reference() && !type.type->is_function();
    return new_argument(type.type, takes_qualifiers ? type.qualifiers : Qualifiers{}, ParameterFlag::type_parameter);
}

TemplateArg* make_template_argument(TypeRecord* template_type)
{
    return new_argument(template_type, {}, ParameterFlag::template_parameter);
}

TemplateArg* make_value_argument(ExprNode* saved_value)
{
    TemplateArg* argument = new_argument(saved_value->type, {}, ParameterFlag::value_parameter);
    argument->value = saved_value;
    return argument;
}

TemplateArg* make_identity_argument(ParameterNode* parameter)
{
    if (parameter->is_value_parameter())
        return make_value_argument(make_parameter_leaf(parameter));
    return parameter->is_template_parameter() ? make_template_argument(parameter->type)
                                              : make_type_argument({parameter->type, {}});
}

bool template_values_equal(const ExprNode* a, const ExprNode* b)
{
    if (!a || !b)
        return a == b;
    check_stack_depth();
    if (a->is_integer_constant() && b->is_integer_constant())
        return a->value == b->value;
    if (a->kind != b->kind)
        return false;
    switch (a->kind) {
    case O_TEMPLATE: return a->template_parameter->index == b->template_parameter->index;
    case O_ID:
    case O_MEMPTR_CON:
        return a->symbol == b->symbol ||
               (a->symbol && b->symbol && a->symbol->has(SymbolFlag::compiler_made) &&
                a->symbol->type->is_template_kind() && same_type(a->symbol->type, b->symbol->type));
    case O_NON_ZERO: return a->left ? template_values_equal(a->left, b->left) : same_type(a->type, b->type);
    default:
        return a->symbol == b->symbol && template_values_equal(a->left, b->left) &&
               template_values_equal(a->right, b->right);
    }
}

bool template_args_equal(const TemplateArg* a, const TemplateArg* b)
{
    check_stack_depth();
    for (; a && b; a = a->next, b = b->next) {
        if (!arguments_equal(a, b))
            return false;
    }
    return true;
}

bool template_args_identical(const TemplateArg* a, const TemplateArg* b)
{
    return count_parameters(a) == count_parameters(b) && template_args_equal(a, b);
}

bool template_params_equal(const TemplateArg* a, const TemplateArg* b)
{
    for (; a && b; a = a->next, b = b->next) {
        if (a->is_value_parameter() != b->is_value_parameter() ||
            a->is_template_parameter() != b->is_template_parameter())
            return false;
        if (a->is_value_parameter() && !(a->type->is_dependent() && b->type->is_dependent()) &&
            !same_type(a->type, b->type))
            return false;
        if (a->is_template_parameter() && !template_params_equal(a->type->parameters, b->type->parameters))
            return false;
    }
    return !a && !b;
}

bool template_args_dependent(const TemplateArg* list)
{
    for (; list; list = list->next) {
        if (list->is_template_parameter() && list->type->is_class()) {
            if (list->type->tag->owner && list->type->tag->owner->is_dependent())
                return true;
        } else if (list->type->is_dependent() || is_dependent_expr(list->value)) {
            return true;
        }
    }
    return false;
}

std::string template_param_display_name(const ParameterNode* parameter)
{
    return parameter->name ? identifier_text(parameter->name) : "{unnamed}";
}

ParameterNode* template_params(const SymbolRecord* named_template)
{
    if (named_template->type->kind == TypeKind::template_parameter)
        return named_template->type->parameters;
    return links_of(named_template).parameters;
}

TemplateArg* check_template_arg(const ParameterNode* parameter, const TemplateArg* argument)
{
    if (parameter->is_template_parameter()) {
        TypeRecord* named = template_named_by(argument);
        return named && takes_arguments_for(named, parameter->type->parameters) ? make_template_argument(named)
                                                                                : report_kind_mismatch(parameter);
    }
    if (parameter->is_type_parameter())
        return argument->is_type_parameter() ? check_type_argument(argument) : report_kind_mismatch(parameter);
    if (argument->is_value_parameter())
        return check_value_argument(parameter, argument->value);
    return report_kind_mismatch(parameter);
}

TemplateArg* check_template_args(SymbolRecord* named_template, const TemplateArg* arguments)
{
    const BindingScope bindings;
    bind_enclosing_templates(named_template);
    ParameterNode* parameter = template_params(named_template);
    const bool is_dependent = template_args_dependent(arguments) || !named_template->type->is_class() ||
                              (named_template->owner && named_template->owner->is_dependent());

    ArgumentListBuilder checked;
    for (; parameter; parameter = parameter->next) {
        if (!arguments && !parameter->has_default()) {
            report_error_symbol(Message::too_few_template_arguments, named_template);
            return nullptr;
        }
        // A default value is recorded tokens, which can be read only once the earlier arguments are known.
        if (!arguments && is_dependent && parameter->is_value_parameter() && checked.first())
            break;
        const TemplateArg* given =
            arguments ? std::exchange(arguments, arguments->next) : default_argument(named_template, parameter);
        TemplateArg* argument = given ? check_template_arg(parameter, given) : nullptr;
        if (!argument)
            return nullptr;
        checked.append(argument);
        bind_argument(parameter, argument);
    }
    if (!arguments)
        return checked.first();
    report_error_symbol(Message::too_many_template_arguments, named_template);
    return nullptr;
}

SymbolRecord* instantiate_template_id(SymbolRecord* named_template, const TemplateArg* arguments)
{
    check_stack_depth();
    if (named_template->type->kind == TypeKind::dependent_name)
        return make_dependent_symbol(make_template_ref_type(named_template, const_cast<TemplateArg*>(arguments)));
    SymbolRecord* primary = primary_template_symbol(named_template);
    TemplateArg* checked = check_template_args(primary, arguments);
    if (!checked)
        return nullptr;
    const bool is_settled = primary->type->is_class() && !(primary->owner && primary->owner->is_dependent());
    if (is_settled && !template_args_dependent(checked))
        return make_class_instance(primary, checked);
    SymbolRecord* open = primary->type->is_class() ? open_template_named_by(primary, checked) : nullptr;
    return open ? open : make_dependent_symbol(make_template_ref_type(primary, checked));
}

bool are_own_arguments(const TypeRecord* class_template, const TemplateArg* arguments)
{
    const TemplateLinks& links = class_template->links();
    return template_args_identical(links.arguments ? links.arguments : links.parameters, arguments);
}

NameRecord* instance_key(const SymbolRecord* primary, const TemplateArg* arguments)
{
    return intern_name(mangle_instance_name(primary, arguments));
}

SymbolRecord* find_instance(const NameRecord* key, const SymbolRecord* primary, const TemplateArg* arguments)
{
    for (SymbolRecord* instance = key->symbol; instance; instance = instance->chain) {
        const TemplateLinks& links = links_of(instance);
        if (links.primary == primary && template_args_equal(links.arguments, arguments))
            return instance;
    }
    return nullptr;
}

SymbolRecord* make_dependent_symbol(TypeRecord* type)
{
    const bool is_reference = type->kind == TypeKind::template_reference;
    const bool is_type = is_reference || type->flags.has(TypeFlag::names_type);
    NameRecord* name = is_reference ? type->tag->name : type->name;
    return new_symbol(name ? name : predefined_names.unnamed, nullptr, is_type ? SymbolKind::tag : SymbolKind::external,
                      type, SymbolFlag::compiler_made | SymbolFlag::declared_in_template);
}

} // namespace qz
