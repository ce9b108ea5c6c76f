// Decodes one instruction: its prefixes, its row in the opcode tables, and then the operands that the row describes,
// each from the bytes that come next.
#include "compiler/backend/listing/disassembler.h"

#include "compiler/backend/listing/opcode_tables.h"
#include "compiler/backend/x86/opcodes.h"

#include <algorithm>

namespace qz::backend {
namespace {

constexpr size_t mnemonic_width = 10;
constexpr uint8_t lock_prefix = 0xF0, cwde = 0x98, first_float_escape = 0xD8, last_float_escape = 0xDF;

constexpr std::string_view byte_registers[] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr std::string_view word_registers[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr std::string_view segment_registers[] = {"es", "cs", "ss", "ds", "fs", "gs", "???", "???"};
constexpr uint8_t segment_prefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
constexpr std::string_view short_addresses[] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};
constexpr std::string_view scale_prefixes[] = {"", "2*", "4*", "8*"};

std::string register_name(int number, int size)
{
    return (size == 4 ? "e" : "") + std::string(size == 1 ? byte_registers[number] : word_registers[number]);
}

std::string_view size_name(int size)
{
    switch (size) {
    case 1: return "byte ptr ";
    case 2: return "word ptr ";
    case 4: return "dword ptr ";
    case 6: return "fword ptr ";
    case 8: return "qword ptr ";
    case 10: return "tbyte ptr ";
    default: return "";
    }
}

std::string signed_text(int32_t value)
{
    return (value < 0 ? "" : "+") + std::to_string(value);
}

// A ModRM or a SIB byte.
struct Fields {
    int high;
    int middle;
    int low;

    explicit Fields(uint8_t byte) : high(byte >> 6), middle(byte >> 3 & 7), low(byte & 7) {}
};

// The mode of a ModRM byte whose operand is a register, not memory.
constexpr int register_mode = 3;

class Decoder {
public:
    Decoder(std::span<const uint8_t> code, uint32_t offset, AddressNames& names)
        : code_(code), offset_(offset), names_(names)
    {
    }

    ListedInstruction decode()
    {
        do
            opcode_ = next_byte();
        while (take_prefix());

        Instruction row = find_row();
        if (row.group) {
            const Instruction& member = row.group[modrm().middle];
            row = {member.mnemonic, member.operands.empty() ? row.operands : member.operands};
        }
        put_mnemonic(row.mnemonic);
        for (std::string_view rest = row.operands; !rest.empty();) {
            std::string_view operand = rest.substr(0, rest.find(','));
            rest.remove_prefix(std::min(operand.size() + 1, rest.size()));
            text_ += operand_text(operand) + (rest.empty() ? "" : ",");
        }
        return {std::move(text_), offset_};
    }

private:
    uint8_t next_byte() { return offset_++ < code_.size() ? code_[offset_ - 1] : 0; }

    uint32_t next_unsigned(int size)
    {
        uint32_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= uint32_t{next_byte()} << 8 * i;
        return value;
    }

    int32_t next_signed(int size)
    {
        int unused_bits = 32 - 8 * size;
        return static_cast<int32_t>(next_unsigned(size) << unused_bits) >> unused_bits;
    }

    Fields modrm()
    {
        if (!modrm_)
            modrm_ = next_byte();
        return Fields(*modrm_);
    }

    bool take_prefix()
    {
        const uint8_t* segment = std::find(std::begin(segment_prefixes), std::end(segment_prefixes), opcode_);
        if (segment != std::end(segment_prefixes))
            segment_ = std::string(segment_registers[segment - segment_prefixes]) + ":";
        else if (opcode_ == opcode::operand_size_prefix)
            operand_size_ = 2;
        else if (opcode_ == opcode::address_size_prefix)
            address_size_ = 2;
        else if (opcode_ == lock_prefix || opcode_ == opcode::rep || opcode_ == opcode::repne)
            put_mnemonic(one_byte_instruction(opcode_).mnemonic);
        else
            return false;
        return true;
    }

