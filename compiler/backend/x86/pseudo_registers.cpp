// Reads and writes the registers that a program names. No variable lives in those, and scratch values go there last.
#include "compiler/backend/x86/pseudo_registers.h"

#include "compiler/backend/x86/encoder.h"
#include "compiler/backend/x86/scratch_registers.h"

namespace qz::backend {
namespace {

bool is_high_byte(PseudoRegister pseudo)
{
    return pseudo >= PseudoRegister::ah && pseudo <= PseudoRegister::bh;
}

uint8_t segment_number(PseudoRegister pseudo)
{
    return static_cast<uint8_t>(int(pseudo) - int(PseudoRegister::es));
}

// CS can be loaded only by going somewhere: a far return to the next instruction does it.
void emit_far_return_to_label()
{
    CodeLabel* next = new_code_label();
    emit_push(Operand::at(next).address());
    emit_code(opcode::ret_far);
    encoder.esp_adjustment += 8;
    place_code_label(next);
}

// Only the part of the register that was named changes.
void load_general_register(const Operand& target, const Operand& value)
{
    if (value.is_immediate() && target.size < 4)
        emit_move_immediate(target, value);
    else if (target.size == 4)
        emit_move(target, value);
    else if (!value.is_register(target.base))
        emit_sized(opcode::mov_load, machine_number(target.base), value);
}

} // namespace

Operand read_pseudo_register(const Leaf& pseudo)
{
    int32_t size = pseudo.type->size;
    if (pseudo.pseudo <= PseudoRegister::ds_si) {
        Operand reg = Operand::in(containing_register(pseudo.pseudo), size);
        reg.borrowed = true;
        retain(reg);
        return reg;
    }

    Operand copy = take_operand(size);
    if (pseudo.pseudo == PseudoRegister::flags) {
        emit_code(opcode::pushf, opcode::pop_register + machine_number(copy.base));
    } else if (is_high_byte(pseudo.pseudo)) {
        emit_move_from_high_byte(copy, containing_register(pseudo.pseudo));
    } else {
        emit_unsized(opcode::mov_from_segment, segment_number(pseudo.pseudo), copy);
    }
    return copy;
}

Operand load_pseudo_register(const Leaf& pseudo, const Operand& value)
{
    PseudoRegister target = pseudo.pseudo;
    if (target <= PseudoRegister::ds_si) {
        load_general_register(Operand::in(containing_register(target), pseudo.type->size), value);
        release(value);
        return read_pseudo_register(pseudo);
    }
    if (is_high_byte(target)) {
        if (value.is_immediate())
            emit_code(opcode::mov_byte_register + high_byte_number(containing_register(target)), value.displacement);
        else
            emit_unsized(opcode::mov_load, high_byte_number(containing_register(target)), value);
        return value;
    }

    Operand source = target == PseudoRegister::flags && value.is_immediate() ? value : into_register(value);
    if (target == PseudoRegister::flags) {
        emit_push(source);
        emit_code(opcode::popf);
        encoder.esp_adjustment += 4;
    } else if (target == PseudoRegister::cs) {
        emit_push(source);
        emit_far_return_to_label();
    } else {
        emit_unsized(opcode::mov_to_segment, segment_number(target), source);
    }
    return source;
}

} // namespace qz::backend
