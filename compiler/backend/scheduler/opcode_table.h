// The Pentium's timings and pairing rules, by opcode.
#pragma once

#include "compiler/backend/scheduler/instruction.h"

#include <array>

namespace qz::backend::pentium {

// What follows the opcode.
enum class Layout : uint8_t {
    undecodable,
    none,
    modrm,
    register_in_opcode,
    absolute_address, // with the accumulator as the reg operand
    group,            // the reg field chooses the row
    prefix,
    operand_size,
    two_byte,
    x87,
};

enum class Immediate : uint8_t { none = 0, byte = 1, word = 2, operand_size }; // the fixed ones are their lengths
enum class Use : uint8_t { none, read, write, update, address };

struct OpcodeRow {
    Layout layout = Layout::undecodable;
    Use rm = Use::none;
    Use reg = Use::none;
    Immediate immediate = Immediate::none;
    bool is_byte = false;     // both operands
    bool has_byte_rm = false; // only the source, of MOVZX and MOVSX
    Resources uses = {};
    Resources defs = {};
    Properties properties = {};
    uint8_t cycles = 1;
    uint8_t memory_cycles = 0; // more when the r/m operand is in memory
    uint8_t latency = 0;
};

extern const std::array<OpcodeRow, 256> one_byte_opcodes;
extern const std::array<OpcodeRow, 256> two_byte_opcodes;

OpcodeRow group_row(uint8_t opcode, int reg_field);
OpcodeRow x87_row(uint8_t escape, uint8_t modrm);

} // namespace qz::backend::pentium