    Instruction find_row()
    {
        if (opcode_ == opcode::two_byte)
            return two_byte_instruction(opcode_ = next_byte());
        if (opcode_ >= first_float_escape && opcode_ <= last_float_escape)
            return float_instruction(opcode_, modrm_.emplace(next_byte()));
        if (operand_size_ == 2 && (opcode_ == cwde || opcode_ == opcode::cdq))
            return {opcode_ == cwde ? "cbw" : "cwd"};
        return one_byte_instruction(opcode_);
    }

    void put_mnemonic(std::string_view mnemonic)
    {
        std::string word(mnemonic);
        std::replace(word.begin(), word.end(), '$', operand_size_ == 4 ? 'd' : 'w');
        word.resize(std::max(word.size(), mnemonic_width), ' ');
        text_ += word;
    }

    int size_of(char letter) const
    {
        switch (letter) {
        case 'b': return 1;
        case 'w': return 2;
        case 'd': return 4;
        case 'p': return operand_size_ + 2;
        case 'q': return 8;
        case 't': return 10;
        case 'v': return operand_size_;
        default: return 0;
        }
    }

    std::string operand_text(std::string_view operand)
    {
        int size = size_of(operand.back());
        switch (operand.front()) {
        case 'E': return modrm().high == register_mode ? register_name(modrm().low, size) : memory(size, address());
        case 'M': return register_name(modrm().low, size);
        case 'G': return register_name(modrm().middle, size);
        case 'R': return register_name(opcode_ & 7, size);
        case 'A': return register_name(0, size);
        case 'I': return number(size, "offset ");
        case 'U': return std::to_string(next_unsigned(size));
        case 'O': return memory(size, number(address_size_));
        case 'J': return size == 1 ? "$+2" + signed_text(next_signed(1)) : number(size);
        case 'P': return far_target(size);
        case 'S': return std::string(segment_registers[modrm().middle]);
        case 'C': return "cr" + std::to_string(modrm().middle);
        case 'D': return "dr" + std::to_string(modrm().middle);
        case 'T': return "tr" + std::to_string(modrm().middle);
        case 'F': return "st(" + std::to_string(modrm().low) + ")";
        default: return std::string(operand);
        }
    }

    // An address is written as its name, with `before_name` in front.
    std::string number(int size, std::string_view before_name = "")
    {
        uint32_t start = offset_;
        int32_t value = next_signed(size);
        std::optional<AddressNames::Address> address = size == 4 ? names_.address_at(start, value) : std::nullopt;
        if (!address)
            return std::to_string(value);
        return std::string(before_name) + address->name + (address->addend ? signed_text(address->addend) : "");
    }

    std::string displacement(int size)
    {
        std::string text = number(size);
        return text.starts_with('-') ? text : "+" + text;
    }

    std::string far_target(int size)
    {
        std::string offset = number(size);
        return std::to_string(next_unsigned(2)) + ":" + offset;
    }

    std::string memory(int size, const std::string& address) const
    {
        return std::string(size_name(size)) + segment_ + "[" + address + "]";
    }

    std::string address()
    {
        constexpr int sib_follows = 4, no_base = 5, no_short_base = 6;
        auto [mod, reg, rm] = modrm();
        if (mod == 0 && rm == (address_size_ == 4 ? no_base : no_short_base))
            return number(address_size_);

        std::string registers = address_size_ == 4 ? register_name(rm, 4) : std::string(short_addresses[rm]);
        if (address_size_ == 4 && rm == sib_follows) {
            auto [scale, index, base] = Fields(next_byte());
            std::string scaled =
                index == sib_follows ? "" : std::string(scale_prefixes[scale]) + register_name(index, 4);
            if (mod == 0 && base == no_base)
                return scaled.empty() ? number(4) : scaled + displacement(4);
            registers = register_name(base, 4) + (scaled.empty() ? "" : "+" + scaled);
        }
        return mod == 0 ? registers : registers + displacement(mod == 1 ? 1 : address_size_);
    }

    std::span<const uint8_t> code_;
    uint32_t offset_;
    AddressNames& names_;
    std::string text_;
    std::string segment_;
    uint8_t opcode_ = 0;
    std::optional<uint8_t> modrm_;
    int operand_size_ = 4;
    int address_size_ = 4;
};

} // namespace

ListedInstruction list_instruction(std::span<const uint8_t> code, uint32_t offset, AddressNames& names)
{
    return Decoder(code, offset, names).decode();
}

} // namespace qz::backend
