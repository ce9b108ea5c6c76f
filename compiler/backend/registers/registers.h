// The registers of the processor as the back end numbers them, sets of them, and the summary of what a piece of a
// tree needs of them. The order is the order of preference, not the one that instructions are encoded with.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>

namespace qz::backend {

enum class Register : uint8_t { eax, edx, ecx, ebx, esi, edi, ebp, esp, none = 0xFF };

constexpr int register_count = 8;

constexpr int index_of(Register reg)
{
    return static_cast<int>(reg);
}

// The number that stands for the register in an instruction.
constexpr uint8_t machine_number(Register reg)
{
    constexpr uint8_t numbers[register_count] = {0, 2, 1, 3, 6, 7, 5, 4};
    return numbers[index_of(reg)];
}

// The processors that the compiler itself is built for need not count bits in one instruction, and std::popcount then
// becomes a library call; the allocator counts sets all the time, and a set is one byte.
constexpr std::array<uint8_t, 256> bits_in_byte = [] {
    std::array<uint8_t, 256> counts = {};
    for (int bits = 1; bits < 256; ++bits)
        counts[bits] = static_cast<uint8_t>(counts[bits >> 1] + (bits & 1));
    return counts;
}();

// A set of general registers. Iteration goes from the most to the least preferred.
class RegisterMask {
public:
    constexpr RegisterMask() = default;
    constexpr RegisterMask(Register reg) : bits_(reg == Register::none ? 0 : 1u << index_of(reg)) {}
    constexpr RegisterMask(std::initializer_list<Register> registers)
    {
        for (Register reg : registers)
            bits_ |= RegisterMask(reg).bits_;
    }

    static constexpr RegisterMask from_bits(unsigned bits)
    {
        RegisterMask mask;
        mask.bits_ = static_cast<uint8_t>(bits);
        return mask;
    }

    constexpr uint8_t bits() const { return bits_; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool any() const { return bits_ != 0; }
    constexpr int count() const { return bits_in_byte[bits_]; }
    constexpr bool has(Register reg) const { return (bits_ & RegisterMask(reg).bits_) != 0; }
    constexpr bool has_all(RegisterMask other) const { return (other.bits_ & ~bits_) == 0; }
    constexpr Register first() const { return empty() ? Register::none : Register(std::countr_zero(bits_)); }

    friend constexpr RegisterMask operator|(RegisterMask a, RegisterMask b) { return from_bits(a.bits_ | b.bits_); }
    friend constexpr RegisterMask operator&(RegisterMask a, RegisterMask b) { return from_bits(a.bits_ & b.bits_); }
    friend constexpr RegisterMask operator-(RegisterMask a, RegisterMask b) { return from_bits(a.bits_ & ~b.bits_); }
    constexpr RegisterMask& operator|=(RegisterMask other) { return *this = *this | other; }
    constexpr RegisterMask& operator&=(RegisterMask other) { return *this = *this & other; }
    constexpr RegisterMask& operator-=(RegisterMask other) { return *this = *this - other; }
    constexpr bool operator==(const RegisterMask&) const = default;

    constexpr RegisterMask begin() const { return *this; }
    constexpr RegisterMask end() const { return {}; }
    constexpr Register operator*() const { return first(); }
    constexpr void operator++() { bits_ &= bits_ - 1; }

private:
    uint8_t bits_ = 0;
};

constexpr RegisterMask pair_registers{Register::eax, Register::edx}; // a 64-bit value, the low half in EAX
constexpr RegisterMask caller_saved_registers = pair_registers | Register::ecx;
constexpr RegisterMask byte_registers = caller_saved_registers | Register::ebx;
constexpr RegisterMask string_registers{Register::esi, Register::edi};
constexpr RegisterMask general_registers = byte_registers | string_registers;
constexpr RegisterMask any_register = general_registers | Register::ebp;
constexpr RegisterMask callee_saved_registers = any_register - caller_saved_registers;

// What a pseudo-register variable such as `_EAX`, `_AH` or `_FLAGS` names. The general registers come first, in the
// order of `Register`; the type of the variable tells whether the whole register, its low word or byte is meant.
enum class PseudoRegister : uint8_t {
    eax,
    edx,
    ecx,
    ebx,
    esi,
    edi,
    ebp,
    esp,
    ds_si = 63,
    flags = 101,
    ah = 105,
    dh,
    ch,
    bh,
    es = 109,
    cs,
    ss,
    ds,
    fs,
    gs,
};

// The general register that holds the pseudo register, or none.
constexpr Register containing_register(PseudoRegister pseudo)
{
    if (pseudo <= PseudoRegister::esp)
        return Register(pseudo);
    if (pseudo >= PseudoRegister::ah && pseudo <= PseudoRegister::bh)
        return Register(int(pseudo) - int(PseudoRegister::ah));
    return pseudo == PseudoRegister::ds_si ? Register::esi : Register::none;
}

// A set of register candidates: bit i stands for the candidate of rank i.
using CandidateSet = uint32_t;

// What the evaluation of a subtree takes: how many registers of each kind at one time, and which particular ones it
// destroys. The counts are unary, so that `|` gives the larger of each, and the harder need compares greater.
class RegisterNeed {
public:
    constexpr RegisterNeed() = default;

