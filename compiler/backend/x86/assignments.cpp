// Assignments of integers and of structures. The value is always evaluated before the target, which the front end
// relies on when it expands a compound assignment, and the operation is done in the target itself wherever an
// instruction can do that.
#include "compiler/backend/memory_checks/memory_checks.h"
#include "compiler/backend/registers/register_need.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/backend/x86/pseudo_registers.h"
#include "compiler/core/options/options.h"

namespace qz::backend {
namespace {

// Up to here a block is copied through a register; beyond, by the string instructions.
constexpr int32_t largest_inline_copy = 12;

struct Assignment {
    Operand target;
    Operand value;
};

// The value is an immediate or in a register, unless the target is a register.
Assignment gen_value_and_target(const BackendNode& node, RegisterMask wanted = any_register)
{
    Operand value = gen_node(node.right, wanted);
    RegisterNeed target_need = node.left->need;
    if (!target_need.empty() && !value.is_immediate())
        value = into_register(value, any_register, safe_registers_for(target_need));
    HeldOperand held = hold(value, target_need);
    Operand target = gen_place(node.left);
    value = restore(held);
    return {target, target.is_memory() && value.is_memory() ? into_register(value, any_register, wanted) : value};
}

// The old value of the variable is not needed, so the new one can be computed in its register.
Operand store_into_register_variable(const BackendNode& node, const Leaf& variable)
{
    Register reg = variable.home_register;
    Operand target = leaf_operand(variable);
    if (tree_uses_register(node.right, reg)) {
        Operand value = gen_node(node.right);
        emit_move(target, value);
        release(value);
        return target;
    }

    RegisterMask was_pinned = scratch.pinned & reg;
    uint32_t holds = std::exchange(scratch.holds[index_of(reg)], 0);
    scratch.pinned -= reg;
    scratch.held -= reg;
    gen_root_store(node, variable);
    scratch.pinned |= was_pinned;
    scratch.holds[index_of(reg)] = holds;
    if (holds)
        scratch.held |= reg;
    return target;
}

const BackendNode* without_narrowing(const BackendNode* node)
{
    bool narrows = node->op == Op::convert || (node->op == Op::direct_ref && node->offset == 0);
    return narrows ? node->left : node;
}

// `flag = a < b` and `x = -x` on a variable in memory need no register for the value.
bool store_without_register(const BackendNode& node)
{
    const BackendNode* source = node.right;
    if (!node.left->need.empty() || CONFIG.check_pointers)
        return false;
    if (node.left->type->size == 1 && is_between(without_narrowing(source)->op, Op::equal, Op::float_greater_equal)) {
        Condition condition = gen_condition(without_narrowing(source));
        emit_set(condition, gen_place(node.left));
        return true;
    }
    if ((source->op == Op::negate || source->op == Op::complement) && same_tree(node.left, source->left)) {
        emit_unary(source->op == Op::negate ? Unary::neg : Unary::bit_not, gen_place(node.left));
        return true;
    }
    return false;
}

Operand gen_store(const BackendNode& node, Use use, RegisterMask wanted)
{
    if (node.left->op == Op::pseudo_register) {
        const Leaf& pseudo = node.left->as<Leaf>();
        return load_pseudo_register(pseudo, gen_node(node.right, containing_register(pseudo.pseudo)));
    }
    if (const Leaf* variable = target_variable(node.left); variable && variable->home_register != Register::none)
        return store_into_register_variable(node, *variable);
    if (use == Use::effect && store_without_register(node))
        return {};

    auto [target, value] = gen_value_and_target(node, wanted);
    // Clearing a register and storing it is shorter than storing a dword of zeros.
    if (value.is_constant(0) && target.size == 4 &&
        (free_registers() & (scratch.touched | caller_saved_registers)).any())
        value = into_register(value, scratch.touched | caller_saved_registers, wanted);
    emit_move(target, value);
    release(target);
    return value;
}

void emit_update(Alu operation, const Operand& target, const Operand& value)
{
    bool is_unit_step =
        (operation == Alu::add || operation == Alu::sub) && (value.is_constant(1) || value.is_constant(-1));
    if (is_unit_step)
        emit_add_immediate(target, operation == Alu::add ? value.displacement : -value.displacement);
    else
        emit_alu(operation, target, value);
}

// Under -vGc a pointer that is moved is checked against the object that it points into.
void emit_checked_update(const BackendNode& node, Alu operation, const Operand& target, const Operand& value)
{
    if (CONFIG.check_pointers && node.left->type->is_pointer())
        check_pointer_update(operation, target, value);
    emit_update(operation, target, value);
}

Operand gen_alu_assignment(const BackendNode& node)
{
    Alu operation = alu_operation(node.op);
    auto [target, value] = gen_value_and_target(node);
    emit_checked_update(node, operation, target, value);
    release(value);
    return target;
}

Operand gen_post_increment(const BackendNode& node, RegisterMask wanted)
{
    Alu operation = alu_operation(node.op);
    Operand step = gen_node(node.right);
    Operand target = gen_place(node.left);
    if (target.is_memory() && free_registers().empty())
        target = with_single_register(target);
    Operand old_value = take_operand(target.size, wanted);
    emit_move(old_value, target);
    emit_checked_update(node, operation, target, step);
    release(target);
    return old_value;
}

Operand gen_multiply_assignment(const BackendNode& node, RegisterMask wanted)
{
    auto [target, value] = gen_value_and_target(node);
    if (target.is_register() && !value.is_constant()) {
        multiply_in_place(target, value);
        return target;
    }

    if (target.is_memory())
        target = with_single_register(target);
    retain(target);
    Operand product;
    if (value.is_constant()) {
        product = gen_multiply_constant(target, value.displacement, wanted);
    } else {
        product = into_scratch(value, any_register, wanted);
        multiply_in_place(product, target);
    }
    emit_move(target, product);
    release(target);
    return product;
}

// The division is one of dwords, as that of the promoted values is. A divisor that might crowd out the address of the
// target waits in the frame.
Operand gen_division_assignment(const BackendNode& node)
{
    const BackendType* type = node.left->type;
    Operand divisor = gen_node(node.right, any_register - pair_registers);
    if (!divisor.is_memory() || !node.right->need.empty())
        divisor = into_register(divisor, any_register - pair_registers);
    if (!node.left->need.empty())
        divisor = into_memory(divisor, &types::int32);

    Operand target =
        vacate(gen_place(node.left), node.left->op == Op::pseudo_register ? RegisterMask{} : pair_registers);
    retain(target);
    if (type->size < 4)
        widen(target, type->is_signed, Register::eax);
    else
        into_scratch(target, Register::eax);

    bool is_signed = node.right->type->is_signed && (type->is_signed || type->size < 4);
    auto wanted = node.op == Op::divide_assign ? DivisionResult::quotient : DivisionResult::remainder;
    Operand result = emit_division(divisor, is_signed, wanted).resized(type->size);
    emit_move(target, result);
    release(target);
    return result;
}

Operand gen_shift_assignment(const BackendNode& node)
{
    Shift shift = node.op == Op::shift_left_assign ? Shift::left : right_shift(node.left->type->is_signed);
    if (node.right->is_constant()) {
        Operand target = gen_place(node.left);
        emit_shift(shift, target, node.right->low());
        return target;
    }
    HeldOperand count = hold(into_scratch(gen_node(node.right, Register::ecx), Register::ecx), node.left->need);
    Operand target = vacate(gen_place(node.left), Register::ecx);
    release(restore(count, Register::ecx));
    emit_shift_by_cl(shift, target);
    return target;
}

void copy_through_register(const Operand& target, const Operand& source)
{
    Register reg = take_register(target.size % 2 ? byte_registers : any_register);
    for (int32_t done = 0; done < target.size;) {
        auto piece = static_cast<int32_t>(std::bit_floor(std::min<uint32_t>(target.size - done, 4)));
        emit_move(Operand::in(reg, piece), source.part(done, piece));
        emit_move(target.part(done, piece), Operand::in(reg, piece));
        done += piece;
    }
    release_registers(reg);
}

Operand with_string_registers_exchanged(Operand memory)
{
    for (Register* reg : {&memory.base, &memory.index})
        if (string_registers.has(*reg))
            *reg = *reg == Register::esi ? Register::edi : Register::esi;
    return memory;
}

// The source is addressed through at most one of ESI and EDI.
void load_block_addresses(Operand target, Operand source)
{
    if (target.registers().has(Register::esi) && source.registers().has(Register::edi)) {
        emit_exchange(Register::esi, edi);
        target = with_string_registers_exchanged(target);
        source = with_string_registers_exchanged(source);
    }
    bool target_first = target.registers().has(Register::esi);
    if (target_first)
        emit_load_address(Register::edi, target);
    emit_load_address(Register::esi, source);
    if (!target_first)
        emit_load_address(Register::edi, target);
}

Operand copy_by_string_move(const Operand& target, Operand source, Use use)
{
    if (source.registers().has_all(string_registers))
        source = address_into_register_operand(source);
    release(target);
    release(source);
    RegisterMask saved = (string_registers | Register::ecx) - free_registers();
    scratch.touched |= string_registers;
    push_registers(saved);
    load_block_addresses(target, source);
    emit_block_move(target.size);

    Operand result;
    if (use == Use::value) {
        result = Operand::at(take_register(), 0, target.size);
        emit_load_address(result.base, Operand::at(Register::edi, -target.size));
    }
    pop_registers(saved);
    return result;
}

Operand gen_block_assignment(const BackendNode& node, Use use, RegisterMask wanted)
{
    int32_t size = node.left->type->size;
    if (size == 1 || size == 2 || size == 4)
        return gen_store(node, use, wanted);
    HeldOperand held = hold(with_single_register(into_memory(gen_node(node.right), node.right->type)), node.left->need);
    Operand target = gen_place(node.left);
    return copy_block(target, restore(held), use);
}

} // namespace

void emit_block_move(int32_t size)
{
    if (size > largest_inline_copy) {
        emit_move_immediate(ecx, Operand::constant(size / 4));
        emit_code(opcode::rep, opcode::movsd);
    } else {
        for (int i = 0; i < size / 4; ++i)
            emit_code(opcode::movsd);
    }
    if (size & 2)
        emit_code(opcode::operand_size_prefix, opcode::movsd);
    if (size & 1)
        emit_code(opcode::movsb);
}

Operand copy_block(const Operand& target, const Operand& source, Use use)
{
    if (target.size > largest_inline_copy)
        return copy_by_string_move(target, source, use);
    Operand to = with_single_register(target);
    Operand from = with_single_register(source);
    copy_through_register(to, from);
    release(from);
    return to;
}

void gen_root_store(const BackendNode& store, const Leaf& variable)
{
    Operand value = gen_node(store.right, variable.home_register);
    emit_move(leaf_operand(variable), value);
    release(value);
}

Operand gen_assignment(const BackendNode& node, Use use, RegisterMask wanted)
{
    if (node.op == Op::block_store)
        return gen_block_assignment(node, use, wanted);
    if (node.left->type->is_floating())
        return gen_float_assignment(node, use);
    if (node.left->type->is_int64())
        return gen_int64_assignment(node, use);

    switch (node.op) {
    case Op::store: return gen_store(node, use, wanted);
    case Op::multiply_assign: return gen_multiply_assignment(node, wanted);
    case Op::divide_assign:
    case Op::remainder_assign: return gen_division_assignment(node);
    case Op::shift_left_assign:
    case Op::shift_right_assign: return gen_shift_assignment(node);
    case Op::post_increment:
    case Op::post_decrement: return use == Use::value ? gen_post_increment(node, wanted) : gen_alu_assignment(node);
    default: return gen_alu_assignment(node);
    }
}

} // namespace qz::backend
