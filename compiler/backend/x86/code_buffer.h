// Collects the code of one function. A jump takes no bytes here: it is only an item, until `finish_function_code` knows
// how far it goes and lays the function out.
#pragma once

#include "compiler/backend/tree/statement.h"
#include "compiler/backend/x86/code_item.h"

#include <span>

namespace qz::backend {

// A change of the live set that waits for the instruction that it goes behind.
struct PendingLiveVariables {
    bool waiting = false;
    uint32_t offset = 0;
    CandidateSet live_variables = 0;
    RegisterMask live_registers = {};
};

struct CodeBuffer {
    FunctionCode code;
    PendingLiveVariables pending_live;
    bool after_jump = false; // nothing can reach the end of the code
    uint32_t label_count = 0;
    std::vector<uint8_t> spare_bytes; // the layout's working storage, kept from one function to the next
    std::vector<uint32_t> spare_indexes;
};

extern CodeBuffer code_buffer;

void begin_function_code(BackendNode* function);

// Whether the code ends with a return, so that a jump to a very short ending may be replaced by a copy of it.
enum class Ending : uint8_t { returns, runs_on };

// Simplifies the jumps, gives each its shortest form, and moves the bytes from `prologue_start` on to the front.
void finish_function_code(uint32_t prologue_start, Ending ending);

inline uint32_t code_offset()
{
    return static_cast<uint32_t>(code_buffer.code.bytes.size());
}

template <class... Bytes>
void emit_code(Bytes... bytes)
{
    (code_buffer.code.bytes.push_back(static_cast<uint8_t>(bytes)), ...);
}

inline void emit_code_dword(uint32_t value)
{
    emit_code(value, value >> 8, value >> 16, value >> 24);
}

// The low `size` bytes of a value: 1, 2 or 4.
void emit_immediate(int32_t size, int32_t value);
void emit_code_bytes(std::span<const uint8_t> bytes);

// A dword that will hold `addend` plus the address of a symbol or label, or the distance to a symbol.
void emit_symbol_dword(BackendNode* symbol, int32_t addend, CodeFixupKind kind = CodeFixupKind::absolute);
void emit_label_dword(CodeLabel* label, int32_t addend = 0);

// The place in the code of a label of the program; it is made on first use.
CodeLabel* code_label_of(LabelRecord& label);

void place_code_label(CodeLabel* label);
void place_tail_label(CodeLabel* label);
void emit_jump(CodeLabel* label);
void emit_conditional_jump(Condition condition, CodeLabel* label);
void emit_loop_jump(JumpCode code, CodeLabel* label);

// What is emitted between these two is not instructions.
size_t begin_data_item(ItemKind kind, std::string_view text = {});
void end_data_item(size_t item);

// The code from here on belongs to `position`, unless that is unknown.
void note_line(SourcePosition position, CandidateSet live_variables = 0, RegisterMask live_registers = {});
// From here on, inside the current statement, only these variables are live in their registers.
void note_live_variables(CandidateSet live_variables, RegisterMask live_registers);
// The same from behind the next instruction on: it may be the one that gives a register over, and a stop in front of
// it still finds the variable there.
void note_live_variables_behind_next_instruction(CandidateSet live_variables, RegisterMask live_registers);
// Places a change that still waits: before the code is laid out.
void settle_live_variables();
// The variables that are live in their registers at the end of the code so far.
CandidateSet current_live_variables();

} // namespace qz::backend
