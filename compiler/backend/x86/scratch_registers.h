// Which registers an expression may compute in.
//
// Every operand holds the registers that it uses until it is released. A register variable that is still needed after
// the statement pins its register. One that dies in the statement starts with a hold for each of its occurrences, which
// pass to the operands made from them, so its register becomes a scratch register with its last use.
//
// The rule that keeps registers from running out: when the generator of a node begins, the free registers meet the
// node's need. The allocator sees to that for a whole statement, and a generator that has a value in hand passes it to
// `hold` before it goes on to another operand.
#pragma once

#include "compiler/backend/tree/function_record.h"
#include "compiler/backend/x86/operand.h"

#include <array>

namespace qz::backend {

// Thrown if that rule should ever fail. The function is then generated again, cautiously.
struct RegisterShortage {};

struct ScratchState {
    RegisterMask allocatable;
    RegisterMask named;     // by the program itself; these are taken last
    RegisterMask touched;   // by the function so far
    RegisterMask preferred; // rotates, so that neighbouring values get different registers
    RegisterMask pinned;
    RegisterMask held;
    std::array<uint32_t, register_count> holds = {};
    CandidateSet register_variables = 0;
    bool cautious = false; // no variable has a register, and no value stays in one while another is computed
    int x87_held = 0;
    int32_t temporary_top = 0;
    int32_t temporary_maximum = 0;
    std::vector<const BackendNode*> defined_temporaries; // the common values that this statement has computed
    // Variables whose value the statement uses up: once their register is given to another value they no longer
    // live there, which the debug information learns behind the next instruction, or at a call in front of it.
    CandidateSet dying = 0;
    CandidateSet used_up = 0;
};

extern ScratchState scratch;

// Sets the registers up for a statement or a condition leaf, and notes its source line.
void begin_statement_registers(const Statement& statement);

void note_statement_line(const Statement& statement);

// Tells the debug information which variables are no longer in their registers: before a call, whose return address
// an outer frame of the call stack shows.
void note_used_up_registers();
// The registers that a call is about to take: the variables that die in the statement and live there are used up.
void note_clobbered_registers(RegisterMask registers);

// Gives up the holds that the variables in a tree have, because the tree will not be generated.
void discard_uses(const BackendNode* tree);

// Whether a variable in the tree lives in the register.
bool tree_uses_register(const BackendNode* tree, Register reg);

inline RegisterMask free_registers()
{
    return scratch.allocatable - scratch.pinned - scratch.held;
}

// A free register of `allowed`; one of `wanted` if possible.
Register take_register(RegisterMask allowed = any_register, RegisterMask wanted = any_register);
Operand take_operand(int32_t size, RegisterMask wanted = any_register);
void take_registers(RegisterMask all);
Operand take_register_pair();

// For an instruction or a call that destroys them.
void require_free(RegisterMask registers);

void retain(const Operand& operand);
void release(const Operand& operand);
void release_registers(RegisterMask registers);

// Whether the operand is a register that nothing else depends on, so that it may be overwritten.
bool is_scratch(const Operand& operand);

// Each of these consumes its operand and returns the same value in a register of `allowed`; the second in one that may
// be overwritten.
Operand into_register(const Operand& value, RegisterMask allowed = any_register, RegisterMask wanted = any_register);
Operand into_scratch(const Operand& value, RegisterMask allowed = any_register, RegisterMask wanted = any_register);
Operand into_register_pair(const Operand& value);

// The same object, addressed through one scratch register of `allowed`.
Operand address_into_register_operand(const Operand& memory, RegisterMask allowed = any_register);

// The same object, holding at most one register.
Operand with_single_register(const Operand& memory);

// The same value or object, no longer in or addressed through any of `registers`.
Operand vacate(const Operand& operand, RegisterMask registers);

// The same value in memory: what is not there already goes into a frame temporary.
Operand into_memory(const Operand& value, const BackendType* type);

// A value that waits while something else is computed. If that needs its registers, it waits on the stack.
struct HeldOperand {
    Operand operand;
    bool spilled = false;
};

// Whether code with this need can be generated while the values in hand stay where they are.
bool has_room_for(RegisterNeed need);

// The registers in which a value can wait, unspilled, for code with the given need.
RegisterMask safe_registers_for(RegisterNeed need);

HeldOperand hold(const Operand& operand, RegisterNeed next);

// A spilled value comes back in a register of `allowed`, a 64-bit one in EDX:EAX, which the caller has left free.
// A spilled floating value does not come back: it is in memory from then on.
Operand restore(const HeldOperand& held, RegisterMask allowed = any_register);

// A place in the frame, counted as the offsets of variables are.
Operand frame_operand(int32_t offset, int32_t size);

// Lasts until the end of the statement.
Operand alloc_frame_temporary(int32_t size);

} // namespace qz::backend
