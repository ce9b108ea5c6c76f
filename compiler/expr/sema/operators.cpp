// Every operator goes the same way: C++ first gets the chance to overload it, then the operands' type classes are
// checked against a table, a target must be modifiable, and the operator's family builds the node.
#include "compiler/expr/sema/operators.h"

#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/base_conversion.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/operator_overload.h"
#include "compiler/expr/cxx/overload.h"
#include "compiler/expr/cxx/overloaded_names.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/builtin_operators.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/lowering/lowering.h"

#include <utility>

namespace qz {
namespace {

// Integers are accepted by every operator and belong to none of these.
enum class OperandClass : uint8_t {
    floating = 0x01,
    pointer = 0x02,
    void_value = 0x04,
    segment = 0x08,
    object = 0x10,
    member_pointer = 0x20, // closures too
};
QZ_FLAGS(OperandClass);
using OperandClasses = Flags<OperandClass>;

constexpr OperandClasses accepted_classes(ExprKind kind)
{
    using enum OperandClass;
    constexpr OperandClasses ordered = floating | pointer | segment;
    switch (kind) {
    case O_MUL:
    case O_DIV:
    case O_MUA:
    case O_DVA:
    case O_NEG: return floating;
    case O_SUB:
    case O_ADA:
    case O_SBA:
    case O_INA:
    case O_DEA:
    case O_NOP: return floating | pointer;
    case O_ADD:
    case O_GT:
    case O_LT:
    case O_GE:
    case O_LE: return ordered;
    case O_EQ:
    case O_NE:
    case O_LAND:
    case O_LOR:
    case O_NOT: return ordered | member_pointer;
    case O_ASG:
    case O_ADR: return ordered | member_pointer | object;
    case O_CO:
    case O_SEQ:
    case O_LSEQ:
    case O_ARG:
    case O_DOTMUL: // these two have messages of their own
    case O_ARWMUL: return ordered | member_pointer | object | void_value;
    case O_IND: return pointer | segment;
    default: return {};
    }
}

OperandClasses operand_class(const TypeRecord* type)
{
    if (type->is_integral() || type->is_template_kind())
        return {};
    if (type->is_floating())
        return OperandClass::floating;
    switch (type->kind) {
    case TypeKind::void_type: return OperandClass::void_value;
    case TypeKind::segment_pointer: return OperandClass::segment;
    case TypeKind::class_type: return OperandClass::object;
    case TypeKind::member_pointer:
    case TypeKind::closure: return OperandClass::member_pointer;
    default: return OperandClass::pointer;
    }
}

ExprNode* report_class_operand(ExprKind kind, const ExprNode* left, const ExprNode* right)
{
    if (!cplusplus_mode || !right)
        return error_expr(Message::illegal_structure_operation);
    if (left->type == right->type)
        return error_expr(Message::no_operator_for_same_type, expr_operator_text(kind), type_text(left->type));
    return error_expr(Message::no_operator_for_argument, expr_operator_text(kind), type_text(left->type),
                      type_text(right->type));
}

// An error node if the operator cannot take one of the operands, else null.
ExprNode* reject_operands(ExprKind kind, const ExprNode* left, const ExprNode* right)
{
    OperandClasses present = operand_class(left->type) | (right ? operand_class(right->type) : OperandClasses{});
    if (present.empty())
        return nullptr;

    OperandClasses accepted = accepted_classes(kind);
    bool operands_meet = kind != O_SEQ && kind != O_LSEQ && kind != O_ARG && kind != O_LAND && kind != O_LOR;
    if (operands_meet && present.has(OperandClass::pointer))
        accepted.clear(OperandClass::floating);

    OperandClasses rejected = present.without(accepted);
    if (rejected.empty())
        return nullptr;
    if (rejected.has(OperandClass::object))
        return report_class_operand(kind, left, right);
    if (rejected.has(OperandClass::void_value))
        return error_expr(Message::type_not_allowed);
    return error_expr(rejected.has(OperandClass::floating) ? Message::illegal_floating_point
                                                           : Message::illegal_pointer_use);
}

bool is_selected_member_function(const ExprNode* expr)
{
    return expr->kind == O_MEM_FUNC && expr->selector == O_ARW;
}

ExprNode* address_of_function_name(ExprNode* name)
{
    if (is_selected_member_function(name))
        return member_closure_node(name);
    if (!is_overload_kind(name->kind))
        return error_expr(Message::member_address_needs_qualifier);
    return apply_address_of(name);
}

// The right operand of `=` may be an overload set or a bound member, which the target's type resolves.
ExprNode* resolve_assigned_value(TypeRecord* target, ExprNode* value)
{
    if (is_selected_member_function(value) && target->is_closure())
        value = member_closure_node(value);
    return is_overload_kind(value->kind) ? resolve_overloaded_name(value, target) : resolve_to_value(value);
}

bool may_be_overloaded(ExprKind kind, const ExprNode* left, const ExprNode* right)
{
    if (kind == O_ASG)
        return left->type->is_class() && left->kind != O_PROPERTY;
    if (kind == O_CO || is_increment_kind(kind))
        return false;
    auto is_user_type = [](const ExprNode* operand) {
        return operand &&
               (operand->type->is_class() || (operand->type->is_enum() && expr_state.enum_operators_declared));
    };
    return is_user_type(left) || is_user_type(right);
}

// `*object` for a class without `operator*`; null if the class has no conversion to a pointer.
ExprNode* dereference_through_conversion(ExprNode* object)
{
    if (SymbolRecord* conversion = find_builtin_conversion(Report::yes, object, BuiltinCategory::pointer))
        return make_operator_expr(O_IND, make_implicit_member_call(conversion, object));
    return expr_state.ambiguity_found ? make_error_node() : nullptr;
}

// The operator is checked when the template is instantiated; until then only a likely type is needed.
ExprNode* make_dependent_operator(ExprKind kind, ExprNode* left, ExprNode* right)
{
    return make_expr_node(kind, is_condition_kind(kind) ? bool_type() : int_type(), left, right);
}

// Turns names into values and tries the user's operators. Returns the whole expression if that settles it, else null.
ExprNode* prepare_cxx_operands(ExprKind kind, ExprNode*& left, ExprNode*& right)
{
    if (kind == O_ADR && (left->kind == O_MEM_FUNC || left->kind == O_DEP_FUNC || is_overload_kind(left->kind)))
        return address_of_function_name(left);
    left = resolve_to_value(left);
    if (right && right->kind == O_FIELD)
        right = member_name_to_expr(right);
    if (left->is_error() || (right && right->is_error()))
        return make_error_node();
    if (is_dependent_expr(left) || is_dependent_expr(right))
        return make_dependent_operator(kind, left, right);

    if (right)
        right = dereference_if_reference(right);
    if (may_be_overloaded(kind, left, right)) {
        ExprNode* result = right ? overload_binary_operator(kind, left, right) : overload_unary_operator(kind, left);
        if (!result && kind == O_IND && left->type->is_class())
            result = dereference_through_conversion(left);
        if (result)
            return result;
    }

    if (right)
        right = kind == O_ASG ? resolve_assigned_value(left->type, right) : resolve_to_value(right);
    return right && right->is_error() ? right : nullptr;
}

ExprNode* require_modifiable(ExprNode* target)
{
    if (cplusplus_mode && is_this_parameter(target))
        return error_expr(Message::assignment_to_this);
    if (!is_lvalue(target) || target->kind == O_QUES) {
        if (!(cplusplus_mode ? yields_lvalue(target) : is_lvalue(target)))
            return error_expr(Message::lvalue_required);
        target = make_lvalue_of(target);
    }
    if (target->is_const() || (target->type->is_class() && class_has_member_flags(target->type, SymbolFlag::is_const)))
        return error_expr(Message::cannot_modify_const);
    return target;
}

// C++ gives its conditions the type `bool`; the node below the cast still computes an `int`.
ExprNode* as_truth_value(ExprNode* condition)
{
    if (!cplusplus_mode || condition->is_error())
        return condition;
    if (condition->is_constant())
        return cast_constant(bool_type(), condition);
    return make_expr_node(O_CAST, bool_type(), condition);
}

ExprNode* build_logical(ExprKind kind, ExprNode* left, ExprNode* right)
{
    left = make_condition(left);
    right = make_condition(right);
    if (left->is_error() || right->is_error())
        return make_error_node();
    return as_truth_value(make_expr_node(kind, int_type(), left, right));
}

ExprNode* build_not(ExprNode* operand)
{
    ExprNode* test = cplusplus_mode ? make_condition(operand) : make_truth_test(operand);
    if (test->is_error())
        return test;
    if (test->kind != O_NE)
        return as_truth_value(make_expr_node(O_NOT, int_type(), test));
    test->kind = O_EQ;
    return as_truth_value(test);
}

ExprNode* build_unary_arithmetic(ExprKind kind, ExprNode* operand)
{
    operand = promote_operand(operand);
    if (kind == O_NOP) {
        // `+array` is a pointer of its own, but `+c` stays the promotion of `c`.
        operand->flags.set(NodeFlag::not_lvalue);
        if (operand->kind == O_ADR)
            operand->flags.clear(NodeFlag::decayed);
        return operand;
    }
    if (kind == O_NEG && operand->type->is_unsigned() && value_size(operand->type) == target_int_size)
        report_warning(Message::negating_unsigned);
    return make_expr_node(kind, operand->type, operand);
}

ExprNode* build_conditional(ExprNode* condition, ExprNode* branches)
{
    if (!condition->is_integer_constant() && !is_dependent_expr(condition))
        condition = make_truth_test(condition);
    if (condition->is_error())
        return condition;
    ExprNode* conditional = make_expr_node(O_QUES, branches->type, condition, branches);
    conditional->flags |= branches->flags & node_qualifier_flags;
    return conditional;
}

ExprNode* build_member_pointer_selection(ExprKind kind, ExprNode* object, ExprNode* member_pointer)
{
    if (kind == O_DOTMUL) {
        if (!object->type->is_class())
            return error_expr(Message::structure_required);
        object = address_of_object(object);
    } else if (!object->type->is_pointer() || !object->type->base->is_class()) {
        return error_expr(Message::structure_pointer_required);
    }
    if (object->is_error())
        return object;
    if (!member_pointer->type->is_member_pointer())
        return error_expr(Message::member_pointer_required);

    TypeRecord* owner = member_pointer->type->member_class;
    if (TypeRecord* object_class = object->type->base; object_class != owner) {
        if (!is_accessible_base_class(owner, object_class))
            return error_expr(Message::not_a_public_base, class_name_text(owner), class_name_text(object_class));
        object = convert_to_base_pointer(NullCheck::no, object->type->target_qualifiers, owner, nullptr, object);
    }

    TypeRecord* member_type = member_pointer->type->base;
    if (!member_type->is_function())
        return make_member_pointer_access(object, member_pointer);
    ExprNode* selection = make_expr_node(O_ARWMUL, member_type, object, member_pointer);
    return make_member_function_node(nullptr, selection, owner, nullptr, O_ARWMUL);
}

ExprNode* build_operator(ExprKind kind, ExprNode* left, ExprNode* right)
{
    if (kind <= O_XOR)
        return build_arithmetic(kind, left, right);
    if (is_compound_assignment_kind(kind))
        return build_compound_assignment(kind, left, right);
    if (is_comparison_kind(kind))
        return as_truth_value(build_comparison(kind, left, right));

    switch (kind) {
    case O_ASG: return build_assignment(left, right);
    case O_INA:
    case O_DEA: return build_increment(kind, left);
    case O_CO: return build_branches(left, right);
    case O_LAND:
    case O_LOR: return build_logical(kind, left, right);
    case O_DOTMUL:
    case O_ARWMUL: return build_member_pointer_selection(kind, left, right);
    case O_NOP:
    case O_NEG:
    case O_COM: return build_unary_arithmetic(kind, left);
    case O_NOT: return build_not(left);
    case O_IND: return make_indirection(left);
    case O_ADR: return apply_address_of(left);
    case O_LSEQ: return make_left_sequence(left, right);
    case O_ARG: return prepend_call_argument(left, right);
    default: {
        ExprNode* sequence = make_sequence(left, right);
        sequence->flags |= right->flags & NodeFlag::is_const;
        return sequence;
    }
    }
}

bool lacks_property_index(ExprNode* property)
{
    int missing = count_parameters(property->symbol->property->index_parameters);
    for ([[maybe_unused]] ExprNode* index : arguments_of(property->right))
        --missing;
    return missing > 0;
}

} // namespace

ExprNode* make_operator_expr(ExprKind kind, ExprNode* left, ExprNode* right)
{
    if (left->is_error() || (right && right->is_error()))
        return left->is_error() ? left : right;
    if (kind == O_QUES)
        return build_conditional(left, right);

    if (cplusplus_mode)
        if (ExprNode* result = prepare_cxx_operands(kind, left, right))
            return result;
    if (ExprNode* error = reject_operands(kind, left, right))
        return error;
    if (is_assignment_kind(kind) || is_increment_kind(kind)) {
        left = require_modifiable(left);
        if (left->is_error())
            return left;
    }
    return build_operator(kind, left, right);
}

ExprNode* make_truth_test(ExprNode* expr)
{
    if (cplusplus_mode) {
        expr = resolve_to_value(expr);
        if (expr->type->is_class())
            expr = convert_implicitly(bool_type(), expr);
    }
    if (expr->kind == O_CAST && expr->type->is_bool() && is_condition_kind(expr->left->kind))
        return expr->left;
    if (expr->is_error() || is_condition_kind(expr->kind) || is_dependent_expr(expr))
        return expr;
    if (ExprNode* error = reject_operands(O_NOT, expr, nullptr))
        return error;

    // No conversion is needed to tell a scalar from zero.
    if (expr->type->is_integral() || is_address_type(expr->type))
        return make_expr_node(O_NE, int_type(), expr, make_int_constant(0, expr->type));
    return build_comparison(O_NE, expr, make_int_constant(0));
}

ExprNode* make_condition(ExprNode* expr)
{
    if (expr->kind == O_ASG)
        report_warning(Message::possibly_incorrect_assignment);
    return make_truth_test(expr);
}

ExprNode* make_indirection(ExprNode* pointer)
{
    if (pointer->is_error())
        return pointer;
    if (!is_address_type(pointer->type))
        return error_expr(Message::invalid_indirection);
    TypeRecord* type = pointer->type->base;
    if (type->is_void())
        return error_expr(Message::type_not_allowed);

    bool undoes_address = pointer->kind == O_ADR && pointer->left->type == type && is_object_designator(pointer->left);
    ExprNode* object = undoes_address ? pointer->left : make_expr_node(O_IND, type, pointer);
    object->flags.clear(node_qualifier_flags | NodeFlag::not_lvalue);
    object->flags |= node_flags_of(pointer->type->target_qualifiers);
    return decay_array_and_function(object);
}

ExprNode* make_index_expr(ExprNode* array, ExprNode* index)
{
    if (cplusplus_mode) {
        array = resolve_to_value(array);
        index = resolve_to_value(index);
    }
    if (array->is_error() || index->is_error())
        return make_error_node();

    if (array->kind == O_PROPERTY && lacks_property_index(array)) {
        array->right = append_call_argument(index, array->right);
        return array;
    }
    if (cplusplus_mode && array->type->is_class()) {
        if (ExprNode* call = overload_binary_operator(O_INDEX, array, index))
            return call;
        if (SymbolRecord* conversion = find_builtin_conversion(Report::no, array, BuiltinCategory::pointer))
            array = make_implicit_member_call(conversion, array);
    }
    if (index->type->is_floating())
        return error_expr(Message::illegal_floating_point);
    return make_operator_expr(O_IND, make_operator_expr(O_ADD, array, index));
}

ExprNode* make_data_member_access(SymbolRecord* member, Qualifiers qualifiers, ExprNode* pointer)
{
    TypeRecord* type = retarget_pointer_type(pointer->type, member->type, qualifiers | member->qualifiers());
    bool is_segment = type->kind == TypeKind::segment_pointer;
    if (is_segment || type->kind == TypeKind::far16_pointer)
        type = make_derived_type(type->base, type->target_qualifiers, Indirection::pointer, PointerSegment::none,
                                 TypeKind::far_pointer);

    ExprNode* address = is_segment ? make_expr_node(O_ADP, type, pointer, make_int_constant(member->value))
                                   : offset_address(cast_expression(type, pointer), member->value);
    ExprNode* object = make_expr_node(O_IND, member->type, address);
    object->flags |= node_flags_of(type->target_qualifiers);
    if (member->is_bit_field())
        return make_bitfield_node(object, member->type, member->bit_width, member->bit_offset);
    return decay_array_and_function(object);
}

ExprNode* make_c_member_access(NodeFlags flags, NameRecord* name, ExprNode* pointer)
{
    if (pointer->is_error())
        return pointer;
    SymbolRecord* member = find_member(pointer->type->base, name);
    if (!member)
        return error_expr(Message::undefined_symbol, identifier_text(name));
    note_use_for_browser(member);
    ExprNode* access = make_data_member_access(member, pointer->type->target_qualifiers, pointer);
    access->flags |= flags;
    return access;
}

ExprNode* pass_expr_through(ExprNode* expr)
{
    return expr;
}

ExprNode* pass_struct_operand_through(ExprNode* expr)
{
    return expr;
}

} // namespace qz
