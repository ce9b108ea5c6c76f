// The numbers of the instructions that the code generator emits.
#pragma once

#include <cstdint>

namespace qz::backend {

constexpr bool fits_signed_byte(int32_t value)
{
    return value >= INT8_MIN && value <= INT8_MAX;
}

// The operations that share their opcodes and differ in the reg field of the ModRM byte.
enum class Alu : uint8_t { add, bit_or, adc, sbb, bit_and, sub, bit_xor, cmp };
enum class Shift : uint8_t { left = 4, right_logical = 5, right_arithmetic = 7 };
enum class Unary : uint8_t { bit_not = 2, neg, mul, imul, div, idiv };
enum class Indirect : uint8_t { inc, dec, call, jmp = 4, push = 6 };
enum class FloatOp : uint8_t { add, mul, compare_pop = 3, sub, sub_reversed, div, div_reversed };

constexpr Shift right_shift(bool is_signed)
{
    return is_signed ? Shift::right_arithmetic : Shift::right_logical;
}

// Where an instruction has a byte form, this is its opcode; the one for words and dwords is the next.
namespace opcode {
constexpr uint8_t two_byte = 0x0F, fs_prefix = 0x64, operand_size_prefix = 0x66, address_size_prefix = 0x67;
constexpr uint8_t repne = 0xF2, rep = 0xF3;

constexpr uint8_t alu_to_memory = 0x00, alu_to_register = 0x02, alu_to_accumulator = 0x04; // plus 8 * Alu
constexpr uint8_t alu_immediate = 0x80, alu_short_immediate = 0x82;
constexpr uint8_t inc_register = 0x40, dec_register = 0x48, push_register = 0x50, pop_register = 0x58;
constexpr uint8_t push_immediate = 0x68, push_short_immediate = 0x6A, pop_memory = 0x8F;
constexpr uint8_t imul_immediate = 0x69, imul_short_immediate = 0x6B;
constexpr uint8_t test = 0x84, test_accumulator = 0xA8, xchg = 0x86, xchg_accumulator = 0x90;
constexpr uint8_t mov_store = 0x88, mov_load = 0x8A, mov_from_segment = 0x8C, mov_to_segment = 0x8E, lea = 0x8D;
constexpr uint8_t mov_load_accumulator = 0xA0, mov_store_accumulator = 0xA2;
constexpr uint8_t mov_byte_register = 0xB0, mov_register = 0xB8, mov_immediate = 0xC6;
constexpr uint8_t nop = 0x90, cdq = 0x99, fwait = 0x9B, pushf = 0x9C, popf = 0x9D, sahf = 0x9E;
constexpr uint8_t movsb = 0xA4, movsd = 0xA5, scasb = 0xAE;
constexpr uint8_t shift_immediate = 0xC0, shift_once = 0xD0, shift_by_cl = 0xD2;
constexpr uint8_t unary_group = 0xF6, indirect_group = 0xFE;
constexpr uint8_t ret_pop = 0xC2, ret = 0xC3, ret_far = 0xCB, breakpoint = 0xCC, interrupt = 0xCD;
constexpr uint8_t jcc_short = 0x70, call = 0xE8, jmp_near = 0xE9, jmp_short = 0xEB;

// Behind `two_byte`.
constexpr uint8_t jcc_near = 0x80, setcc = 0x90, shld = 0xA4, shrd = 0xAC, imul = 0xAF, movzx = 0xB6, movsx = 0xBE;

constexpr uint8_t float_arithmetic = 0xD8, double_arithmetic = 0xDC, popping_arithmetic = 0xDE;
} // namespace opcode

// The x87 instructions that have no memory operand: both their bytes.
enum class X87 : uint16_t {
    duplicate = 0xD9C0, // FLD ST(0)
    exchange = 0xD9C9,
    change_sign = 0xD9E0,
    drop = 0xDDD8, // FSTP ST(0)
    compare_pop_both = 0xDED9,
    status_to_ax = 0xDFE0,
};

} // namespace qz::backend
