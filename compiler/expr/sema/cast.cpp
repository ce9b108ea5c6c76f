// The mechanical side of a conversion. Where the bits stay as they are the node only gets the new type, so the back
// end sees an O_CAST just where it has work to do. That is also why a cast between types of one size leaves an lvalue
// an lvalue, which old programs rely on; -A switches it off.
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/fold/operands.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/rewrite.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/expr/tree/walk.h"

namespace qz {
namespace {

TypeKind representation_of(const TypeRecord* type)
{
    return type_kind_properties(value_kind(type)).representation;
}

bool is_word_like(const TypeRecord* type)
{
    return type->is_integral() || is_address_type(type);
}

bool needs_only_new_type(const TypeRecord* type, const ExprNode* expr)
{
    const TypeRecord* from = expr->type;
    if (expr->kind == O_ADR && type->is_pointer_or_reference())
        return true;
    if (is_enumeration_field(expr))
        return false;
    if (CONFIG.is_ansi() || !is_word_like(type) || !is_word_like(from) || type->is_bool())
        return false;
    return representation_of(type) == representation_of(from) ||
           (is_object_designator(expr) && value_size(type) == value_size(from));
}

// The result is a value now, but a volatile object is still read as one.
ExprNode* retype(TypeRecord* type, ExprNode* expr)
{
    expr->type = type;
    expr->flags.clear(NodeFlag::is_const | NodeFlag::decayed);
    return expr;
}

ExprNode* cast_constant_operand(TypeRecord* type, ExprNode* constant)
{
    if (type->is_member_pointer())
        return make_memptr_constant_node(type, nullptr);
    if (type->is_closure())
        return make_null_closure(type);
    if (type->is_arithmetic() || is_address_type(type))
        return cast_constant(type, constant);
    return make_expr_node(O_CAST, type, constant);
}

} // namespace

ExprNode* cast_expression(TypeRecord* type, ExprNode* expr)
{
    expr = fold_operand(expr);
    if (type->is_enum() && !cplusplus_mode)
        type = type->underlying();
    TypeRecord* from = expr->type;
    if (from == type || expr->is_error())
        return expr;
    if (from->is_void())
        return error_expr(Message::void_value_not_allowed);
    if (expr->kind == O_PROPERTY || is_dependent_expr(expr))
        return make_expr_node(O_CAST, type, expr);

    if (expr->is_constant())
        return cast_constant_operand(type, expr);
    if (needs_only_new_type(type, expr))
        return retype(type, expr);

    bool narrows =
        type->is_integral() && from->is_integral() && !type->is_bool() && value_size(type) < value_size(from);
    if (narrows && !CONFIG.is_ansi())
        return retype(type, retype_integer_tree(value_kind(type), expr));
    if (type->kind == TypeKind::float_type && expr->kind == O_CAST && from->is_floating() && expr->left->type == type)
        return expr->left;
    return make_expr_node(O_CAST, type, expr);
}

} // namespace qz
