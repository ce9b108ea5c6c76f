// 64-bit integers. A value is computed in EDX:EAX, one dword after the other, and the second operand comes from memory
// or is an immediate; when it has to be computed too, the first waits on the stack. Multiplication, division and shifts
// by a variable count are the run-time library's.
#include "compiler/backend/x86/expressions.h"

namespace qz::backend {
namespace {

constexpr Operand zero = Operand::constant(0);

void emit_bitwise_half(Alu operation, const Operand& target, const Operand& source)
{
    if (source.is_constant(operation == Alu::bit_and ? -1 : 0))
        return;
    bool sets_low_bits = operation == Alu::bit_or && source.is_constant() && source.displacement >> 8 == 0;
    if (operation == Alu::bit_and && source.is_constant(0))
        emit_move(target, zero);
    else if (sets_low_bits && target.is_register())
        emit_alu(operation, target.resized(1), source);
    else
        emit_alu(operation, target, source);
}

void emit_alu64(Alu operation, const Operand& target, const Operand& source)
{
    if (operation != Alu::add && operation != Alu::sub) {
        emit_bitwise_half(operation, target.low_half(), source.low_half());
        emit_bitwise_half(operation, target.high_half(), source.high_half());
    } else if (source.is_constant(0)) { // the low dwords make no carry
        int64_t high = source.high;
        emit_add_immediate(target.high_half(), static_cast<int32_t>(operation == Alu::add ? high : -high));
    } else {
        emit_alu(operation, target.low_half(), source.low_half());
        emit_alu(operation == Alu::add ? Alu::adc : Alu::sbb, target.high_half(), source.high_half());
    }
}

void emit_move64(const Operand& target, const Operand& source)
{
    emit_move(target.low_half(), source.low_half());
    emit_move(target.high_half(), source.high_half());
}

Operand gen_into_pair(const BackendNode* node)
{
    return into_register_pair(gen_node(node));
}

Operand pushed_value()
{
    return Operand::at(Register::esp, encoder.esp_adjustment, 8);
}

Operand gen_alu_operator(const BackendNode& node)
{
    Alu operation = alu_operation(node.op);
    const BackendNode* left = node.left;
    const BackendNode* right = node.right;
    if (operation != Alu::sub && (left->need < right->need || left->is_constant()))
        std::swap(left, right);

    HeldOperand first = hold(gen_into_pair(left), right->need);
    if (!first.spilled) {
        Operand second = gen_node(right);
        emit_alu64(operation, first.operand, second);
        release(second);
        return first.operand;
    }

    Operand second = gen_into_pair(right);
    if (operation == Alu::sub) {
        emit_alu64(operation, pushed_value(), second);
        release(second);
        return restore(first);
    }
    emit_alu64(operation, second, pushed_value());
    emit_move_stack_pointer(8);
    return second;
}

const char* helper_name(Op op, bool is_signed)
{
    switch (op) {
    case Op::multiply64: return "__llmul";
    case Op::divide64: return is_signed ? "__lldiv" : "__lludiv";
    case Op::remainder64: return is_signed ? "__llmod" : "__llumod";
    case Op::shift_left64: return "__llshl";
    default: return is_signed ? "__llshr" : "__llushr";
    }
}

void call_arithmetic_helper(Op op, bool is_signed)
{
    require_free(Register::ecx);
    gen_helper_call(helper_name(op, is_signed), 8);
}

// A shift by less than a dword moves bits from one half into the other.
Operand shift_within_halves(const Operand& value, Shift shift, int32_t count)
{
    Operand pair = into_register_pair(value);
    if (count == 0)
        return pair;
    if (shift == Shift::left)
        emit_double_shift(opcode::shld, Register::edx, Register::eax, count);
    else
        emit_double_shift(opcode::shrd, Register::eax, Register::edx, count);
    emit_shift(shift, shift == Shift::left ? eax : edx, count);
    return pair;
}

// Of a longer shift only one half of the value is left, and from 64 on nothing but the sign.
Operand shift_across_halves(const Operand& value, Shift shift, int32_t count)
{
    release(value);
    Operand pair = take_register_pair();
    if (shift == Shift::right_arithmetic && count >= 64) {
        emit_move(edx, value.high_half());
        emit_shift(shift, edx, 31);
        emit_move(eax, edx);
        return pair;
    }

    bool leftward = shift == Shift::left;
    const Operand& kept = leftward ? edx : eax;
    emit_move(kept, count >= 64 ? zero : leftward ? value.low_half() : value.high_half());
    if (shift == Shift::right_arithmetic)
        emit_code(opcode::cdq);
    emit_shift(shift, kept, count - 32);
    if (shift != Shift::right_arithmetic)
        emit_move(leftward ? eax : edx, zero);
    return pair;
}

Operand shift_by_constant(const Operand& value, Op op, const BackendNode& count, bool is_signed)
{
    Shift shift = op == Op::shift_left64 ? Shift::left : right_shift(is_signed);
    auto bits = static_cast<int32_t>(std::min<uint64_t>(count.value, 64));
    return bits < 32 ? shift_within_halves(value, shift, bits) : shift_across_halves(value, shift, bits);
}

Operand gen_shift(const BackendNode& node)
{
    bool is_signed = node.type->is_signed;
    if (node.right->is_constant())
        return shift_by_constant(gen_node(node.left), node.op, *node.right, is_signed);

    Operand pair, count;
    if (node.right->need.empty()) {
        pair = gen_into_pair(node.left);
        count = into_scratch(gen_node(node.right), Register::ecx);
    } else {
        HeldOperand held = hold(into_scratch(gen_node(node.right, Register::ecx), Register::ecx), node.left->need);
        pair = gen_into_pair(node.left);
        count = restore(held, Register::ecx);
    }
    gen_helper_call(helper_name(node.op, is_signed));
    release(count);
    return pair;
}

// The value is an immediate or in EDX:EAX, and the target is addressed without those.
OperandPair gen_target_and_value(const BackendNode& node)
{
    Operand value = gen_node(node.right);
    HeldOperand held = hold(value.is_immediate() ? value : into_register_pair(value), node.left->need);
    Operand target = gen_place(node.left);
    if (held.spilled)
        target = vacate(target, pair_registers);
    return {target, restore(held)};
}

// Only a function's result arrives as a floating value in a 64-bit integer's place; it is rounded, not truncated.
Operand store_rounded(const BackendNode& node)
{
    HeldOperand held = hold(push_fpu_operand(gen_node(node.right)), node.left->need);
    Operand target = gen_place(node.left);
    push_fpu_operand(restore(held));
    emit_fistp_operand(target);
    return target;
}

Operand load_target(const Operand& target)
{
    retain(target);
    return into_register_pair(target);
}

Operand gen_post_increment(const BackendNode& node)
{
    Operand target = vacate(gen_place(node.left), pair_registers);
    Operand old_value = load_target(target);
    emit_alu64(alu_operation(node.op), target, gen_node(node.right));
    release(target);
    return old_value;
}

// The second operand waits on the stack, and the address of the target in a register that the library preserves.
Operand gen_computed_assignment(const BackendNode& node)
{
    Op operation = Op(int(node.op) - int(Op::add_assign64) + int(Op::add64));
    bool is_signed = node.left->type->is_signed;
    bool shifts = operation >= Op::shift_left64;
    bool is_inline = shifts && node.right->is_constant();
    if (!is_inline)
        push_argument(node.right);

    Operand target = vacate(gen_place(node.left), is_inline ? pair_registers : caller_saved_registers);
    Operand pair = load_target(target);
    if (is_inline) {
        shift_by_constant(pair, operation, *node.right, is_signed);
    } else if (shifts) {
        require_free(Register::ecx);
        emit_pop(ecx);
        gen_helper_call(helper_name(operation, is_signed));
    } else {
        call_arithmetic_helper(operation, is_signed && node.right->type->is_signed);
    }
    emit_move64(target, pair);
    release(target);
    return pair;
}

} // namespace

Operand gen_int64_operator(const BackendNode& node)
{
    switch (node.op) {
    case Op::multiply64:
    case Op::divide64:
    case Op::remainder64:
        push_argument(node.right);
        gen_into_pair(node.left);
        call_arithmetic_helper(node.op, node.type->is_signed);
        return Operand::in_pair();
    case Op::shift_left64:
    case Op::shift_right64: return gen_shift(node);
    case Op::negate64:
        gen_into_pair(node.left);
        emit_unary(Unary::neg, eax);
        emit_alu(Alu::adc, edx, 0);
        emit_unary(Unary::neg, edx);
        return Operand::in_pair();
    case Op::complement64:
        gen_into_pair(node.left);
        emit_unary(Unary::bit_not, eax);
        emit_unary(Unary::bit_not, edx);
        return Operand::in_pair();
    default: return gen_alu_operator(node);
    }
}

Operand gen_int64_assignment(const BackendNode& node, Use use)
{
    if (node.right->type->is_floating())
        return store_rounded(node);
    if (is_between(node.op, Op::multiply_assign64, Op::remainder_assign64) ||
        is_between(node.op, Op::shift_left_assign64, Op::shift_right_assign64))
        return gen_computed_assignment(node);
    if (node.op >= Op::post_increment64 && use == Use::value)
        return gen_post_increment(node);

    auto [target, value] = gen_target_and_value(node);
    if (node.op == Op::store64) {
        emit_move64(target, value);
        release(target);
        return value;
    }
    emit_alu64(alu_operation(node.op), target, value);
    release(value);
    return target;
}

Int64Comparison compare_int64(const BackendNode& node)
{
    Int64Comparison result{comparison_condition(node.op, node.left->type->is_signed),
                           comparison_condition(node.op, false), new_code_label()};
    auto exchange = [&](auto& a, auto& b) {
        std::swap(a, b);
        result.high = exchanged(result.high);
        result.low = exchanged(result.low);
    };
    const BackendNode* left = node.left;
    const BackendNode* right = node.right;
    if (left->is_constant() || left->need < right->need)
        exchange(left, right);

    Operand first = gen_node(left);
    if (!right->is_constant() || !first.is_memory())
        first = into_register_pair(first);
    // A first operand that is in the way waits in the frame: on the stack it would have to be removed on two paths.
    if (!right->need.empty() && !has_room_for(right->need))
        first = into_memory(first, left->type);
    Operand second = gen_node(right);
    if (first.is_memory() && !second.is_immediate()) {
        second = into_register_pair(second);
        exchange(first, second);
    }

    emit_alu(Alu::cmp, first.high_half(), second.high_half());
    emit_conditional_jump(Condition::ne, result.decided);
    emit_alu(Alu::cmp, first.low_half(), second.low_half());
    release(first);
    release(second);
    return result;
}

} // namespace qz::backend
