// The x86 instruction formats: prefixes, opcode, ModRM and SIB bytes, displacement and immediate. Where an instruction
// has several encodings the shortest is chosen.
#include "compiler/backend/x86/encoder.h"

#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/scratch_registers.h"
#include "compiler/core/base/state.h"
#include "compiler/core/options/options.h"

namespace qz::backend {

EncoderState encoder;
const StateRegion encoder_region{encoder};

namespace {

enum Mod : uint8_t { no_displacement, byte_displacement, dword_displacement, register_direct };

// Register numbers that mean something else in the r/m field or the SIB byte.
constexpr uint8_t sib_follows = 4, no_index = 4, no_base = 5;

// A SIB byte has the same three fields.
constexpr uint8_t modrm(uint8_t mod, uint8_t reg_field, uint8_t rm)
{
    return static_cast<uint8_t>(mod << 6 | reg_field << 3 | rm);
}

template <class Operation>
constexpr uint8_t digit(Operation operation)
{
    return static_cast<uint8_t>(operation);
}

uint8_t number_of(const Operand& reg)
{
    if (!reg.is_register() || (reg.size == 1 && !byte_registers.has(reg.base)))
        internal_error();
    return machine_number(reg.base);
}

// The dword of an immediate or a displacement, with its fix-up.
void emit_address_displacement(const Operand& operand, int32_t value)
{
    if (operand.label)
        emit_label_dword(operand.label, value);
    else if (operand.symbol)
        emit_symbol_dword(operand.symbol, value);
    else
        emit_code_dword(value);
}

void emit_immediate_operand(int32_t size, const Operand& immediate)
{
    if (size == 4)
        emit_address_displacement(immediate, immediate.displacement);
    else if (immediate.is_relocated())
        internal_error();
    else
        emit_immediate(size, immediate.displacement);
}

bool is_short_immediate(int32_t size, const Operand& immediate)
{
    int32_t value = size == 2 ? static_cast<int16_t>(immediate.displacement) : immediate.displacement;
    return immediate.is_constant() && fits_signed_byte(value);
}

void encode_memory_operand(uint8_t reg_field, Operand memory)
{
    if (memory.base == Register::none && memory.scale == 0)
        memory.base = std::exchange(memory.index, Register::none);
    if (memory.base == Register::esp)
        memory = memory.part(-encoder.esp_adjustment);

    bool has_base = memory.base != Register::none;
    bool has_index = memory.index != Register::none;
    Mod mod = dword_displacement;
    if (!has_base || (!memory.is_relocated() && memory.displacement == 0 && memory.base != Register::ebp))
        mod = no_displacement;
    else if (!memory.is_relocated() && fits_signed_byte(memory.displacement))
        mod = byte_displacement;

    uint8_t base = has_base ? machine_number(memory.base) : no_base;
    if (has_index || memory.base == Register::esp)
        emit_code(modrm(mod, reg_field, sib_follows),
                  modrm(memory.scale, has_index ? machine_number(memory.index) : no_index, base));
    else
        emit_code(modrm(mod, reg_field, base));

    if (mod == byte_displacement)
        emit_code(memory.displacement);
    else if (mod == dword_displacement || !has_base)
        emit_address_displacement(memory, memory.displacement);
}

void encode_operand(uint8_t reg_field, const Operand& operand)
{
    if (operand.is_memory())
        encode_memory_operand(reg_field, operand);
    else
        emit_code(modrm(register_direct, reg_field, number_of(operand)));
}

void emit_segment_prefix(const Operand& operand)
{
    if (operand.in_thread_block)
        emit_code(opcode::fs_prefix);
}

// Emits the prefix of a 16-bit operation. The result, added to the opcode of the byte form, gives the right form.
uint8_t operand_size_bit(int32_t size)
{
    if (size == 2)
        emit_code(opcode::operand_size_prefix);
    else if (size != 1 && size != 4)
        internal_error();
    return size != 1;
}

void emit_accumulator_move(uint8_t byte_opcode, int32_t size, const Operand& memory)
{
    emit_segment_prefix(memory);
    emit_code(byte_opcode + operand_size_bit(size));
    emit_address_displacement(memory, memory.displacement);
}

void emit_two_byte(uint8_t second_byte, uint8_t reg_field, const Operand& operand)
{
    emit_segment_prefix(operand);
    emit_code(opcode::two_byte, second_byte);
    encode_operand(reg_field, operand);
}

void note_flags(const Operand& result, bool logical)
{
    if (logical || result.size == 4)
        encoder.flags = {code_offset(), code_buffer.code.items.size(), result, logical};
}

void emit_alu_immediate(Alu operation, const Operand& target, const Operand& immediate)
{
    if (target.size != 1 && is_short_immediate(target.size, immediate)) {
        emit_sized(opcode::alu_short_immediate, digit(operation), target);
        return emit_code(immediate.displacement);
    }
    if (target.is_register(Register::eax))
        emit_code(opcode::alu_to_accumulator + 8 * digit(operation) + operand_size_bit(target.size));
    else
        emit_sized(opcode::alu_immediate, digit(operation), target);
    emit_immediate_operand(target.size, immediate);
}

void load_register(const Operand& target, const Operand& source)
{
    Operand whole = target.resized(4);
    if (source.is_register()) {
        if (source.base != target.base)
            emit_sized(opcode::mov_load, number_of(whole), source.resized(4));
    } else if (source.is_constant(0)) {
        emit_alu(Alu::bit_xor, whole, whole);
    } else if (source.is_constant(-1)) {
        emit_alu(Alu::bit_or, whole, -1);
    } else if (source.is_immediate()) {
        emit_move_immediate(source.is_relocated() ? whole : target, source);
    } else if (target.base == Register::eax && source.is_absolute()) {
        emit_accumulator_move(opcode::mov_load_accumulator, target.size, source);
    } else {
        emit_sized(opcode::mov_load, number_of(target), source.resized(target.size));
    }
}

// The memory forms of one x87 instruction for the sizes that it accepts.
struct X87Form {
    int32_t size;
    uint8_t opcode;
    uint8_t reg_field;
};

constexpr X87Form fld_forms[] = {{4, 0xD9, 0}, {8, 0xDD, 0}, {10, 0xDB, 5}};
constexpr X87Form fst_forms[] = {{4, 0xD9, 2}, {8, 0xDD, 2}};
constexpr X87Form fstp_forms[] = {{4, 0xD9, 3}, {8, 0xDD, 3}, {10, 0xDB, 7}};
constexpr X87Form fild_forms[] = {{2, 0xDF, 0}, {4, 0xDB, 0}, {8, 0xDF, 5}};
constexpr X87Form fistp_forms[] = {{8, 0xDF, 7}};

void emit_x87_memory(std::span<const X87Form> forms, const Operand& memory)
{
    for (const X87Form& form : forms)
        if (form.size == memory.size && memory.is_memory())
            return emit_unsized(form.opcode, form.reg_field, memory);
    internal_error();
}

} // namespace

void emit_sized(uint8_t byte_opcode, uint8_t reg_field, const Operand& operand)
{
    emit_segment_prefix(operand);
    emit_code(byte_opcode + operand_size_bit(operand.size));
    encode_operand(reg_field, operand);
}

void emit_unsized(uint8_t opcode, uint8_t reg_field, const Operand& operand)
{
    emit_segment_prefix(operand);
    emit_code(opcode);
    encode_operand(reg_field, operand);
}

void emit_move(const Operand& target, const Operand& source)
{
    if (target.is_register())
        load_register(target, source);
    else if (source.is_immediate())
        emit_move_immediate(target, source);
    else if (source.is_register(Register::eax) && target.is_absolute())
        emit_accumulator_move(opcode::mov_store_accumulator, target.size, target);
    else
        emit_sized(opcode::mov_store, number_of(source.resized(target.size)), target);
}

void emit_move_immediate(const Operand& target, const Operand& immediate)
{
    if (target.is_register())
        emit_code((operand_size_bit(target.size) ? opcode::mov_register : opcode::mov_byte_register) +
                  number_of(target));
    else
        emit_sized(opcode::mov_immediate, 0, target);
    emit_immediate_operand(target.size, immediate);
}

void emit_extend(Register target, const Operand& narrow, bool is_signed)
{
    emit_two_byte((is_signed ? opcode::movsx : opcode::movzx) + (narrow.size == 2), machine_number(target), narrow);
}

void emit_load_address(Register target, const Operand& memory)
{
    Operand reg = Operand::in(target);
    if (memory.is_absolute())
        return emit_move(reg, memory.address());
    if (memory.base != Register::esp && !memory.is_relocated()) {
        if (memory.index == Register::none && memory.base == target)
            return emit_add_immediate(reg, memory.displacement);
        if (memory.index == Register::none && memory.displacement == 0)
            return emit_move(reg, Operand::in(memory.base));
        if (memory.base == target && memory.scale == 0 && memory.displacement == 0)
            return emit_alu(Alu::add, reg, Operand::in(memory.index));
    }
    if (memory.base == Register::none && memory.index == target && memory.scale == 0)
        return emit_alu(Alu::add, reg, memory.address());
    emit_code(opcode::lea);
    encode_memory_operand(machine_number(target), memory);
}

void emit_exchange(Register reg, const Operand& other)
{
    if (other.is_register() && (reg == Register::eax || other.base == Register::eax))
        emit_code(opcode::xchg_accumulator + machine_number(reg) + machine_number(other.base));
    else
        emit_sized(opcode::xchg, machine_number(reg), other.resized(4));
}

void emit_alu(Alu operation, const Operand& target, const Operand& source)
{
    if (source.is_immediate())
        emit_alu_immediate(operation, target, source);
    else if (target.is_register())
        emit_sized(opcode::alu_to_register + 8 * digit(operation), number_of(target), source.resized(target.size));
    else
        emit_sized(opcode::alu_to_memory + 8 * digit(operation), number_of(source.resized(target.size)), target);
    if (operation != Alu::cmp)
        note_flags(target, operation == Alu::bit_and || operation == Alu::bit_or || operation == Alu::bit_xor);
}

void emit_alu(Alu operation, const Operand& target, int32_t value)
{
    emit_alu(operation, target, Operand::constant(value));
}

void emit_test(const Operand& operand, const Operand& register_or_immediate)
{
    if (register_or_immediate.is_register())
        return emit_sized(opcode::test, number_of(register_or_immediate), operand);
    if (operand.is_register(Register::eax))
        emit_code(opcode::test_accumulator + operand_size_bit(operand.size));
    else
        emit_sized(opcode::unary_group, 0, operand);
    emit_immediate_operand(operand.size, register_or_immediate);
}

void emit_high_byte_test(Register reg, int32_t bits)
{
    emit_code(opcode::unary_group, modrm(register_direct, 0, high_byte_number(reg)), bits);
}

void emit_move_from_high_byte(const Operand& target, Register source)
{
    emit_code(opcode::mov_load, modrm(register_direct, number_of(target), high_byte_number(source)));
}

void emit_unary(Unary operation, const Operand& operand)
{
    emit_sized(opcode::unary_group, digit(operation), operand);
}

void emit_indirect(Indirect operation, const Operand& operand)
{
    emit_sized(opcode::indirect_group, digit(operation), operand);
}

void emit_add_immediate(const Operand& target, int32_t value)
{
    if (value == 0)
        return;
    if (value != 1 && value != -1)
        return emit_alu(Alu::add, target, value);
    if (target.is_register() && target.size != 1) {
        operand_size_bit(target.size);
        emit_code((value == 1 ? opcode::inc_register : opcode::dec_register) + number_of(target));
    } else {
        emit_indirect(value == 1 ? Indirect::inc : Indirect::dec, target);
    }
    note_flags(target, false);
}

void emit_shift(Shift shift, const Operand& target, int32_t count)
{
    count &= 31;
    if (count == 0)
        return;
    if (count == 1 && shift == Shift::left && target.is_register())
        return emit_alu(Alu::add, target, target);
    emit_sized(count == 1 ? opcode::shift_once : opcode::shift_immediate, digit(shift), target);
    if (count != 1)
        emit_code(count);
    note_flags(target, false);
}

void emit_shift_by_cl(Shift shift, const Operand& target)
{
    emit_sized(opcode::shift_by_cl, digit(shift), target);
}

void emit_double_shift(uint8_t shld_or_shrd, Register target, Register source, int32_t count)
{
    emit_two_byte(shld_or_shrd, machine_number(source), Operand::in(target));
    emit_code(count);
}

void emit_multiply(const Operand& target, const Operand& source)
{
    operand_size_bit(target.size);
    emit_two_byte(opcode::imul, number_of(target), source.resized(target.size));
}

void emit_multiply_immediate(const Operand& target, const Operand& source, const Operand& immediate)
{
    bool is_short = is_short_immediate(target.size, immediate);
    operand_size_bit(target.size);
    emit_unsized(is_short ? opcode::imul_short_immediate : opcode::imul_immediate, number_of(target),
                 source.resized(target.size));
    emit_immediate_operand(is_short ? 1 : target.size, immediate);
}

void emit_set(Condition condition, const Operand& byte)
{
    emit_two_byte(opcode::setcc + digit(condition), 0, byte.resized(1));
}

void emit_push(const Operand& operand)
{
    if (operand.is_register()) {
        emit_code(opcode::push_register + machine_number(operand.base));
    } else if (operand.is_immediate()) {
        bool is_short = is_short_immediate(4, operand);
        emit_code(is_short ? opcode::push_short_immediate : opcode::push_immediate);
        emit_immediate_operand(is_short ? 1 : 4, operand);
    } else {
        emit_indirect(Indirect::push, operand.resized(4));
    }
    encoder.esp_adjustment -= 4;
}

void emit_pop(const Operand& operand)
{
    encoder.esp_adjustment += 4; // the processor, too, computes the address after it has moved ESP
    if (operand.is_register())
        emit_code(opcode::pop_register + machine_number(operand.base));
    else
        emit_unsized(opcode::pop_memory, 0, operand);
}

void push_registers(RegisterMask registers)
{
    for (Register reg : registers)
        emit_push(Operand::in(reg));
}

void pop_registers(RegisterMask registers)
{
    for (int i = register_count; i-- > 0;)
        if (registers.has(Register(i)))
            emit_pop(Operand::in(Register(i)));
}

void emit_move_stack_pointer(int32_t bytes)
{
    emit_add_immediate(esp, bytes);
    encoder.esp_adjustment += bytes;
}

void emit_call(BackendNode* function)
{
    emit_code(opcode::call);
    emit_symbol_dword(function, 0, CodeFixupKind::self_relative);
}

void emit_jump_to_function(BackendNode* function)
{
    emit_code(opcode::jmp_near);
    emit_symbol_dword(function, 0, CodeFixupKind::self_relative);
}

void gen_helper_call(std::string_view name, int32_t argument_bytes)
{
    note_used_up_registers();
    emit_call(runtime_helper_leaf(name));
    encoder.esp_adjustment += argument_bytes;
}

void emit_x87(X87 instruction)
{
    emit_code(static_cast<uint16_t>(instruction) >> 8, instruction);
}

void emit_fld_operand(const Operand& memory)
{
    emit_x87_memory(fld_forms, memory);
}

void emit_fst_operand(const Operand& memory, FloatStore mode)
{
    if (mode == FloatStore::keep && memory.size != types::float80.size) {
        emit_x87_memory(fst_forms, memory);
    } else {
        if (mode == FloatStore::keep)
            emit_x87(X87::duplicate);
        emit_x87_memory(fstp_forms, memory);
    }
    if (!CONFIG.fast_floating_point)
        emit_code(opcode::fwait);
}

void emit_fild_operand(const Operand& memory)
{
    emit_x87_memory(fild_forms, memory);
}

void emit_fistp_operand(const Operand& memory)
{
    emit_x87_memory(fistp_forms, memory);
}

void emit_fpu_arith_operand(FloatOp operation, const Operand& operand)
{
    if (operand.is_memory())
        return emit_unsized(operand.size == 4 ? opcode::float_arithmetic : opcode::double_arithmetic, digit(operation),
                            operand);
    // In the popping form the result goes to ST(1), which makes the plain and the reversed operation change places.
    uint8_t reg_field = operation >= FloatOp::sub ? digit(operation) ^ 1 : digit(operation);
    emit_code(opcode::popping_arithmetic, modrm(register_direct, reg_field, 1));
}

} // namespace qz::backend
