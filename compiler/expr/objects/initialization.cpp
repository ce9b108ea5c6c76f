// Copy-initialization of everything but references, and the building of a class value in its final place.
#include "compiler/expr/objects/initialization.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/overloaded_names.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/objects/references.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/subobjects.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

namespace {

bool has_place(const InitializationTarget& target)
{
    return target.object || target.variable;
}

ExprNode* target_object(const InitializationTarget& target)
{
    if (target.object)
        return copy_expr_tree(target.object);
    if (target.mode == InitializationMode::return_value)
        return make_expr_node(O_IND, target.type, make_symbol_leaf(target.variable, O_PARAM));
    return make_symbol_leaf(target.variable, target.variable->is_automatic() ? O_AUTO : O_ID);
}

// Puts the target wherever the tree names the temporary or a part of it.
ExprNode* redirect_to_target(ExprNode* tree, const SymbolRecord* temporary, const InitializationTarget& target)
{
    if (!tree)
        return nullptr;
    if (tree->is_constructed_temporary() && tree->temporary == temporary)
        tree->flags.clear(constructed_temporary_flags | NodeFlag::register_class_value);
    if (!is_variable_kind(tree->kind) || tree->symbol != temporary) {
        tree->left = redirect_to_target(tree->left, temporary, target);
        tree->right = redirect_to_target(tree->right, temporary, target);
        return tree;
    }

    ExprNode* object = target_object(target);
    object->flags.clear(NodeFlag::is_const);
    object->type = tree->type;
    if (object->is_leaf())
        object->offset += tree->offset;
    else
        object->left = offset_pointer(object->left, tree->offset, tree->type);
    return object;
}

// The callee destroys its parameter, which is built among the arguments.
ExprNode* bind_to_parameter(ExprNode* construction)
{
    SymbolRecord* parameter = construction->temporary;
    unregister_object_cleanup(parameter);
    return make_param_binding_node(discard_expr_value(construction), parameter);
}

ExprNode* copy_construct(TypeRecord* type, ExprNode* object, ExprNode* source)
{
    source->flags.set(NodeFlag::copied_argument);
    ExprNode* construction =
        make_constructor_call(type, make_address_node(object, type), source, ConstructionFlag::yield_object);
    source->flags.clear(NodeFlag::copied_argument);
    return construction;
}

ExprNode* copy_to_temporary(TypeRecord* type, ExprNode* source)
{
    SymbolRecord* temporary = create_temporary(type);
    ExprNode* construction = copy_construct(type, make_symbol_expr(temporary), source);
    if (construction->is_error())
        return construction;
    construction->flags.set(constructed_temporary_flags);
    construction->temporary = temporary;
    return track_temporary(temporary, construction);
}

bool is_whole_temporary(const ExprNode* value, const TypeRecord* type)
{
    return value->is_constructed_temporary() && value->temporary && value->temporary->type == type;
}

// Whether the value is a new object on every path, as that of `c ? T(1) : T(2)` is.
bool is_temporary_on_all_paths(const ExprNode* value, const TypeRecord* type)
{
    if (is_whole_temporary(value, type))
        return true;
    if (value->kind == O_CO && !is_temporary_on_all_paths(value->left, type))
        return false;
    return (value->kind == O_SEQ || value->kind == O_QUES || value->kind == O_CO) &&
           is_temporary_on_all_paths(value->right, type);
}

ExprNode* elide_on_all_paths(const InitializationTarget& target, ExprNode* value)
{
    if (is_whole_temporary(value, target.type))
        return make_void_expr(discard_expr_value(elide_temporary_into_target(target, value)));
    if (value->kind == O_CO)
        value->left = elide_on_all_paths(target, value->left);
    value->right = elide_on_all_paths(target, value->right);
    value->type = void_type();
    return value;
}

Initialization initialize_class_object(const InitializationTarget& target, ExprNode* value)
{
    TypeRecord* type = target.type;
    bool is_argument = target.mode == InitializationMode::argument;
    bool copied_bytewise = is_argument ? is_argument_copied_bytewise(type) : !type->has_constructors();

    // The copy constructor takes an object of a derived class as it is.
    if (copied_bytewise || !value->type->is_class() || !is_base_or_same_class(type, value->type))
        value = convert_implicitly(type, value);
    if (value->is_error())
        return {value};

    if (has_place(target) && is_temporary_on_all_paths(value, type))
        return {elide_on_all_paths(target, value), true};
    if (copied_bytewise)
        return {value};
    if (has_place(target))
        return {copy_construct(type, target_object(target), value), true};

    value = is_whole_temporary(value, type) ? value : copy_to_temporary(type, value);
    return {is_argument && !value->is_error() ? bind_to_parameter(value) : value};
}

void check_enum_initializer(const InitializationTarget& target, const ExprNode* value)
{
    if (same_type(target.type, value->type) || !value->type->is_arithmetic())
        return;
    if (CONFIG.is_ansi())
        report_error(Message::cannot_convert, expr_type_text(value), type_text(target.type, target.qualifiers));
    else
        report_warning(Message::initializing_enum, type_text(target.type, target.qualifiers), expr_type_text(value));
}

ExprNode* initialize_scalar(const InitializationTarget& target, ExprNode* value)
{
    if (target.type->is_enum() && value->type->is_arithmetic()) {
        check_enum_initializer(target, value);
        return convert_explicitly(target.type, value);
    }
    return convert_implicitly(target.type, value);
}

// Gives names that need a target type, or an object, their meaning.
ExprNode* resolve_initializer(const InitializationTarget& target, ExprNode* value)
{
    if (value->kind == O_FIELD)
        value = member_name_to_expr(value);
    if (value->kind == O_MEM_FUNC) {
        if (value->selector != O_ARW || !strip_reference(target.type)->is_closure()) {
            report_error(Message::member_function_must_be_called);
            return make_error_node();
        }
        value = member_closure_node(value);
    }
    if (is_overload_kind(value->kind) && !strip_reference(target.type)->is_class())
        value = resolve_overloaded_name(value, target.type);
    return value->kind == O_PROPERTY ? lower_property_reference(value) : value;
}

} // namespace

