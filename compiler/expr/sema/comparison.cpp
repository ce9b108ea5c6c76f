// The comparisons, and the two branches of a conditional: the operators whose operands must meet in one type that
// neither of them dictates.
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/base_conversion.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/overload.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/fold/operands.h"
#include "compiler/expr/sema/builtin_operators.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/expr/tree/walk.h"

#include <optional>
#include <utility>

namespace qz {
namespace {

struct CommonPointer {
    TypeRecord* type;
    bool is_mismatch = false;
};

// Whether `to` is the more general of two pointers' targets.
bool points_to_more(const ExprNode* to, const ExprNode* from)
{
    TypeRecord* a = to->type->base;
    TypeRecord* b = from->type->base;
    if (a->is_void() || b->is_void())
        return is_null_pointer_constant(from) || (a->is_void() && !is_null_pointer_constant(to));
    if (cplusplus_mode && a->is_class() && b->is_class())
        return is_base_or_same_class(a, b);
    return same_type(a, b, cplusplus_mode ? TypeMatch::may_add_qualifiers : TypeMatch::exact);
}

// Where the two do not fit, the left one's type stands.
CommonPointer common_pointer_type(const ExprNode* left, const ExprNode* right)
{
    bool left_wins = points_to_more(left, right);
    bool right_wins = !left_wins && points_to_more(right, left);
    const TypeRecord* model = right->type_kind() > left->type_kind() ? right->type : left->type;
    TypeRecord* type = retarget_pointer_type(model, (right_wins ? right : left)->type->base,
                                             left->type->target_qualifiers | right->type->target_qualifiers);
    if (left_wins || right_wins)
        return {type};
    if (left->type->base->is_character() && right->type->base->is_character()) {
        report_warning(Message::mixing_char_pointers);
        return {type};
    }
    return {type, true};
}

// Member pointers meet in the derived class, closures in the type that takes any method.
TypeRecord* common_member_type(TypeRecord* a, TypeRecord* b)
{
    if (a->kind != b->kind)
        return a->is_member_pointer() || a->is_closure() ? a : b;
    if (a->is_closure())
        return b->base->base->return_type()->is_void() ? b : a;
    TypeRecord* derived = is_base_or_same_class(a->member_class, b->member_class) ? b : a;
    Qualifiers either = a->target_qualifiers | b->target_qualifiers;
    if (derived->base->is_function() || derived->target_qualifiers == either)
        return derived;
    return make_member_pointer_type(derived->base, either, derived->member_class, derived->member_pointer_form);
}

bool is_member_type(const TypeRecord* type)
{
    return type->is_member_pointer() || type->is_closure();
}

ExprNode* join_as(ExprKind kind, TypeRecord* result, TypeRecord* common, ConversionFlags flags, ExprNode* left,
                  ExprNode* right)
{
    left = convert_expression(flags, common, left);
    right = convert_expression(flags, common, right);
    if (left->is_error() || right->is_error())
        return make_error_node();
    return make_expr_node(kind, result, left, right);
}

struct ValueRange {
    int64_t min;
    int64_t max;
};

ValueRange range_of(const TypeRecord* type)
{
    int64_t count = int64_t{1} << (8 * value_size(type));
    return has_unsigned_values(type) ? ValueRange{0, count - 1} : ValueRange{-count / 2, count / 2 - 1};
}

// The outcome of `x op value` for every x of the range, if there is just one.
std::optional<bool> known_outcome(ExprKind op, ValueRange range, int64_t value)
{
    if (value == range.min && (op == O_GE || op == O_LT))
        return op == O_GE;
    if (value == range.max && (op == O_LE || op == O_GT))
        return op == O_LE;
    return std::nullopt;
}

// Compares an integer of at most the size of `int` with a constant in the integer's own type. Null where the two must
// be converted as usual.
ExprNode* compare_with_constant(ExprKind op, ExprNode* operand, ExprNode* constant)
{
    if (operand->is_constant() || constant->kind != O_ICON || operand->type_kind() >= TypeKind::long_type)
        return nullptr;
    TypeRecord* common = common_arithmetic_type(operand, constant);
    if (common->is_unsigned() && !has_unsigned_values(operand->type))
        return nullptr;

    int64_t value = wrap_to_type(constant->value, common);
    ValueRange range = range_of(operand->type);
    if (value < range.min || value > range.max) {
        report_warning(Message::constant_out_of_range);
        return nullptr;
    }
    std::optional<bool> outcome = known_outcome(op, range, value);
    if (!outcome)
        return make_expr_node(op, int_type(), operand, make_int_constant(value, operand->type));

    report_warning(Message::condition_always, *outcome ? "true" : "false");
    if (!CONFIG.remove_dead_code || has_side_effects(operand))
        return nullptr;
    mark_expr_uses(operand);
    return make_int_constant(*outcome);
}

void check_signedness(const ExprNode* a, const ExprNode* b)
{
    if (!has_unsigned_values(a->type))
        std::swap(a, b);
    auto is_full_word = [](const ExprNode* x) {
        return x->type->is_integral() && value_size(x->type) == target_int_size;
    };
    if (is_full_word(a) && is_full_word(b) && promoted_type(a)->is_unsigned() && !has_unsigned_values(b->type) &&
        !(b->kind == O_ICON && b->value >= 0))
        report_warning(Message::signed_unsigned_comparison);
}

ExprNode* compare_numbers(ExprKind kind, ExprNode* left, ExprNode* right)
{
    left = fold_operand(left);
    right = fold_operand(right);
    ExprNode* narrow = left->is_constant() ? compare_with_constant(swap_comparison(kind), right, left)
                                           : compare_with_constant(kind, left, right);
    if (narrow)
        return narrow;

    check_signedness(left, right);
    TypeRecord* common = common_arithmetic_type(left, right);
    return make_expr_node(kind, int_type(), left->type == common ? left : cast_expression(common, left),
                          right->type == common ? right : cast_expression(common, right));
}

// A throw-expression has no value, so it goes with a branch of any type.
ExprNode* build_throwing_branches(ExprNode* when_true, ExprNode* when_false)
{
    ExprNode*& thrower = is_throw_call(when_true) ? when_true : when_false;
    ExprNode* other = &thrower == &when_true ? when_false : when_true;
    TypeRecord* type = other->type;
    ExprNode* never_used = type->is_class() ? make_expr_node(O_IND, type, make_int_constant(0, make_pointer_type(type)))
                                            : cast_expression(type, make_int_constant(0));
    thrower = make_sequence(thrower, never_used);
    return make_expr_node(O_CO, type, when_true, when_false);
}

ExprNode* build_class_branches(ExprNode* when_true, ExprNode* when_false)
{
    if (is_accessible_base_class(when_true->type, when_false->type))
        when_false = make_base_class_view(when_false, when_true->type);
    else if (is_accessible_base_class(when_false->type, when_true->type))
        when_true = make_base_class_view(when_true, when_false->type);
    else
        return error_expr(Message::operands_need_same_type);
    return build_branches(when_true, when_false);
}

} // namespace

ExprNode* build_comparison(ExprKind kind, ExprNode* left, ExprNode* right)
{
    if (left->type->is_arithmetic() && right->type->is_arithmetic())
        return compare_numbers(kind, left, right);

    if (is_member_type(left->type) || is_member_type(right->type)) {
        for (ExprNode** operand : {&left, &right})
            if ((*operand)->type->is_bool())
                *operand = cast_expression(int_type(), *operand);
        return join_as(kind, int_type(), common_member_type(left->type, right->type), {}, left, right);
    }
    if (!is_address_type(left->type) || !is_address_type(right->type))
        return join_as(kind, int_type(), is_address_type(left->type) ? left->type : right->type, {}, left, right);

    CommonPointer common = common_pointer_type(left, right);
    if (common.is_mismatch)
        report_warning(Message::nonportable_pointer_comparison);
    return join_as(kind, int_type(), common.type, ConversionFlag::is_explicit, left, right);
}

ExprNode* build_branches(ExprNode* when_true, ExprNode* when_false)
{
    TypeRecord* a = when_true->type;
    TypeRecord* b = when_false->type;
    bool are_numbers = a->is_arithmetic() && b->is_arithmetic();
    if (same_type(a, b) && (cplusplus_mode || !are_numbers)) {
        ExprNode* branches = make_expr_node(O_CO, a, when_true, when_false);
        branches->flags |= (when_true->flags | when_false->flags) & node_qualifier_flags;
        return branches;
    }
    if (are_numbers) {
        TypeRecord* common = common_arithmetic_type(when_true, when_false);
        return make_expr_node(O_CO, common, cast_expression(common, when_true), cast_expression(common, when_false));
    }

    if (cplusplus_mode && (is_throw_call(when_true) || is_throw_call(when_false)))
        return build_throwing_branches(when_true, when_false);
    if (cplusplus_mode && a->is_class() && b->is_class())
        return build_class_branches(when_true, when_false);
    if (a->is_void() || b->is_void() || (!cplusplus_mode && (a->is_class() || b->is_class())))
        return error_expr(Message::operands_need_same_type);

    if ((a->is_class() && b->is_pointer()) || (a->is_pointer() && b->is_class())) {
        ExprNode*& object = a->is_class() ? when_true : when_false;
        if (SymbolRecord* conversion = find_builtin_conversion(Report::no, object, BuiltinCategory::pointer)) {
            object = make_implicit_member_call(conversion, object);
            return make_operator_expr(O_CO, when_true, when_false);
        }
    }
    if (is_address_type(a) && is_address_type(b)) {
        CommonPointer common = common_pointer_type(when_true, when_false);
        if (common.is_mismatch)
            return error_expr(Message::operands_need_same_type);
        return join_as(O_CO, common.type, common.type, ConversionFlag::is_explicit, when_true, when_false);
    }
    bool has_pointer = is_address_type(a) || is_address_type(b);
    if (!has_pointer && !is_member_type(a) && !is_member_type(b))
        return error_expr(Message::operands_need_same_type);
    TypeRecord* common = !has_pointer ? common_member_type(a, b) : is_address_type(a) ? a : b;
    return join_as(O_CO, common, common, {}, when_true, when_false);
}

} // namespace qz
