// The instruction set of the 486 and its floating-point unit, as the listing spells it.
#pragma once

#include <cstdint>
#include <string_view>

namespace qz::backend {

// In a mnemonic, "$" stands for "d" or "w" by the operand size. The operands are a list with commas, in which a word
// in lower case or a digit stands for itself. A capital says where an operand comes from, and the letter behind it how
// large it is: b a byte, w a word, d a dword, p a far pointer, q eight bytes, t ten, v by the operand size, n no size.
//
//   E  the r/m field                 G  a general register in the reg field    R  one in the opcode's low bits
//   I  a signed immediate            U  an unsigned one                        A  the accumulator
//   O  a direct address              J  a relative target                      P  a far target
//   M  a general register in the r/m field, whatever the mod field says
//   S, C, D, T  a segment, control, debug or test register in the reg field    F  an x87 register in the r/m field
struct Instruction {
    std::string_view mnemonic;
    std::string_view operands = {};
    const Instruction* group = nullptr; // eight of them, for the reg field to choose from
};

// Prefixes and escapes have empty rows; the disassembler knows them.
const Instruction& one_byte_instruction(uint8_t opcode);
const Instruction& two_byte_instruction(uint8_t opcode);
Instruction float_instruction(uint8_t opcode, uint8_t modrm);

} // namespace qz::backend
