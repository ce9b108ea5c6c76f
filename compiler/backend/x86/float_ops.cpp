// Floating point, on the x87 stack and in its extended precision. An operator has one operand on top of the stack and
// takes the other from memory if it can. With fast floating point the generator takes liberties: it multiplies by
// reciprocals, skips roundings and ignores NaNs in comparisons. Without, results are those of IEEE arithmetic.
#include "compiler/backend/registers/register_need.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/core/options/options.h"

#include <cmath>

namespace qz::backend {
namespace {

// Where FNSTSW leaves the result of a comparison in AH. When the operands are unordered, all three are set.
constexpr int32_t status_less = 0x01, status_unordered = 0x04, status_equal = 0x40;

bool is_long_double(const Operand& operand)
{
    return operand.is_memory() && operand.size == types::float80.size;
}

bool is_float_conversion(const BackendNode* node)
{
    return node->op == Op::convert && node->left->type->is_floating() && node->type->is_floating();
}

// The x87 reads any of the three types, so an operand need not be widened.
const BackendNode* without_float_conversions(const BackendNode* node)
{
    while (is_float_conversion(node) && (CONFIG.fast_floating_point || node->type->size > node->left->type->size))
        node = node->left;
    return node;
}

// A constant takes the room of a float when that holds it exactly.
bool is_float_constant(const BackendNode* node)
{
    return node->is_constant() && std::fabs(*node->real) <= std::numeric_limits<float>::max() &&
           static_cast<float>(*node->real) == *node->real;
}

Operand gen_float_operand(const BackendNode* node)
{
    return is_float_constant(node) ? add_pool_constant(*node->real, &types::float32) : gen_node(node);
}

// No arithmetic instruction reads a long double from memory.
bool must_be_loaded(const BackendNode* node)
{
    return node->type->size == types::float80.size && !is_float_constant(node);
}

// The constant to multiply by in place of a division, or null.
const BackendNode* reciprocal_of(const BackendNode* divisor)
{
    if (!divisor->is_constant() || !std::isnormal(*divisor->real) || !std::isnormal(1 / *divisor->real))
        return nullptr;
    int exponent = 0;
    bool is_exact = std::fabs(std::frexp(*divisor->real, &exponent)) == 0.5L;
    return is_exact || CONFIG.fast_floating_point ? make_real_node(1 / *divisor->real, &types::float80) : nullptr;
}

// One operand is on the x87 stack. The other is `second`: a float or double in memory, or on top of the first.
struct FloatOperands {
    Operand second;
    bool reversed; // `second` is the left operand
};

bool goes_first(const BackendNode* node, const BackendNode* other)
{
    if (includes_call(node->need) != includes_call(other->need))
        return includes_call(node->need);
    if (node->need.x87_count() != other->need.x87_count())
        return node->need.x87_count() > other->need.x87_count();
    return must_be_loaded(node) && !must_be_loaded(other);
}

// Completes the operands when the first, which may have had to leave the stack meanwhile, and the second are there.
FloatOperands combine(const HeldOperand& held, Operand second, bool reversed)
{
    Operand first = restore(held);
    if (first.is_memory()) {
        push_fpu_operand(second);
        second = first;
        reversed = !reversed;
    }
    return {is_long_double(second) ? push_fpu_operand(second) : second, reversed};
}

FloatOperands gen_fpu_operands(const BackendNode* left, const BackendNode* right)
{
    left = without_float_conversions(left);
    right = without_float_conversions(right);
    bool reversed = goes_first(right, left);
    if (reversed)
        std::swap(left, right);
    HeldOperand held = hold(push_fpu_operand(gen_float_operand(left)), right->need);
    return combine(held, gen_float_operand(right), reversed);
}

// Early Pentiums divide wrongly now and then. The library sets a flag on those and has a routine that avoids it.
void emit_checked_division(FloatOp division, const Operand& second)
{
    CodeLabel* flawed = new_code_label();
    CodeLabel* done = new_code_label();
    push_fpu_operand(second);
    emit_alu(Alu::cmp, Operand::at(runtime_helper_leaf("__fdivflag"), 1), 1);
    emit_conditional_jump(Condition::ne, flawed);
    emit_fpu_arith_operand(division, Operand::on_x87());
    emit_jump(done);
    place_code_label(flawed);
    if (division == FloatOp::div_reversed)
        emit_x87(X87::exchange);
    gen_helper_call("__fdiv");
    place_code_label(done);
}

Operand emit_arithmetic(FloatOp operation, const FloatOperands& operands)
{
    if (operands.reversed && operation >= FloatOp::sub)
        operation = operation == FloatOp::sub ? FloatOp::sub_reversed : FloatOp::div_reversed;
    if (operation >= FloatOp::div && CONFIG.fdiv_check) {
        emit_checked_division(operation, operands.second);
    } else {
        emit_fpu_arith_operand(operation, operands.second);
        release(operands.second);
    }
    return Operand::on_x87();
}

struct FloatOperation {
    FloatOp instruction;
    const BackendNode* right;
};

FloatOperation float_operation(const BackendNode& node)
{
    const BackendNode* right = without_float_conversions(node.right);
    switch (node.op) {
    case Op::float_add:
    case Op::float_add_assign:
    case Op::float_post_increment: return {FloatOp::add, right};
    case Op::float_subtract:
    case Op::float_subtract_assign:
    case Op::float_post_decrement: return {FloatOp::sub, right};
    case Op::float_multiply:
    case Op::float_multiply_assign: return {FloatOp::mul, right};
    default:
        const BackendNode* reciprocal = reciprocal_of(right);
        return reciprocal ? FloatOperation{FloatOp::mul, reciprocal} : FloatOperation{FloatOp::div, right};
    }
}

// The value of an assignment is what the target holds afterwards, which only fast floating point may leave unrounded.
Operand store_top(const Operand& target, Use use)
{
    bool keeps = use == Use::value && CONFIG.fast_floating_point;
    emit_fst_operand(target, keeps ? FloatStore::keep : FloatStore::pop);
    if (use == Use::value && !keeps)
        return push_fpu_operand(target);
    release(target);
    return keeps ? Operand::on_x87() : Operand{};
}

Operand store_constant(const BackendNode& constant, const Operand& target)
{
    std::array<int32_t, 3> dwords = float_constant_dwords(constant, constant.type);
    Operand zero = Operand::constant(0);
    for (int32_t done = 0; done < target.size; done += 4) {
        if (dwords[done / 4] == 0 && zero.is_immediate() && (free_registers() & caller_saved_registers).any())
            zero = into_register(zero, caller_saved_registers);
        emit_move(target.part(done, std::min(target.size - done, 4)),
                  dwords[done / 4] == 0 ? zero : Operand::constant(dwords[done / 4]));
    }
    release(zero);
    return target;
}

Operand gen_float_store(const BackendNode& node, Use use)
{
    int32_t size = node.left->type->size;
    const BackendNode* source = node.right;
    if (source->is_constant() && source->type->size == size && use == Use::effect)
        return store_constant(*source, gen_place(node.left));
    if (is_float_conversion(source) && source->type->size == size)
        source = source->left; // the store itself rounds

    Operand value = gen_node(source);
    bool copies_bytes = value.is_memory() && value.size == size && use == Use::effect;
    HeldOperand held = hold(copies_bytes ? with_single_register(value) : push_fpu_operand(value), node.left->need);
    Operand target = gen_place(node.left);
    if (copies_bytes)
        return copy_block(target, restore(held), use);
    push_fpu_operand(restore(held));
    return store_top(target, use);
}

Condition ordered_condition(Condition condition)
{
    // The parity of the tested bits is odd only when the wanted one is set alone.
    switch (condition) {
    case Condition::b: emit_high_byte_test(Register::eax, status_less | status_unordered); return Condition::np;
    case Condition::be: emit_high_byte_test(Register::eax, status_less | status_equal); return Condition::np;
    case Condition::e: emit_high_byte_test(Register::eax, status_equal | status_unordered); return Condition::np;
    case Condition::ne: emit_high_byte_test(Register::eax, status_equal | status_unordered); return Condition::p;
    default: emit_code(opcode::sahf); return condition;
    }
}

} // namespace

Operand push_fpu_operand(const Operand& value)
{
    if (!value.is_on_x87())
        emit_fld_operand(value);
    release(value);
    return Operand::on_x87();
}

Operand gen_float_operator(const BackendNode& node)
{
    if (node.op == Op::float_negate) {
        push_fpu_operand(gen_node(node.left));
        emit_x87(X87::change_sign);
        return Operand::on_x87();
    }
    auto [instruction, right] = float_operation(node);
    return emit_arithmetic(instruction, gen_fpu_operands(node.left, right));
}

Operand gen_float_assignment(const BackendNode& node, Use use)
{
    if (node.op == Op::float_store)
        return gen_float_store(node, use);

    auto [instruction, right] = float_operation(node);
    HeldOperand held = hold(push_fpu_operand(gen_float_operand(right)), node.left->need);
    Operand target = gen_place(node.left);
    retain(target);
    emit_arithmetic(instruction, combine(held, target, true));
    if (node.op < Op::float_post_increment || use == Use::effect)
        return store_top(target, use);

    emit_fld_operand(target);
    emit_x87(X87::exchange);
    store_top(target, Use::effect);
    return Operand::on_x87();
}

Condition compare_floats(const BackendNode& node)
{
    auto [second, reversed] = gen_fpu_operands(node.left, node.right);
    if (second.is_on_x87())
        emit_x87(X87::compare_pop_both);
    else
        emit_fpu_arith_operand(FloatOp::compare_pop, second);
    release(second);
    require_free(Register::eax);
    emit_x87(X87::status_to_ax);

    // The top of the stack is what the instruction compares.
    Condition condition = comparison_condition(node.op, false);
    if (reversed != second.is_on_x87())
        condition = exchanged(condition);
    if (!CONFIG.fast_floating_point)
        return ordered_condition(condition);
    emit_code(opcode::sahf);
    return condition;
}

} // namespace qz::backend
