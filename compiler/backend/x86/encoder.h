// Encodes instructions from operands. Nothing here takes or releases a register: the caller passes operands that the
// instruction accepts, and the first of them gives the operand size.
#pragma once

#include "compiler/backend/x86/code_buffer.h"
#include "compiler/backend/x86/opcodes.h"
#include "compiler/backend/x86/operand.h"

namespace qz::backend {

constexpr Operand al = Operand::in(Register::eax, 1), cl = Operand::in(Register::ecx, 1);
constexpr Operand eax = Operand::in(Register::eax), edx = Operand::in(Register::edx), ecx = Operand::in(Register::ecx);
constexpr Operand esi = Operand::in(Register::esi), edi = Operand::in(Register::edi);
constexpr Operand ebp = Operand::in(Register::ebp), esp = Operand::in(Register::esp);

// The result of the last instruction, as long as that is one whose flags tell how the result compares with zero.
struct FlagsNote {
    uint32_t code_offset = 0;
    size_t item_count = 0;
    Operand result;
    bool logical = false; // carry and overflow are clear, as after TEST
};

struct EncoderState {
    // How far ESP is from where the prologue left it. Operands that are based on ESP count from there.
    int32_t esp_adjustment = 0;
    FlagsNote flags;
};

extern EncoderState encoder;

// The opcode, in its word or dword form unless `operand` is a byte, then the ModRM byte and what belongs to it.
void emit_sized(uint8_t byte_opcode, uint8_t reg_field, const Operand& operand);

// The same for an opcode that has one form.
void emit_unsized(uint8_t opcode, uint8_t reg_field, const Operand& operand);

// Loading 0 or -1 into a register changes the flags; `emit_move_immediate` never does.
void emit_move(const Operand& target, const Operand& source);
void emit_move_immediate(const Operand& target, const Operand& immediate);
void emit_extend(Register target, const Operand& narrow, bool is_signed);
void emit_load_address(Register target, const Operand& memory);
void emit_exchange(Register reg, const Operand& other);

void emit_alu(Alu operation, const Operand& target, const Operand& source);
void emit_alu(Alu operation, const Operand& target, int32_t value);
void emit_test(const Operand& operand, const Operand& register_or_immediate);
void emit_high_byte_test(Register reg, int32_t bits);
void emit_unary(Unary operation, const Operand& operand);
void emit_indirect(Indirect operation, const Operand& operand);

// By INC, DEC or nothing at all where that will do, so the flags tell nothing afterwards.
void emit_add_immediate(const Operand& target, int32_t value);

void emit_shift(Shift shift, const Operand& target, int32_t count);
void emit_shift_by_cl(Shift shift, const Operand& target);
void emit_double_shift(uint8_t shld_or_shrd, Register target, Register source, int32_t count);
void emit_multiply(const Operand& target, const Operand& source);
void emit_multiply_immediate(const Operand& target, const Operand& source, const Operand& immediate);
void emit_set(Condition condition, const Operand& byte);

// The number that stands for AH, DH, CH or BH in an instruction.
constexpr uint8_t high_byte_number(Register reg)
{
    return 4 + machine_number(reg);
}
void emit_move_from_high_byte(const Operand& target, Register source);

// These keep `esp_adjustment` true. A narrow value is pushed as a dword.
void emit_push(const Operand& operand);
void emit_pop(const Operand& operand);
void push_registers(RegisterMask registers);
void pop_registers(RegisterMask registers);
void emit_move_stack_pointer(int32_t bytes);

void emit_call(BackendNode* function);
void emit_jump_to_function(BackendNode* function);

// Calls a routine of the run-time library that removes `argument_bytes` from the stack.
void gen_helper_call(std::string_view name, int32_t argument_bytes = 0);

// The size of a floating operand in memory tells its type.
enum class FloatStore : uint8_t { pop, keep };
void emit_x87(X87 instruction);
void emit_fld_operand(const Operand& memory);
void emit_fst_operand(const Operand& memory, FloatStore mode = FloatStore::pop);
void emit_fild_operand(const Operand& memory);
void emit_fistp_operand(const Operand& memory);

// ST(0) with a float or double in memory; or ST(1) with an operand that is in ST(0), which is popped.
void emit_fpu_arith_operand(FloatOp operation, const Operand& operand);

} // namespace qz::backend
