// Calls. Stack arguments are evaluated in the order in which they are pushed. Register arguments follow, the hardest
// first, each straight into its register; one that the rest would destroy waits on the stack.
#include "compiler/backend/memory_checks/memory_checks.h"
#include "compiler/backend/registers/register_need.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"

#include <algorithm>

namespace qz::backend {
namespace {

// A larger structure is pushed by a loop.
constexpr int32_t largest_unrolled_push = 20;

int32_t stack_size_of(const BackendType* type)
{
    return static_cast<int32_t>((type->size + 3u) & ~3u);
}

// The last one to three bytes of an object, read without touching what lies behind it.
void push_rest(const Operand& rest)
{
    Register reg = take_register(rest.size % 2 ? byte_registers : any_register);
    if (rest.size == 3) {
        emit_move(Operand::in(reg, 1), rest.part(2, 1));
        emit_shift(Shift::left, Operand::in(reg), 16);
    }
    emit_move(Operand::in(reg, std::min(rest.size, 2)), rest);
    emit_push(Operand::in(reg));
    release_registers(reg);
}

void push_dwords_by_loop(Operand object, int32_t count)
{
    CodeLabel* again = new_code_label();
    Operand counter = into_scratch(Operand::constant(count - 1));
    object.index = counter.base;
    object.scale = 2;
    place_code_label(again);
    emit_push(object);
    emit_add_immediate(counter, -1);
    emit_conditional_jump(Condition::ns, again);
    encoder.esp_adjustment -= 4 * (count - 1);
    release(counter);
}

void push_block_argument(Operand object)
{
    int32_t dwords = object.size / 4;
    bool by_loop = dwords * 4 > largest_unrolled_push;
    if (by_loop)
        object = address_into_register_operand(object);
    if (object.size % 4 != 0) {
        object = with_single_register(object);
        push_rest(object.part(dwords * 4, object.size % 4));
    }
    if (by_loop)
        push_dwords_by_loop(object, dwords);
    else
        while (dwords-- > 0)
            emit_push(object.part(dwords * 4));
    release(object);
}

void push_float_constant(const BackendNode& constant)
{
    std::array<int32_t, 3> dwords = float_constant_dwords(constant, constant.type);
    for (int32_t i = stack_size_of(constant.type) / 4; i-- > 0;)
        emit_push(Operand::constant(dwords[i]));
}

void push_value(Operand value, const BackendType* type)
{
    if (value.is_on_x87()) {
        emit_move_stack_pointer(-stack_size_of(type));
        return emit_fst_operand(Operand::at(Register::esp, encoder.esp_adjustment, type->size));
    }
    if (value.is_memory() && (value.size > 4 || value.size == 3 || value.size == 0))
        return push_block_argument(value);

    bool for_speed = CONFIG.optimization == Optimization::on && CONFIG.speed_weight != 0;
    if (value.is_memory() && (value.size < 4 || for_speed))
        value = into_register(value);
    if (type->is_int64())
        emit_push(value.high_half());
    emit_push(value.low_half());
    release(value);
}

int32_t push_arguments_last_first(const BackendNode* cell)
{
    check_stack_depth();
    if (!cell)
        return 0;
    int32_t bytes = push_arguments_last_first(cell->right);
    return bytes + push_argument(cell->left);
}

// A function's name may come under a cast.
const BackendNode* named_function(const BackendNode* callee)
{
    while (callee->op == Op::direct_ref && callee->offset == 0)
        callee = callee->left;
    return callee->op == Op::function ? callee : nullptr;
}

Operand callable(const Operand& address)
{
    bool is_symbol = address.symbol && address.displacement == 0;
    return address.is_immediate() && !is_symbol ? into_register(address.resized(4)) : address.resized(4);
}

Operand gen_callee(const BackendNode* callee)
{
    const BackendNode* function = named_function(callee);
    return callable(gen_node(function ? function : callee));
}

Operand virtual_function(const VirtualSlot& slot, Register object)
{
    Register table = take_register();
    emit_move(Operand::in(table), Operand::at(object, slot.table_pointer_offset));
    return Operand::at(table, slot.slot_offset);
}

// The arguments of a `__fastcall` function that go into registers, and its address if that has to be computed.
class RegisterArguments {
public:
    // Returns whether there was a register left for it.
    bool add_argument(const BackendNode* argument)
    {
        Register reg = (caller_saved_registers - used_).first();
        if (reg == Register::none || !is_register_argument(argument))
            return false;
        used_ |= reg;
        entries_[count_++] = {argument, reg};
        return true;
    }

