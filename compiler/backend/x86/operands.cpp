// The heart of the expression generator: it sends each node to its generator, turns leaves and references into
// operands, and decides in which order the two operands of an operator are evaluated. An operand is left where it is
// for as long as possible, so that a variable or an array element can be part of the instruction that uses it.
#include "compiler/backend/memory_checks/memory_checks.h"
#include "compiler/backend/registers/register_need.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/backend/x86/pseudo_registers.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"

#include <algorithm>

namespace qz::backend {
namespace {

Operand constant_operand(const BackendNode& node)
{
    if (node.type->is_floating())
        return add_pool_constant(*node.real, node.type);
    return Operand::constant(node.value, node.type->size);
}

// What a reference lies in. Only the outermost reference of a chain is an access.
Operand gen_object(const BackendNode* node, RegisterMask wanted, AccessBase* base)
{
    if (is_reference(node->op))
        return gen_reference(node, wanted, base);
    if (base && node->is_leaf())
        save_base_address(*base, node->as<Leaf>());
    return node->is_leaf() || node->op == Op::sequence ? gen_place(node) : gen_node(node, wanted);
}

// A part of a value that need not be in memory: a cast to a narrower type, or a member of a small structure.
Operand gen_component(const BackendNode& node, RegisterMask wanted, AccessBase* base)
{
    const BackendType* type = node.type;
    Operand whole = gen_object(node.left, wanted, base);
    bool is_integral = !whole.is_on_x87() && !type->is_floating();
    if (!whole.is_memory() && is_integral && node.offset == 0 && type->size <= whole.size)
        return narrow(whole, type, wanted);
    if (whole.is_register() && type->fits_register() && node.offset > 0 && node.offset + type->size <= whole.size) {
        whole = into_scratch(whole.resized(4), any_register, wanted);
        emit_shift(Shift::right_logical, whole, 8 * node.offset);
        return narrow(whole, type, wanted);
    }
    return into_memory(whole, node.left->type).part(node.offset, type->size);
}

// The register variable that `*p++` or `*p--` steps, or null.
const Leaf* stepped_pointer(const BackendNode& reference)
{
    const BackendNode* pointer = reference.left;
    if (reference.op != Op::indirect_ref || CONFIG.check_pointers ||
        (pointer->op != Op::post_increment && pointer->op != Op::post_decrement))
        return nullptr;
    const Leaf* variable = target_variable(pointer->left);
    return variable && variable->home_register != Register::none ? variable : nullptr;
}

int32_t step_of(const BackendNode& increment)
{
    return static_cast<int32_t>(increment.op == Op::post_increment ? increment.right->value : -increment.right->value);
}

Operand gen_indirection(const BackendNode& node, RegisterMask wanted, AccessBase* base)
{
    int32_t size = node.type->size;
    if (const Leaf* pointer = stepped_pointer(node)) {
        emit_add_immediate(Operand::in(pointer->home_register), step_of(*node.left));
        return Operand::at(pointer->home_register, node.offset).part(-step_of(*node.left), size);
    }

    Operand pointer = base && base->wanted ? gen_checked_pointer(node.left, *base) : gen_node(node.left, wanted);
    if (pointer.is_immediate() && !CONFIG.check_pointers) {
        pointer.location = Location::memory;
        return pointer.part(node.offset, size);
    }
    return Operand::at(into_register(pointer, any_register, wanted).base, node.offset, size);
}

// Reading `*p++` needs no copy of the old pointer when the value is fetched before the step.
Operand read_through_stepped_pointer(const BackendNode& node, const Leaf& pointer, RegisterMask wanted)
{
    Operand object = Operand::at(pointer.home_register, node.offset, node.type->size);
    Operand value = node.type->is_floating() ? Operand::on_x87() : take_operand(object.size, wanted);
    if (value.is_on_x87())
        emit_fld_operand(object);
    else
        emit_move(value, object);
    emit_add_immediate(Operand::in(pointer.home_register), step_of(*node.left));
    release(object);
    return value;
}

// The object of an indexed reference, in a form to which an index can be added.
Operand gen_indexable(const BackendNode* node, AccessBase* base)
{
    Operand object = into_memory(gen_object(node, any_register, base), node->type);
    return object.index == Register::none ? object : address_into_register_operand(object);
}

Operand gen_indexed(const BackendNode& node, RegisterMask wanted, AccessBase* base)
{
    const BackendNode* array = node.left;
    const BackendNode* subscript = node.right;
    if (base && array->op == Op::indexed_ref)
        base->wanted = true;

    Operand object, index;
    if (array->need < (subscript->need | RegisterNeed::general(1))) {
        HeldOperand held = hold(into_register(gen_node(subscript, wanted), any_register, wanted), array->need);
        object = gen_indexable(array, base);
        index = restore(held);
    } else {
        HeldOperand held = hold(gen_indexable(array, base), subscript->need | RegisterNeed::general(1));
        index = into_register(gen_node(subscript));
        object = restore(held);
    }
    object.index = index.base;
    object.scale = node.scale;
    return object.part(node.offset, node.type->size);
}

Operand gen_address(const BackendNode& node, RegisterMask wanted)
{
    if (node.left->op == Op::code_label)
        return Operand::at(code_label_of(node.left->as<LabelRecord>())).address();
    if (CONFIG.check_pointers)
        return gen_checked_address(node, wanted);
    return address_of_operand(gen_object(node.left, wanted, nullptr), node.left->type, wanted);
}

Operand gen_common_value(const BackendNode& node, RegisterMask wanted)
{
    const Leaf& temporary = node.left->as<Leaf>();
    if (temporary.home_register == Register::none)
        return gen_node(node.right, wanted);

    Operand home = leaf_operand(temporary).resized(node.type->size);
    std::vector<const BackendNode*>& defined = scratch.defined_temporaries;
    if (!node.flags.has(NodeFlag::defines_temporary)) {
        bool is_defined = !may_compute(node) || std::find(defined.begin(), defined.end(), &temporary) != defined.end();
        discard_uses(is_defined ? node.right : node.left);
        return is_defined ? home : gen_node(node.right, wanted);
    }

    Operand value = gen_node(node.right, wanted);
    emit_move(home, value);
    defined.push_back(&temporary);
    release(value);
    return home;
}

// The result is copied out of its variable, which an expanded function next to this one may go on to change.
Operand gen_sequence(const BackendNode& node, RegisterMask wanted)
{
    gen_side_effects(node.left);
    Operand value = gen_node(node.right, wanted);
    return value.is_register() ? into_scratch(value, any_register, wanted) : value;
}

Operand gen_first_of_sequence(const BackendNode& node, RegisterMask wanted)
{
    const BackendType* type = node.left->type;
    Operand value = gen_node(node.left, wanted);
    HeldOperand held = hold(value.is_immediate() ? value : load_value(value, type, wanted), node.right->need);
    gen_side_effects(node.right);
    value = restore(held);
    return type->is_floating() ? push_fpu_operand(value) : value;
}

void drop_value(const Operand& value, const BackendNode& node)
{
    if (value.is_on_x87())
        emit_x87(X87::drop);
    else if (value.is_memory() && node.is_volatile() && node.type->fits_register())
        emit_alu(Alu::cmp, value, 0); // the read is an effect
    release(value);
}

// The first of two operands, in a scratch register that the second leaves alone if there is such a one.
Operand gen_first_operand(const BackendNode* node, RegisterNeed second, RegisterMask wanted)
{
    RegisterMask safe = safe_registers_for(second) & (node->type->size == 1 ? byte_registers : any_register);
    if (safe.empty())
        return into_scratch(gen_node(node, wanted), any_register, wanted);
    wanted = (wanted & safe).any() ? wanted & safe : safe;
    Operand value = gen_node(node, wanted);
    return is_scratch(value) && !second.destroyed().has(value.base) ? value : into_scratch(value, safe, wanted);
}

} // namespace

Operand leaf_operand(const Leaf& leaf)
{
    int32_t size = leaf.type->size;
    if (leaf.home_register != Register::none)
        return Operand::in(leaf.home_register, size);
    if (leaf.address_register != Register::none)
        return Operand::at(leaf.address_register, 0, size);
    if (leaf.op == Op::pseudo_register)
        return read_pseudo_register(leaf);
    if (leaf.op == Op::thread_cell)
        return {.location = Location::memory, .in_thread_block = true, .size = 4, .displacement = leaf.offset};
    if (leaf.storage == LeafStorage::argument_temporary)
        return Operand::at(Register::esp, leaf.offset, size);
    if (leaf.storage == LeafStorage::frame)
        return frame_operand(leaf.offset, size);
    return Operand::at(const_cast<Leaf*>(&leaf), size);
}

Operand gen_reference(const BackendNode* node, RegisterMask wanted, AccessBase* base)
{
    check_stack_depth();
    switch (node->op) {
    case Op::direct_ref: return gen_component(*node, wanted, base);
    case Op::indirect_ref: return gen_indirection(*node, wanted, base);
    case Op::indexed_ref: return gen_indexed(*node, wanted, base);
    default: return gen_object(node, wanted, base);
    }
}

Operand gen_place(const BackendNode* node)
{
    for (; node->op == Op::sequence; node = node->right)
        gen_side_effects(node->left);
    if (node->is_leaf())
        return leaf_operand(node->as<Leaf>());
    if (!is_reference(node->op))
        return gen_node(node);
    return CONFIG.check_pointers ? gen_checked_access(node, any_register) : gen_reference(node, any_register, nullptr);
}

Operand gen_node(const BackendNode* node, RegisterMask wanted)
{
    Op op = node->op;
    if (node->is_variable())
        return leaf_operand(node->as<Leaf>());
    if (op == Op::constant)
        return constant_operand(*node);

    check_stack_depth();
    if (is_reference(op)) {
        const Leaf* pointer = stepped_pointer(*node);
        bool loads_first = node->type->is_floating() || (node->type->fits_register() && node->type->size > 1) ||
                           (node->type->fits_register() && (free_registers() & byte_registers).any());
        if (pointer && loads_first)
            return read_through_stepped_pointer(*node, *pointer, wanted);
        return CONFIG.check_pointers ? gen_checked_access(node, wanted) : gen_reference(node, wanted, nullptr);
    }
    if (is_assignment(op))
        return gen_assignment(*node, Use::value, wanted);
    if (is_comparison(op) || is_between(op, Op::logical_and, Op::logical_not))
        return gen_truth_value(*node, wanted);
    if (is_between(op, Op::add, Op::complement))
        return gen_integer_operator(*node, wanted);
    if (is_between(op, Op::add64, Op::complement64))
        return gen_int64_operator(*node);
    if (is_between(op, Op::float_add, Op::float_negate))
        return gen_float_operator(*node);

    switch (op) {
    case Op::pseudo_register:
    case Op::thread_cell:
    case Op::string_pool: return leaf_operand(node->as<Leaf>());
    case Op::function: return leaf_operand(node->as<Leaf>()).address();
    case Op::nothing: return {};
    case Op::address_of: return gen_address(*node, wanted);
    case Op::convert: return gen_conversion(*node, wanted);
    case Op::call: return gen_call(*node);
    case Op::intrinsic_call: return gen_intrinsic(*node);
    case Op::common_value: return gen_common_value(*node, wanted);
    case Op::sequence: return gen_sequence(*node, wanted);
    case Op::first_of_sequence: return gen_first_of_sequence(*node, wanted);
    case Op::conditional: return gen_conditional(*node, Use::value, wanted);
    default: internal_error();
    }
}

void gen_side_effects(const BackendNode* node)
{
    check_stack_depth();
    Op op = node->op;
    if (op == Op::constant)
        return;
    if (is_assignment(op))
        return release(gen_assignment(*node, Use::effect, any_register));
    if (op == Op::conditional)
        return release(gen_conditional(*node, Use::effect, any_register));
    if (op == Op::convert)
        return gen_side_effects(node->left);
    if (op == Op::address_of && is_reference(node->left->op))
        return release(CONFIG.check_pointers ? gen_address_checked_object(node->left)
                                             : gen_reference(node->left, any_register, nullptr));

    if (op == Op::logical_and || op == Op::logical_or) {
        CodeLabel* done = new_code_label();
        if (op == Op::logical_and)
            jump_if_false(done, node->left);
        else
            jump_if_true(done, node->left);
        gen_side_effects(node->right);
        place_code_label(done);
    } else if (op == Op::sequence || op == Op::first_of_sequence || is_between(op, Op::add, Op::shift_right) ||
               is_between(op, Op::add64, Op::shift_right64)) {
        gen_side_effects(node->left);
        gen_side_effects(node->right);
    } else {
        drop_value(gen_node(node), *node);
    }
}

Operand address_of_operand(const Operand& object, const BackendType* type, RegisterMask wanted)
{
    Operand memory = into_memory(object, type);
    if (memory.is_absolute())
        return memory.address();
    bool is_pointer_itself = memory.index == Register::none && memory.displacement == 0 && !memory.is_relocated();
    if (is_pointer_itself && scratch.allocatable.has(memory.base))
        return Operand::in(memory.base);
    release(memory);
    Register reg = take_register(any_register, wanted);
    emit_load_address(reg, memory);
    return Operand::in(reg);
}

Operand load_value(const Operand& value, const BackendType* type, RegisterMask wanted)
{
    if (type->is_floating())
        return push_fpu_operand(value);
    if (type->is_int64())
        return into_register_pair(value);
    if (type->size == 0 || type->size > 4)
        return value;
    if (type->size == 3 && value.is_memory()) {
        // The byte behind the object may not be there to be read.
        Operand whole = copy_block(alloc_frame_temporary(3), value, Use::value).resized(4);
        return into_scratch(whole, any_register, wanted).resized(3);
    }
    return into_scratch(value, any_register, wanted);
}

OperandPair gen_binary_operands(const BackendNode* left, const BackendNode* right, RegisterMask wanted)
{
    if (right->need.empty()) {
        Operand first = gen_node(left, wanted);
        return {first, gen_node(right)};
    }
    bool right_first = left->need < right->need;
    const BackendNode* second = right_first ? left : right;
    HeldOperand held = hold(gen_first_operand(right_first ? right : left, second->need, wanted), second->need);
    Operand second_value = gen_node(second, wanted);
    Operand first_value = restore(held);
    return right_first ? OperandPair{second_value, first_value} : OperandPair{first_value, second_value};
}

OperandPair gen_operands_into(const BackendNode* left, RegisterMask left_mask, const BackendNode* right,
                              RegisterMask right_mask)
{
    if (left->need < right->need) {
        OperandPair exchanged = gen_operands_into(right, right_mask, left, left_mask);
        return {exchanged.right, exchanged.left};
    }
    HeldOperand held = hold(into_scratch(gen_node(left, left_mask), left_mask), right->need);
    Operand right_value = into_scratch(gen_node(right, right_mask), right_mask);
    return {restore(held, left_mask), right_value};
}

Operand load_saved_free_register(const Operand& operand)
{
    if (CONFIG.processor != Processor::pentium || !operand.is_memory() || operand.size == 2)
        return operand;
    RegisterMask spare = free_registers() & scratch.touched & (operand.size == 1 ? byte_registers : any_register);
    return spare.any() ? into_scratch(operand, spare) : operand;
}

} // namespace qz::backend
