// Where a value is once the code that computes it has been emitted. The generator of a node returns an operand and
// leaves the tree as it was, so a tree can be generated more than once.
#pragma once

#include "compiler/backend/x86/code_item.h"

namespace qz::backend {

enum class Location : uint8_t {
    none,      // there is no value
    reg,       // `base`; what lies above `size` bytes is undefined, and a single byte is in a register with a byte form
    pair,      // EDX:EAX
    memory,    // at `base` + (`index` << `scale`) + `displacement` + the address of `symbol` or `label`
    immediate, // `high`:`displacement` + the address of `symbol` or `label`
    x87,       // the top of the floating-point stack
};

struct Operand {
    Location location = Location::none;
    Register base = Register::none;
    Register index = Register::none;
    uint8_t scale = 0;
    bool in_thread_block = false; // the address counts from FS:0
    bool borrowed = false;        // the program named the register, so it is no place to compute in
    int32_t size = 0;
    int32_t displacement = 0;
    int32_t high = 0;
    BackendNode* symbol = nullptr;
    CodeLabel* label = nullptr;

    static constexpr Operand in(Register reg, int32_t size = 4)
    {
        return {.location = Location::reg, .base = reg, .size = size};
    }
    static constexpr Operand at(Register base, int32_t displacement = 0, int32_t size = 4)
    {
        return {.location = Location::memory, .base = base, .size = size, .displacement = displacement};
    }
    static constexpr Operand at(BackendNode* symbol, int32_t size = 4)
    {
        return {.location = Location::memory, .size = size, .symbol = symbol};
    }
    static constexpr Operand at(CodeLabel* label, int32_t displacement = 0, int32_t size = 4)
    {
        return {.location = Location::memory, .size = size, .displacement = displacement, .label = label};
    }
    static constexpr Operand constant(int64_t value, int32_t size = 4)
    {
        return {.location = Location::immediate,
                .size = size,
                .displacement = static_cast<int32_t>(value),
                .high = static_cast<int32_t>(value >> 32)};
    }
    static constexpr Operand in_pair() { return {.location = Location::pair, .size = 8}; }
    static constexpr Operand on_x87() { return {.location = Location::x87}; }

    constexpr bool operator==(const Operand&) const = default;

    constexpr bool is_register() const { return location == Location::reg; }
    constexpr bool is_register(Register reg) const { return is_register() && base == reg; }
    constexpr bool is_pair() const { return location == Location::pair; }
    constexpr bool is_memory() const { return location == Location::memory; }
    constexpr bool is_immediate() const { return location == Location::immediate; }
    constexpr bool is_on_x87() const { return location == Location::x87; }
    constexpr bool is_relocated() const { return symbol || label; }
    constexpr bool is_constant() const { return is_immediate() && !is_relocated(); }
    constexpr bool is_constant(int32_t value) const { return is_constant() && displacement == value; }
    constexpr bool is_absolute() const { return is_memory() && base == Register::none && index == Register::none; }

    // The registers that hold the value or its address.
    constexpr RegisterMask registers() const { return is_pair() ? pair_registers : RegisterMask{base, index}; }

    constexpr Operand resized(int32_t new_size) const
    {
        Operand result = *this;
        result.size = new_size;
        return result;
    }

    // The `new_size` bytes of a memory operand from `offset` on.
    constexpr Operand part(int32_t offset, int32_t new_size = 4) const
    {
        Operand result = resized(new_size);
        result.displacement = static_cast<int32_t>(static_cast<int64_t>(displacement) + offset);
        return result;
    }

    // The address of an absolute memory operand, as an immediate.
    constexpr Operand address() const
    {
        Operand result = resized(4);
        result.location = Location::immediate;
        return result;
    }

    // The dwords of a 64-bit value.
    constexpr Operand low_half() const { return is_pair() ? in(Register::eax) : resized(4); }
    constexpr Operand high_half() const
    {
        return is_pair() ? in(Register::edx) : is_immediate() ? constant(high) : part(4);
    }
};

} // namespace qz::backend