    static constexpr RegisterNeed x87(int count) { return unary(count, x87_field); }
    static constexpr RegisterNeed bytes(int count) { return unary(count, byte_field); }
    static constexpr RegisterNeed general(int count) { return unary(count, general_field); }
    static constexpr RegisterNeed destroying(RegisterMask registers)
    {
        return RegisterNeed((registers & general_registers).bits() << destroyed_shift);
    }

    constexpr int x87_count() const { return count(x87_field); }
    constexpr int byte_count() const { return count(byte_field); }
    constexpr int general_count() const { return count(general_field); }
    constexpr RegisterMask destroyed() const { return RegisterMask::from_bits(bits_ >> destroyed_shift); }
    constexpr bool empty() const { return bits_ == 0; }

    // One more register of a kind; a full count stays full.
    constexpr RegisterNeed add_fp() const { return *this | x87(x87_count() + 1); }
    constexpr RegisterNeed add_byte() const { return *this | bytes(byte_count() + 1); }
    constexpr RegisterNeed add_general() const { return *this | general(general_count() + 1); }

    constexpr RegisterNeed operator|(RegisterNeed other) const { return RegisterNeed(bits_ | other.bits_); }
    constexpr RegisterNeed operator&(RegisterNeed other) const { return RegisterNeed(bits_ & other.bits_); }
    constexpr RegisterNeed& operator|=(RegisterNeed other) { return *this = *this | other; }
    constexpr bool operator==(const RegisterNeed&) const = default;
    constexpr bool operator<(RegisterNeed other) const { return bits_ < other.bits_; }

private:
    static constexpr unsigned x87_field = 0x003, byte_field = 0x03C, general_field = 0x3C0, destroyed_shift = 10;

    constexpr explicit RegisterNeed(unsigned bits) : bits_(static_cast<uint16_t>(bits)) {}
    static constexpr RegisterNeed unary(int count, unsigned field)
    {
        return RegisterNeed((((1u << count) - 1) << std::countr_zero(field)) & field);
    }
    constexpr int count(unsigned field) const { return std::bit_width((bits_ & field) >> std::countr_zero(field)); }

    uint16_t bits_ = 0;
};

// A call may use the whole x87 stack and every register that its caller has to save.
constexpr RegisterNeed call_need = RegisterNeed::destroying(caller_saved_registers) | RegisterNeed::x87(2);

// Which candidates a statement or a condition leaf touches, and which are live around it.
struct StatementSets {
    CandidateSet gen_set = 0;  // read before any write
    CandidateSet kill_set = 0; // written on every path
    CandidateSet def_set = 0;  // possibly written
    CandidateSet live_before = 0;
    CandidateSet live_after = 0;
};

} // namespace qz::backend
