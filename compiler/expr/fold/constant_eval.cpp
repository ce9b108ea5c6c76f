// Operators and casts on constants. Integers are computed in 64 unsigned bits and then wrapped to the node's type,
// so the host never overflows or traps. The result takes the place of the left operand.
#include "compiler/expr/fold/constant_eval.h"

#include "compiler/expr/fold/extended_real.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/value_types.h"

#include <bit>
#include <cmath>
#include <optional>

namespace qz {
namespace {

constexpr int segment_shift = 16;

ExprNode* become_integer(ExprNode* constant, int64_t value, TypeRecord* type)
{
    constant->kind = type->is_int64() ? O_LCON : O_ICON;
    constant->type = type;
    constant->flags = {};
    constant->value = wrap_to_type(value, type);
    return constant;
}

Extended10 round_to_type(Extended10 value, const TypeRecord* type)
{
    if (type->kind == TypeKind::float_type)
        return ldouble_round_to_float(value);
    return type->kind == TypeKind::double_type ? ldouble_round_to_double(value) : value;
}

ExprNode* become_real(ExprNode* constant, Extended10 value, TypeRecord* type)
{
    constant->kind = O_FCON;
    constant->type = type;
    constant->flags = {};
    constant->set_real(round_to_type(value, type));
    return constant;
}

int64_t integer_value(const ExprNode* constant)
{
    return wrap_to_type(constant->value, constant->type);
}

Extended10 real_value(const ExprNode* constant)
{
    if (constant->kind == O_FCON)
        return constant->real();
    int64_t value = integer_value(constant);
    return has_unsigned_values(constant->type) ? static_cast<Extended10>(static_cast<uint64_t>(value))
                                               : static_cast<Extended10>(value);
}

// With a NaN on either side only != holds.
template <class Number>
bool compare(ExprKind kind, Number a, Number b)
{
    switch (kind) {
    case O_EQ: return a == b;
    case O_NE: return a != b;
    case O_GT: return a > b;
    case O_LT: return a < b;
    case O_GE: return a >= b;
    default: return a <= b;
    }
}

void report_integer_overflow()
{
    if (CONFIG.is_ansi())
        report_error(Message::numeric_constant_too_large);
    else
        report_warning(Message::integer_overflow);
}

// Dividing by zero leaves the dividend, so that `#if` and array bounds can go on.
int64_t divide(ExprKind kind, int64_t a, int64_t b, bool is_unsigned)
{
    if (b == 0) {
        if (in_evaluator())
            report_error(Message::division_by_zero);
        else
            report_warning(Message::division_by_zero_warning);
        return a;
    }
    if (is_unsigned) {
        auto x = static_cast<uint64_t>(a), y = static_cast<uint64_t>(b);
        return static_cast<int64_t>(kind == O_DIV ? x / y : x % y);
    }
    if (b == -1)
        return kind == O_DIV ? combine_constants(O_MUL, a, -1) : 0;
    return kind == O_DIV ? a / b : a % b;
}

std::optional<int64_t> evaluate_integers(const ExprNode* node, int64_t a, int64_t b)
{
    bool is_unsigned = has_unsigned_values(node->type);
    int count = static_cast<int>(b & (node->type->is_int64() ? 63 : 31));
    if (is_comparison_kind(node->kind))
        return has_unsigned_values(node->left->type) ? compare<uint64_t>(node->kind, a, b) : compare(node->kind, a, b);

    switch (node->kind) {
    case O_ADD:
    case O_MUL:
    case O_AND:
    case O_OR:
    case O_XOR: return combine_constants(node->kind, a, b);
    case O_SUB:
    case O_SBP: return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    case O_DIV:
    case O_MOD: return divide(node->kind, a, b, is_unsigned);
    case O_LSH: return a << count;
    case O_RSH: return is_unsigned ? static_cast<int64_t>(static_cast<uint64_t>(a) >> count) : a >> count;
    case O_LAND: return a && b;
    case O_LOR: return a || b;
    case O_ADP:
        return node->left->type_kind() == TypeKind::segment_pointer ? (a << segment_shift) + b
                                                                    : a + (b << segment_shift);
    case O_NEG: return combine_constants(O_MUL, a, -1);
    case O_COM: return ~a;
    case O_NOT: return !a;
    default: return std::nullopt;
    }
}

ExprNode* fold_integers(ExprNode* node)
{
    std::optional<int64_t> result =
        evaluate_integers(node, integer_value(node->left), node->right ? integer_value(node->right) : 0);
    if (!result)
        return node;

    bool can_overflow = node->kind >= O_ADD && node->kind <= O_MUL && !has_unsigned_values(node->type);
    if (can_overflow && value_size(node->type) == target_int_size && *result != wrap_to_type(*result, node->type))
        report_integer_overflow();
    return become_integer(node->left, *result, node->type);
}

ExprNode* fold_reals(ExprNode* node)
{
    Extended10 a = node->left->real();
    Extended10 b = node->right ? node->right->real() : 0;
    if (is_comparison_kind(node->kind))
        return become_integer(node->left, compare(node->kind, a, b), node->type);

    switch (node->kind) {
    case O_ADD: return become_real(node->left, a + b, node->type);
    case O_SUB: return become_real(node->left, a - b, node->type);
    case O_MUL: return become_real(node->left, a * b, node->type);
    case O_DIV:
        if (b == 0 && in_evaluator()) {
            report_error(Message::division_by_zero);
            return node->left;
        }
        return become_real(node->left, a / b, node->type);
    case O_NEG: return become_real(node->left, -a, node->type);
    default: return node;
    }
}

} // namespace

int64_t combine_constants(ExprKind op, int64_t a, int64_t b)
{
    switch (op) {
    case O_ADD: return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    case O_MUL: return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    case O_AND: return a & b;
    case O_OR: return a | b;
    default: return a ^ b;
    }
}

ExprNode* fold_constant_operands(ExprNode* node)
{
    const ExprNode* left = node->left;
    const ExprNode* right = node->right;
    if (!left || node->kind >= O_IND)
        return node;
    if (left->is_integer_constant() && (!right || right->is_integer_constant()))
        return fold_integers(node);
    if (left->kind == O_FCON && (!right || right->kind == O_FCON))
        return fold_reals(node);
    return node;
}

ExprNode* cast_constant(TypeRecord* type, ExprNode* constant)
{
    if (type->is_bool())
        return become_integer(constant, real_value(constant) != 0, type);
    if (!type->is_floating()) {
        int64_t value = constant->kind == O_FCON ? ldouble_to_long(constant->real()) : integer_value(constant);
        return become_integer(constant, value, type);
    }

    Extended10 value = real_value(constant);
    if (CONFIG.is_ansi() && std::isinf(round_to_type(value, type)) && !std::isinf(value))
        report_error(Message::numeric_constant_too_large);
    return become_real(constant, value, type);
}

int exact_log2(uint64_t value)
{
    return std::has_single_bit(value) ? std::countr_zero(value) : -1;
}

} // namespace qz
