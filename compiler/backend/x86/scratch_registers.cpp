// The bookkeeping of scratch registers and frame temporaries within one statement.
#include "compiler/backend/x86/scratch_registers.h"

#include "compiler/backend/registers/register_need.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/encoder.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"

namespace qz::backend {

ScratchState scratch;
const StateRegion scratch_region{scratch};

namespace {

// Of the eight x87 registers, two stay free for the operands of whatever operator is being generated.
constexpr int most_x87_held = 6;

RegisterMask registers_of(CandidateSet variables)
{
    RegisterMask registers;
    for (variables &= scratch.register_variables; variables; variables &= variables - 1)
        registers |= current_function.candidates[std::countr_zero(variables)].leaf->home_register;
    return registers;
}

// A register that is about to take another value: the variables that die in the statement and live there are used up.
void use_up(Register reg)
{
    for (CandidateSet dying = scratch.dying; dying; dying &= dying - 1) {
        const int candidate = std::countr_zero(dying);
        if (current_function.candidates[candidate].leaf->home_register == reg) {
            scratch.used_up |= CandidateSet{1} << candidate;
            scratch.dying &= ~(CandidateSet{1} << candidate);
        }
    }
}

// Nothing has written the register yet, so its variables' live ranges end behind the next instruction, which may be
// the one that does.
void note_reuse(Register reg)
{
    use_up(reg);
    if (!scratch.used_up)
        return;
    const CandidateSet live = current_live_variables() & ~scratch.used_up;
    note_live_variables_behind_next_instruction(live, registers_of(live));
    scratch.used_up = 0;
}

void add_hold(Register reg)
{
    if (!(scratch.allocatable - scratch.pinned).has(reg))
        return;
    ++scratch.holds[index_of(reg)];
    scratch.held |= reg;
}

void drop_hold(Register reg)
{
    if (scratch.held.has(reg) && --scratch.holds[index_of(reg)] == 0)
        scratch.held -= reg;
}

// Whether `found` holds for the home register of a leaf of the tree; the walk stops at the first such leaf.
template <class Predicate>
bool any_register_use(const BackendNode* tree, Predicate found)
{
    check_stack_depth();
    for (; tree; tree = tree->right) {
        if (tree->is_leaf())
            return found(tree->as<Leaf>().home_register);
        if (any_register_use(tree->left, found))
            return true;
    }
    return false;
}

template <class Action>
void for_each_register_use(const BackendNode* tree, Action action)
{
    any_register_use(tree, [&](Register home) {
        action(home);
        return false;
    });
}

RegisterMask registers_for_size(int32_t size)
{
    return size == 1 ? byte_registers : any_register;
}

HeldOperand hold_on_x87(RegisterNeed next)
{
    if (!includes_call(next) && scratch.x87_held < most_x87_held) {
        ++scratch.x87_held;
        return {Operand::on_x87()};
    }
    return {into_memory(Operand::on_x87(), &types::float80)};
}

} // namespace

void note_statement_line(const Statement& statement)
{
    CandidateSet live = statement.sets.live_before & scratch.register_variables;
    note_line(statement.position, live, registers_of(live));
}

void begin_statement_registers(const Statement& statement)
{
    const StatementSets& sets = statement.sets;
    note_statement_line(statement);

    // The old value of the variable that the statement is there to assign is of no use afterwards.
    const BackendNode* computed = statement.left;
    CandidateSet surviving = sets.live_after;
    if (const Leaf* target = root_store_target(statement)) {
        surviving &= ~candidate_bit(*target);
        computed = computed->right;
    }

    scratch.pinned = registers_of(surviving);
    scratch.dying = sets.live_before & ~surviving & scratch.register_variables;
    scratch.used_up = 0;
    scratch.held = {};
    scratch.holds = {};
    scratch.temporary_top = 0;
    scratch.defined_temporaries.clear();
    if ((sets.live_before | sets.def_set) & ~surviving & scratch.register_variables)
        for_each_register_use(computed, add_hold);
}

void note_clobbered_registers(RegisterMask registers)
{
    for (; !registers.empty(); registers -= registers.first())
        use_up(registers.first());
}

void note_used_up_registers()
{
    if (!scratch.used_up)
        return;
    const CandidateSet live = current_live_variables() & ~scratch.used_up;
    note_live_variables(live, registers_of(live));
    scratch.used_up = 0;
}

void discard_uses(const BackendNode* tree)
{
    for_each_register_use(tree, drop_hold);
}

bool tree_uses_register(const BackendNode* tree, Register reg)
{
    return any_register_use(tree, [&](Register home) { return home == reg; });
}

void require_free(RegisterMask registers)
{
    if (!free_registers().has_all(registers))
        throw RegisterShortage{};
}

Register take_register(RegisterMask allowed, RegisterMask wanted)
{
    RegisterMask choice = allowed & free_registers();
    if (choice.empty())
        throw RegisterShortage{};
    for (RegisterMask better : {wanted, any_register - scratch.named, scratch.preferred})
        if ((choice & better).any())
            choice &= better;

    Register reg = choice.first();
    note_reuse(reg);
    scratch.preferred = (scratch.preferred.has(reg) ? scratch.preferred : caller_saved_registers) - reg;
    scratch.touched |= reg;
    add_hold(reg);
    return reg;
}

Operand take_operand(int32_t size, RegisterMask wanted)
{
    return Operand::in(take_register(registers_for_size(size), wanted), size);
}

void take_registers(RegisterMask all)
{
    for (Register reg : all)
        take_register(reg);
}

Operand take_register_pair()
{
    take_registers(pair_registers);
    return Operand::in_pair();
}

void retain(const Operand& operand)
{
    if (operand.is_pair()) {
        add_hold(Register::eax);
        add_hold(Register::edx);
    }
    add_hold(operand.base);
    add_hold(operand.index);
}

void release(const Operand& operand)
{
    if (operand.is_pair())
        release_registers(pair_registers);
    drop_hold(operand.base);
    drop_hold(operand.index);
}

void release_registers(RegisterMask registers)
{
    for (Register reg : registers)
        drop_hold(reg);
}

bool is_scratch(const Operand& operand)
{
    if (!operand.is_register() || operand.borrowed || scratch.holds[index_of(operand.base)] != 1)
        return false;
    note_reuse(operand.base); // its holder may overwrite it now
    return true;
}

Operand into_register(const Operand& value, RegisterMask allowed, RegisterMask wanted)
{
    if (value.is_register() && (allowed & registers_for_size(value.size)).has(value.base))
        return value;
    return into_scratch(value, allowed, wanted);
}

Operand into_scratch(const Operand& value, RegisterMask allowed, RegisterMask wanted)
{
    allowed &= registers_for_size(value.size);
    if (is_scratch(value) && allowed.has(value.base))
        return value;
    release(value);
    Operand result = Operand::in(take_register(allowed, wanted), value.size);
    emit_move(result, value);
    return result;
}

Operand into_register_pair(const Operand& value)
{
    if (value.is_pair())
        return value;
    Operand source = value.registers().has_all(pair_registers) ? address_into_register_operand(value) : value;
    release(source);
    Operand pair = take_register_pair();
    bool low_first = !source.registers().has(Register::eax);
    if (low_first)
        emit_move(eax, source.low_half());
    bool same_halves = source.is_immediate() && source.high != 0 && source.high == source.displacement;
    emit_move(edx, same_halves ? eax : source.high_half());
    if (!low_first)
        emit_move(eax, source.low_half());
    return pair;
}

Operand address_into_register_operand(const Operand& memory, RegisterMask allowed)
{
    release(memory);
    Register reg = take_register(allowed, memory.registers());
    emit_load_address(reg, memory);
    Operand result = Operand::at(reg, 0, memory.size);
    result.in_thread_block = memory.in_thread_block;
    return result;
}

Operand with_single_register(const Operand& memory)
{
    return (memory.registers() & scratch.held).count() > 1 ? address_into_register_operand(memory) : memory;
}

Operand vacate(const Operand& operand, RegisterMask registers)
{
    if ((operand.registers() & registers).empty())
        return operand;
    RegisterMask others = any_register - registers;
    return operand.is_memory() ? address_into_register_operand(operand, others) : into_scratch(operand, others);
}

Operand into_memory(const Operand& value, const BackendType* type)
{
    if (value.is_memory())
        return value;
    Operand temporary = alloc_frame_temporary(type->size);
    if (value.is_on_x87()) {
        emit_fst_operand(temporary);
    } else {
        emit_move(temporary.low_half(), value.low_half());
        if (type->size > 4)
            emit_move(temporary.high_half(), value.high_half());
    }
    release(value);
    return temporary;
}

bool has_room_for(RegisterNeed need)
{
    return !scratch.cautious && enough_registers_for(free_registers(), need);
}

RegisterMask safe_registers_for(RegisterNeed need)
{
    return first_operand_mask(free_registers(), need);
}

HeldOperand hold(const Operand& operand, RegisterNeed next)
{
    if (operand.is_on_x87())
        return hold_on_x87(next);
    if (next.empty() || (operand.registers() & scratch.held).empty() || has_room_for(next))
        return {operand};

    Operand waiting = operand;
    if (operand.is_memory()) {
        waiting = address_into_register_operand(operand);
        if (has_room_for(next))
            return {waiting};
    }
    if (waiting.is_pair())
        emit_push(edx);
    emit_push(waiting.is_pair() ? eax : Operand::in(waiting.base));
    release(waiting);
    return {waiting, true};
}

Operand restore(const HeldOperand& held, RegisterMask allowed)
{
    Operand operand = held.operand;
    if (operand.is_on_x87())
        --scratch.x87_held;
    if (!held.spilled)
        return operand;
    if (operand.is_pair()) {
        emit_pop(eax);
        emit_pop(edx);
        return take_register_pair();
    }
    operand.base = take_register(operand.is_register() ? allowed & registers_for_size(operand.size) : allowed);
    operand.borrowed = false;
    emit_pop(Operand::in(operand.base));
    return operand;
}

Operand frame_operand(int32_t offset, int32_t size)
{
    return Operand::at(current_function.esp_frame ? Register::esp : Register::ebp, offset, size);
}

Operand alloc_frame_temporary(int32_t size)
{
    int32_t start = scratch.temporary_top;
    int32_t guard_byte = CONFIG.check_frames;
    scratch.temporary_top = (start + size + guard_byte + 3) & ~3;
    scratch.temporary_maximum = std::max(scratch.temporary_maximum, scratch.temporary_top);
    int32_t variables = current_function.frame_counter;
    return frame_operand(current_function.esp_frame ? start - variables : variables - scratch.temporary_top, size);
}

} // namespace qz::backend
