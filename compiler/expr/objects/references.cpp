// A reference binds directly to an object of its type, to a base of an object, or to what a conversion function
// returns. Failing that it gets a temporary, which is strictly allowed only for a reference to const.
#include "compiler/expr/objects/references.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/base_conversion.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/overload.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/stmt/emit.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/generated_symbols.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

namespace {

template <class... Arguments>
ExprNode* binding_error(Message message, const Arguments&... arguments)
{
    report_error(message, arguments...);
    return make_error_node();
}

std::string referred_text(const InitializationTarget& target)
{
    return type_text(target.type->base, target.type->target_qualifiers);
}

std::string variable_text(const InitializationTarget& target)
{
    return target.variable ? symbol_text(target.variable) : type_text(target.type);
}

bool is_same_or_derived(TypeRecord* referred, TypeRecord* type)
{
    return same_type(referred, type) ||
           (referred->is_class() && type->is_class() && is_base_or_same_class(referred, type));
}

bool loses_qualifiers(const InitializationTarget& target, const ExprNode* value)
{
    return !target.type->target_qualifiers.has_all(qualifiers_of(value));
}

ExprNode* check_returned_object(ExprNode* object)
{
    if (object->is_constructed_temporary())
        return binding_error(Message::returning_local_object_reference);
    const ExprNode* local = find_local_object(object);
    if (local && !local->symbol->type->is_reference())
        return binding_error(Message::returning_local_variable_reference, symbol_text(local->symbol));
    return nullptr;
}

// The object that the value is, or null if it is none.
ExprNode* as_object(ExprNode* value)
{
    if (is_this_parameter(value) || value->kind == O_FLD)
        return nullptr;
    if (value->type->is_function() || value->type->is_array() ||
        (is_addressable_object(value) && !is_register_object(value)))
        return value;
    if (value->is_constructed_temporary())
        return make_expr_node(O_IND, value->type, address_of_object(value));
    return yields_lvalue(value) ? make_lvalue_of(value) : nullptr;
}

// Null when the reference cannot be bound to the value as it is.
ExprNode* bind_directly(const InitializationTarget& target, ExprNode* value)
{
    TypeRecord* referred = target.type->base;
    if (referred->is_array() || referred->is_function())
        value = undo_decay(value);
    if (!is_same_or_derived(referred, value->type) || loses_qualifiers(target, value))
        return nullptr;
    if (target.mode == InitializationMode::return_value) {
        if (ExprNode* error = check_returned_object(value))
            return error;
    }
    ExprNode* object = as_object(value);
    if (!object)
        return nullptr;

    TypeRecord* type = object->type;
    ExprNode* address =
        object->kind == O_IND || object->is_leaf() ? apply_address_of(object) : address_of_object(object);
    if (!same_type(referred, type) && !address->is_error()) {
        if (!is_accessible_base_class(referred, type))
            return binding_error(Message::cannot_convert, type_text(type), type_text(target.type));
        address = convert_to_base_pointer(NullCheck::no, target.type->target_qualifiers, referred, nullptr, address);
    }
    return address->is_error() ? address : cast_expression(target.type, address);
}

// What the class's conversion function to the reference's type returns; null without one.
ExprNode* convert_for_binding(const InitializationTarget& target, ExprNode* value)
{
    if (!value->type->is_class() || is_same_or_derived(target.type->base, value->type))
        return nullptr;
    SymbolRecord* conversion = find_user_conversion(Report::yes, value, target.type);
    if (conversion && conversion->is_conversion())
        return dereference_if_reference(make_implicit_member_call(conversion, value));
    return expr_state.ambiguity_found ? make_error_node() : nullptr;
}

// Null if a temporary may be used, perhaps after a warning.
ExprNode* check_temporary_allowed(const InitializationTarget& target, ExprNode* value)
{
    using enum InitializationMode;
    if (target.mode == member)
        return binding_error(Message::reference_member_needs_temporary, variable_text(target));
    if (CONFIG.is_ansi() && is_same_or_derived(target.type->base, value->type) && loses_qualifiers(target, value))
        return binding_error(Message::cannot_convert, expr_type_text(value), type_text(target.type));
    if (target.mode == declaration && target.variable &&
        (target.variable->is_automatic() || is_addressable_object(value))) {
        report_warning(Message::temporary_for_initializer, variable_text(target));
        return nullptr;
    }

    Qualifiers qualifiers = target.type->target_qualifiers;
    bool to_const = qualifiers.has(Qualifier::is_const);
    bool suits = to_const && (!value->is_volatile() || qualifiers.has(Qualifier::is_volatile));
    // A copy constructor's own argument would need a copy without end.
    bool endless = value->flags.has(NodeFlag::copied_argument) && value->type->has_constructors();
    if (suits && !endless && target.mode != return_value)
        return nullptr;
    if (endless || target.mode != argument || expr_state.parsing_default_value || (CONFIG.is_ansi() && !to_const))
        return binding_error(Message::reference_needs_lvalue, expr_type_text(value), referred_text(target));
    warn_temporary_for_parameter();
    return nullptr;
}

bool can_make_temporary(TypeRecord* referred, ExprNode* value)
{
    if (referred->is_array() || referred->is_function())
        return false;
    if (!referred->has_constructors() || is_same_or_derived(referred, value->type))
        return true;
    return find_user_conversion(Report::no, value, referred) || expr_state.ambiguity_found;
}

ExprNode* address_as_reference(const InitializationTarget& target, SymbolRecord* temporary)
{
    return cast_expression(target.type, make_address_node(make_symbol_expr(temporary), temporary->type));
}

// A static reference to a constant needs no code.
ExprNode* bind_to_constant_data(const InitializationTarget& target, ExprNode* constant)
{
    SymbolRecord* object = declare_static_table(make_temp_name(), target.type->base);
    SegmentSelection restore{no_segment_id};
    begin_table(object);
    codegen_entry_table.emit_initializer_value(lowering_hooks.lower_tree(constant), InitializerTarget::current_segment);
    return address_as_reference(target, object);
}

bool declares_static_reference(const InitializationTarget& target)
{
    return target.mode == InitializationMode::declaration && target.variable && !target.variable->is_automatic() &&
           generates_code();
}

ExprNode* bind_to_temporary(const InitializationTarget& target, ExprNode* value)
{
    SymbolRecord* temporary = create_temporary(target.type->base);
    auto [tree, stored] = initialize_object({.type = temporary->type, .variable = temporary}, value);
    if (tree->is_error())
        return tree;
    if (!stored && declares_static_reference(target) && is_link_time_constant(tree = fold_tree(tree)))
        return bind_to_constant_data(target, tree);

    ExprNode* store = stored ? discard_expr_value(tree) : make_assignment_node(make_symbol_expr(temporary), tree);
    return make_sequence(track_temporary(temporary, make_void_expr(store)), address_as_reference(target, temporary));
}

} // namespace

ExprNode* bind_reference(const InitializationTarget& target, ExprNode* initializer)
{
    TypeRecord* referred = target.type->base;
    ExprNode* value = dereference_if_reference(initializer);
    if (ExprNode* address = bind_directly(target, value))
        return address;
    if (ExprNode* converted = convert_for_binding(target, value)) {
        value = converted;
        if (ExprNode* address = value->is_error() ? value : bind_directly(target, value))
            return address;
    }
    if (referred->is_function())
        return cast_expression(target.type, convert_implicitly(make_pointer_type(referred), value));

    if (ExprNode* error = check_temporary_allowed(target, value))
        return error;
    if (!can_make_temporary(instantiate_on_demand(referred), value))
        return binding_error(Message::cannot_initialize, type_text(target.type), expr_type_text(value));
    return bind_to_temporary(target, value);
}

} // namespace qz