    // Loads the registers, and returns the function's address.
    Operand load(const BackendNode* callee)
    {
        bool is_virtual = callee->op == Op::virtual_slot;
        bool is_computed = !is_virtual && !callee->need.empty();
        if (is_computed)
            entries_[count_++] = {callee, any_register - used_};
        evaluate();

        Operand address;
        for (size_t i = count_; i-- > 0;) {
            Operand value = restore(entries_[i].held, entries_[i].registers);
            if (entries_[i].node == callee && !used_.has(value.base))
                address = value.resized(4);
        }
        if (!is_computed)
            address = is_virtual ? virtual_function(callee->as<VirtualSlot>(), Register::eax) : gen_callee(callee);
        release_registers(used_);
        return address;
    }

private:
    struct Entry {
        const BackendNode* node = nullptr;
        RegisterMask registers;
        HeldOperand held = {};
    };

    void evaluate()
    {
        std::span<Entry> entries(entries_.data(), count_);
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            std::iter_swap(entry, std::max_element(entry, entries.end(), [](const Entry& a, const Entry& b) {
                               return a.node->need < b.node->need;
                           }));
            RegisterNeed later;
            for (auto other = entry + 1; other != entries.end(); ++other)
                later |= other->node->need;
            entry->held = hold(into_scratch(gen_node(entry->node, entry->registers), entry->registers), later);
        }
    }

    std::array<Entry, caller_saved_registers.count() + 1> entries_;
    size_t count_ = 0;
    RegisterMask used_;
};

struct PreparedCall {
    Operand address;
    int32_t pushed = 0;
};

PreparedCall pass_arguments_first_to_last(const BackendNode& call)
{
    PreparedCall prepared;
    RegisterArguments in_registers;
    bool has_registers = call.protocol == CallProtocol::in_registers;
    for (const BackendNode* cell = call.right; cell; cell = cell->right)
        if (!has_registers || !in_registers.add_argument(cell->left))
            prepared.pushed += push_argument(cell->left);
    prepared.address = has_registers ? in_registers.load(call.left) : gen_callee(call.left);
    return prepared;
}

PreparedCall pass_arguments(const BackendNode& call)
{
    if (call.protocol == CallProtocol::in_registers || call.protocol == CallProtocol::left_to_right)
        return pass_arguments_first_to_last(call);
    if (call.left->op != Op::virtual_slot) {
        int32_t pushed = push_arguments_last_first(call.right);
        return {gen_callee(call.left), pushed};
    }
    int32_t pushed = push_arguments_last_first(call.right->right);
    Operand object = into_register(gen_node(call.right->left));
    emit_push(object);
    release(object);
    return {virtual_function(call.left->as<VirtualSlot>(), object.base), pushed + 4};
}

Operand call_result(const BackendType* type)
{
    if (type->is_void())
        return {};
    if (type->is_floating())
        return Operand::on_x87();
    if (type->is_int64())
        return take_register_pair();
    take_register(Register::eax);
    return type->size > 4 ? Operand::at(Register::eax, 0, type->size) : eax.resized(type->size);
}

} // namespace

int32_t push_argument(const BackendNode* argument)
{
    if (Leaf* temporary = argument_temporary_of(argument)) {
        emit_move_stack_pointer(-stack_size_of(temporary->type));
        temporary->offset = encoder.esp_adjustment;
        temporary->traits.set(LeafFlag::placed);
        gen_side_effects(argument);
        return stack_size_of(temporary->type);
    }
    if (argument->is_constant() && argument->type->is_floating())
        push_float_constant(*argument);
    else if (CONFIG.check_pointers && argument->op == Op::address_of)
        push_value(address_of_operand(gen_address_checked_object(argument->left), argument->left->type, any_register),
                   argument->type);
    else
        push_value(gen_node(argument), argument->type);
    return stack_size_of(argument->type);
}

Operand gen_call(const BackendNode& node)
{
    auto [address, pushed] = pass_arguments(node);
    release(address);
    require_free(caller_saved_registers);
    // A variable that dies in this statement in a register that the call takes is gone once the call starts, not
    // at the statement's end: its live range ends here.
    note_clobbered_registers(caller_saved_registers);
    note_used_up_registers();
    if (address.is_immediate())
        emit_call(address.symbol);
    else
        emit_indirect(Indirect::call, address);

    if (node.protocol != CallProtocol::caller_pops)
        encoder.esp_adjustment += pushed;
    else if (pushed == 4)
        emit_pop(ecx);
    else
        emit_move_stack_pointer(pushed);
    return call_result(node.type);
}

} // namespace qz::backend
