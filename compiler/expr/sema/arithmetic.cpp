// The promotions, the usual arithmetic conversions, and the binary arithmetic operators. Pointer arithmetic is
// spelled out here: the tree adds and subtracts bytes.
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/builtin_operators.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/value_types.h"

#include <algorithm>
#include <utility>

namespace qz {
namespace {

constexpr int bits_per_byte = 8;

// The bit field whose value the expression has, or null.
const ExprNode* bit_field_of(const ExprNode* expr)
{
    while (expr->kind == O_SEQ)
        expr = expr->right;
    if (is_assignment_kind(expr->kind) || is_increment_kind(expr->kind))
        expr = expr->left;
    return expr->kind == O_FLD ? expr : nullptr;
}

// Nothing is folded when nothing changes, which keeps a long chain of one type linear.
ExprNode* cast_operand(TypeRecord* type, ExprNode* operand)
{
    return operand->type == type ? operand : cast_expression(type, operand);
}

ExprNode* build_segment_sum(ExprNode* segment, ExprNode* pointer)
{
    TypeRecord* type = make_derived_type(pointer->type->base, pointer->type->target_qualifiers, Indirection::pointer,
                                         PointerSegment::none, TypeKind::far_pointer);
    return make_expr_node(O_ADP, type, segment, pointer);
}

ExprNode* build_pointer_sum(ExprKind kind, ExprNode* pointer, ExprNode* index)
{
    ExprNode* offset = make_pointer_offset(pointer, index);
    return offset->is_error() ? offset : make_expr_node(kind, pointer->type, pointer, offset);
}

ExprNode* build_pointer_difference(ExprNode* left, ExprNode* right)
{
    Qualifiers either = left->type->target_qualifiers | right->type->target_qualifiers;
    right = convert_implicitly(retarget_pointer_type(left->type, left->type->base, either), right);
    if (right->is_error())
        return right;
    ExprNode* bytes = make_expr_node(O_SBP, int_type(), left, right);
    return make_expr_node(O_DIV, int_type(), bytes, element_size_constant(left));
}

ExprNode* build_pointer_arithmetic(ExprKind kind, ExprNode* left, ExprNode* right)
{
    if (kind == O_SUB) {
        if (!is_address_type(left->type))
            return error_expr(Message::illegal_pointer_subtraction);
        return is_address_type(right->type) ? build_pointer_difference(left, right)
                                            : build_pointer_sum(O_SUB, left, right);
    }
    if (!is_address_type(left->type) || right->type_kind() == TypeKind::segment_pointer)
        std::swap(left, right);
    if (!is_address_type(right->type))
        return build_pointer_sum(O_ADD, left, right);
    if (left->type_kind() == TypeKind::segment_pointer && right->type->is_pointer())
        return build_segment_sum(left, right);
    return error_expr(Message::invalid_pointer_addition);
}

} // namespace

TypeRecord* promoted_type(const ExprNode* operand)
{
    TypeRecord* type = operand->type;
    if (!type->is_integral() || type->is_error() || type->is_int64())
        return type;
    if (value_size(type) < target_int_size)
        return int_type();
    if (has_unsigned_values(type))
        if (const ExprNode* field = bit_field_of(operand); field && field->bit_width < target_int_size * bits_per_byte)
            return int_type();
    return type->is_enum() ? type->underlying() : type;
}

ExprNode* promote_operand(ExprNode* expr)
{
    expr = dereference_if_reference(expr);
    ExprNode* promoted = cast_operand(promoted_type(expr), expr);
    if (promoted != expr && promoted->kind == O_CAST)
        promoted->flags.set(NodeFlag::decayed);
    return promoted;
}

TypeRecord* common_arithmetic_type(const ExprNode* left, const ExprNode* right)
{
    TypeKind a = promoted_type(left)->kind;
    TypeKind b = promoted_type(right)->kind;
    // `long` is no wider than `unsigned`, so it cannot hold all its values.
    if (std::min(a, b) == TypeKind::unsigned_int && std::max(a, b) == TypeKind::long_type)
        return basic_type(TypeKind::unsigned_long);
    return basic_type(std::max(a, b));
}

ExprNode* element_size_constant(ExprNode* pointer)
{
    TypeRecord* element = pointer->type->base;
    uint32_t size = element->is_class() ? instantiate_on_demand(element)->size : type_size(element);
    if (size == 0) {
        report_error(Message::size_of_type_unknown, type_text(element));
        size = 1;
    }
    return make_int_constant(size, pointer->type_kind() == TypeKind::far16_pointer ? TypeKind::long_type
                                                                                   : TypeKind::int_type);
}

ExprNode* scale_index(ExprNode* pointer, ExprNode* index)
{
    ExprNode* size = element_size_constant(pointer);
    index = cast_expression(int_type(), index);
    if (index->is_error() || size->value == 1)
        return index;
    if (index->kind == O_ICON)
        return make_int_constant(index->value * size->value);
    return make_expr_node(O_MUL, int_type(), index, size);
}

ExprNode* make_pointer_offset(ExprNode* pointer, ExprNode* index)
{
    if (index->type->is_int64())
        report_warning(Message::suspicious_pointer_arithmetic);
    return scale_index(pointer, index);
}

ExprNode* make_shift_count(const TypeRecord* type, ExprNode* count)
{
    count = cast_expression(unsigned_type(), count);
    if (count->kind == O_ICON && count->value >= value_size(type) * bits_per_byte)
        report_warning(Message::shift_overflow);
    return count;
}

ExprNode* build_arithmetic(ExprKind kind, ExprNode* left, ExprNode* right)
{
    if (is_address_type(left->type) || is_address_type(right->type))
        return build_pointer_arithmetic(kind, left, right);
    if (kind == O_LSH || kind == O_RSH) {
        left = promote_operand(left);
        return make_expr_node(kind, left->type, left, make_shift_count(left->type, right));
    }
    TypeRecord* type = common_arithmetic_type(left, right);
    left = cast_operand(type, left);
    right = cast_operand(type, right);
    return make_expr_node(kind, type, left, right);
}

} // namespace qz
