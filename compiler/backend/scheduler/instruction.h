// A machine instruction as the scheduler sees it: what it reads and writes, how long it takes, and in which of the
// Pentium's two pipes it can run.
#pragma once

#include "compiler/core/base/flags.h"

#include <cstdint>
#include <optional>
#include <span>

namespace qz::backend::pentium {

// The registers are in the processor's order.
enum class Resource : uint16_t {
    eax = 0x01,
    ecx = 0x02,
    edx = 0x04,
    ebx = 0x08,
    esp = 0x10,
    ebp = 0x20,
    esi = 0x40,
    edi = 0x80,
    flags = 0x100,
    frame_memory = 0x200,
    static_memory = 0x400,
    x87 = 0x800,
    explicit_esp = 0x1000, // unlike PUSH and POP, which the processor forwards to each other
};
QZ_FLAGS(Resource);
using Resources = Flags<Resource>;

constexpr Resources any_memory = Resource::frame_memory | Resource::static_memory;

enum class Property : uint8_t {
    pairs_in_u = 0x01,
    pairs_in_v = 0x02,
    ends_block = 0x04,
    is_x87 = 0x08,
};
QZ_FLAGS(Property);
using Properties = Flags<Property>;

constexpr Properties pairs_anywhere = Property::pairs_in_u | Property::pairs_in_v;

struct Instruction {
    Resources uses;
    Resources defs;
    Resources address_registers;
    Properties properties;
    uint8_t cycles = 1;
    uint8_t latency = 0; // further cycles until an x87 result is ready
    uint8_t length = 0;

    bool has(Property property) const { return properties.has(property); }
};

enum class FrameBase : uint8_t { ebp, esp };

// Nothing when the instruction at the start of `code` is not one that may be moved or moved over.
std::optional<Instruction> decode_instruction(std::span<const uint8_t> code, FrameBase frame);

} // namespace qz::backend::pentium
