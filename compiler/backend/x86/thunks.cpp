// Thunks: the few instructions between a virtual table or a member pointer and the function that is really meant. They
// leave the arguments as they are, and a `this` that arrives in EAX leaves them no register to spare.
#include "compiler/backend/x86/encoder.h"
#include "compiler/backend/x86/function_code.h"

namespace qz::backend {
namespace {

void begin_thunk(BackendNode* thunk)
{
    begin_function_code(thunk);
    encoder = {};
}

void finish_thunk()
{
    place_code_label(function_code().end_label);
    finish_function_code(code_offset(), Ending::runs_on);
}

Operand this_operand(ThunkThis self)
{
    return self.in_register ? eax : Operand::at(Register::esp, self.stack_offset + 4);
}

// Goes to the address in EAX, and gives EAX back the value that was pushed.
void jump_and_restore_eax()
{
    emit_exchange(Register::eax, Operand::at(Register::esp, encoder.esp_adjustment));
    emit_code(opcode::ret);
}

} // namespace

void gen_adjustor_thunk_code(BackendNode* thunk, ThunkThis self, int32_t adjustment, BackendNode* target)
{
    begin_thunk(thunk);
    if (self.in_register)
        emit_add_immediate(eax, adjustment);
    else
        emit_alu(Alu::add, this_operand(self), adjustment);
    emit_jump_to_function(target);
    finish_thunk();
}

void gen_vcall_thunk_code(BackendNode* thunk, ThunkThis self, int32_t table_pointer_offset, int32_t slot_offset)
{
    begin_thunk(thunk);
    if (self.in_register)
        emit_push(eax);
    else
        emit_move(eax, this_operand(self));
    emit_move(eax, Operand::at(Register::eax, table_pointer_offset));
    if (self.in_register) {
        emit_move(eax, Operand::at(Register::eax, slot_offset));
        jump_and_restore_eax();
    } else {
        emit_indirect(Indirect::jmp, Operand::at(Register::eax, slot_offset));
    }
    finish_thunk();
}

void gen_dynamic_thunk_code(BackendNode* thunk, ThunkThis self, int32_t method_index, BackendNode* dispatcher)
{
    begin_thunk(thunk);
    if (self.in_register)
        push_registers(caller_saved_registers);
    else
        emit_move(eax, this_operand(self));
    emit_move_immediate(edx, Operand::constant(method_index));
    emit_call(dispatcher);
    if (self.in_register) {
        pop_registers(caller_saved_registers - Register::eax);
        jump_and_restore_eax();
    } else {
        emit_indirect(Indirect::jmp, eax);
    }
    finish_thunk();
}

void gen_vbase_adjustor_thunk_code(BackendNode* thunk, ThunkThis self, int32_t pointer_offset, int32_t adjustment,
                                   BackendNode* target)
{
    begin_thunk(thunk);
    emit_move(eax, this_operand(self));
    emit_alu(Alu::add, eax, Operand::at(Register::eax, -pointer_offset));
    emit_add_immediate(eax, adjustment);
    emit_move(this_operand(self), eax);
    emit_jump_to_function(target);
    finish_thunk();
}

void gen_checker_init_body(BackendNode* function)
{
    constexpr int32_t body_size = 12;
    begin_thunk(function);
    emit_push(Operand::at(function).part(body_size).address());
    gen_helper_call("_QG_DESC", 4);
    emit_code(opcode::ret, opcode::nop);
    finish_thunk();
}

} // namespace qz::backend