// A value class of the Pascal family is rebuilt by the callee from the bits of its argument.
bool is_argument_copied_bytewise(const TypeRecord* class_type)
{
    return !class_type->has_constructors() || class_type->has_model(ClassModel::pascal_return);
}

Initialization initialize_object(const InitializationTarget& target, ExprNode* initializer)
{
    NodeFlags kept = initializer->flags & NodeFlag::pascal_construction;
    ExprNode* value = resolve_initializer(target, initializer);
    if (value->is_error() || target.type->is_error())
        return {make_error_node()};

    Initialization result{nullptr};
    if (target.type->is_reference())
        result.tree = bind_reference(target, value);
    else if (instantiate_on_demand(target.type)->is_class())
        result = initialize_class_object(target, dereference_if_reference(value));
    else
        result.tree = initialize_scalar(target, value);
    result.tree->flags.set(kept);
    return result;
}

ExprNode* elide_temporary_into_target(const InitializationTarget& target, ExprNode* construction)
{
    if (target.mode == InitializationMode::argument)
        return bind_to_parameter(construction);
    SymbolRecord* temporary = construction->temporary;
    unregister_object_cleanup(temporary);
    return redirect_to_target(strip_dtc_expr(temporary, construction), temporary, target);
}

void replace_symbol_in_expr(ExprNode* tree, const SymbolRecord* old_symbol, SymbolRecord* new_symbol)
{
    for (; tree; tree = tree->left) {
        if (is_variable_kind(tree->kind) && tree->symbol == old_symbol) {
            tree->symbol = new_symbol;
            tree->kind = new_symbol->is_automatic() ? O_AUTO : O_ID;
        }
        if (tree->is_constructed_temporary() && tree->temporary == old_symbol)
            tree->temporary = new_symbol;
        replace_symbol_in_expr(tree->right, old_symbol, new_symbol);
    }
}

ExprNode* make_reference_deref(ExprNode* reference)
{
    ExprNode* object = make_expr_node(O_IND, reference->type->base, reference);
    object->flags.set(node_flags_of(reference->type->target_qualifiers));
    return decay_array_and_function(object);
}

} // namespace qz
