// Turns machine code back into assembler text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qz::backend {

// Tells the disassembler which dwords are addresses, so that the assembler can relocate them again.
class AddressNames {
public:
    struct Address {
        std::string name;
        int32_t addend;
    };

    // Asked for every dword operand, in the order of the code. `value` is what the dword holds.
    virtual std::optional<Address> address_at(uint32_t offset, int32_t value) = 0;

protected:
    ~AddressNames() = default;
};

struct ListedInstruction {
    std::string text;
    uint32_t end;
};

// The 32-bit instruction at `offset`. Bytes that are none read "???" or "DB"; beyond the code there are zeros.
ListedInstruction list_instruction(std::span<const uint8_t> code, uint32_t offset, AddressNames& names);

} // namespace qz::backend
