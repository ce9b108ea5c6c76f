// Assignment, compound assignment, and postfix ++ and --. The back end updates a target in the target's own type;
// where that would give another result than the language's wider computation, the update is spelled out.
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/builtin_operators.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/rewrite.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/expr/tree/walk.h"

namespace qz {
namespace {

// C++ converts nothing to an enumeration implicitly. Outside -A that is only a warning.
bool may_assign_to_enum(TypeRecord* target, const TypeRecord* value)
{
    if (!cplusplus_mode || !target->is_enum() || value == target || !value->is_arithmetic())
        return true;
    if (CONFIG.is_ansi())
        report_error(Message::cannot_convert, type_text(value), type_text(target));
    else
        report_warning(Message::assigning_enum, type_text(value), type_text(target));
    return !CONFIG.is_ansi();
}

// The leaf of the temporary whose address is the hidden result argument of a call; null for any other tree.
ExprNode* find_result_slot(ExprNode* call, const SymbolRecord* temporary)
{
    if (!is_call_kind(call->kind))
        return nullptr;
    for (ExprNode* argument : arguments_of(call->kind == O_CALL_MFUN ? call->left : call->right))
        if (argument->kind == O_ADR && argument->left->symbol == temporary)
            return argument->left;
    return nullptr;
}

// Anything less may overlap, in a union, the object that the function returns.
bool is_whole_variable(const ExprNode* target)
{
    return (target->kind == O_ID || target->kind == O_AUTO || target->kind == O_PARAM) &&
           target->symbol->type == target->type;
}

// `x = f()` has the function put its result straight into `x`. Null where the value is no such call.
// Only a whole variable qualifies: anything else might overlap in part what the function is copying from.
ExprNode* redirect_result(ExprNode* target, ExprNode* value)
{
    if (value->kind != O_SEQ || !value->is_constructed_temporary() || !is_variable_kind(target->kind) ||
        has_side_effects(target))
        return nullptr;

    ExprNode* slot = nullptr;
    if (value->flags.has(NodeFlag::register_class_value))
        slot = value->left->kind == O_ASG ? value->left->left : nullptr;
    else if (is_whole_variable(target) && !target->type->has_constructors() && !target->type->has_destructor())
        slot = find_result_slot(value->left, value->temporary);
    if (!slot)
        return nullptr;

    TypeRecord* slot_type = slot->type;
    *slot = *target;
    slot->type = slot_type;
    return make_sequence(value->left, target);
}

bool gives_same_result_in_target_type(ExprKind op, const ExprNode* target, const ExprNode* value)
{
    if (target->type->is_bool())
        return false;
    if (op == O_LSH || op == O_RSH)
        return true;
    TypeRecord* common = common_arithmetic_type(target, value);
    if (common->is_integral() && op != O_DIV && op != O_MOD)
        return true;
    return type_kind_properties(common->kind).representation ==
           type_kind_properties(value_kind(target->type)).representation;
}

ExprNode* last_of_sequence(ExprNode* expr)
{
    return expr->kind == O_SEQ ? expr->right : expr;
}

ExprNode* build_pointer_update(ExprKind kind, ExprNode* target, ExprNode* value)
{
    if (!is_address_type(value->type))
        return make_expr_node(kind, target->type, target, make_pointer_offset(target, value));
    if (kind == O_SBA)
        return error_expr(Message::illegal_pointer_subtraction);
    return error_expr(is_address_type(target->type) ? Message::invalid_pointer_addition : Message::illegal_pointer_use);
}

ExprNode* build_arithmetic_update(ExprKind kind, ExprNode* target, ExprNode* value)
{
    ExprKind op = plain_operator_of(kind);
    TypeRecord* type = target->type;
    if (gives_same_result_in_target_type(op, target, value)) {
        bool is_shift = op == O_LSH || op == O_RSH;
        value = is_shift ? make_shift_count(promoted_type(target), value) : convert_implicitly(type, value);
        return make_expr_node(kind, type, target, value);
    }

    ExprNode* update = make_expr_node(kind, type, target, value);
    ExprNode* result = expand_compound_assignment(update);
    last_of_sequence(result)->right = convert_explicitly(type, build_arithmetic(op, update->left, value));
    return result;
}

} // namespace

ExprNode* build_assignment(ExprNode* target, ExprNode* value)
{
    TypeRecord* type = target->type;
    if (!cplusplus_mode && (type->is_class() || value->type->is_class()) && !same_type(type, value->type))
        return error_expr(Message::illegal_structure_operation);
    if (!may_assign_to_enum(type, value->type) || (type->is_class() && type_size(type) == 0))
        return make_error_node();

    value = convert_implicitly(type, value);
    if (value->is_error())
        return value;
    if (type->is_class())
        if (ExprNode* redirected = redirect_result(target, value))
            return redirected;
    return make_assignment_node(target, value);
}

ExprNode* build_compound_assignment(ExprKind kind, ExprNode* target, ExprNode* value)
{
    if (is_address_type(target->type) || is_address_type(value->type))
        return build_pointer_update(kind, target, value);
    if (!may_assign_to_enum(target->type, value->type))
        return make_error_node();
    return build_arithmetic_update(kind, target, value);
}

ExprNode* build_increment(ExprKind kind, ExprNode* target)
{
    TypeRecord* type = target->type;
    if (is_address_type(type))
        return make_expr_node(kind, type, target, element_size_constant(target));
    if (cplusplus_mode && type->is_enum())
        report_warning(Message::assigning_enum, type_text(int_type()), type_text(type));

    ExprNode* update = make_expr_node(kind, type, target, cast_expression(type, make_int_constant(1)));
    if (!type->is_bool())
        return update;

    // Adding 1 to the byte of a `bool` could leave a 2 in it.
    ExprNode* result = expand_increment(update);
    last_of_sequence(result)->right = build_arithmetic_update(update->kind, update->left, update->right);
    return result;
}

} // namespace qz
