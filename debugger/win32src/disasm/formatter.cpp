// Intel-syntax text of the decoded instruction: the prefix, the mnemonic with its operand-size suffix, and each
// operand as its type's class says, with the client's symbol names in place of addresses where it has them.
#include "debugger/win32src/disasm/disassembler.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace qz::debugger {
namespace {

// Longest prefix and mnemonic text, and longest operand text, that a whole instruction text may hold.
constexpr size_t max_word_text = 64;
constexpr size_t max_operands_text = 1024;
constexpr size_t symbol_capacity = 256;

constexpr std::string_view byte_names[] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr std::string_view word_names[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr std::string_view dword_names[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
constexpr std::string_view segment_names[] = {"es", "cs", "ss", "ds", "fs", "gs"};
constexpr std::string_view mmx_names[] = {"mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7"};
constexpr std::string_view short_forms[] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};
constexpr std::string_view scales[] = {"", "*2", "*4", "*8"};

// Copies `text` into `buffer`, cut to fit and terminated; returns the length written.
size_t put(std::string_view text, std::span<char> buffer)
{
    if (buffer.empty())
        return 0;
    size_t length = std::min(text.size(), buffer.size() - 1);
    std::copy_n(text.data(), length, buffer.data());
    buffer[length] = '\0';
    return length;
}

std::string_view register_text(SizeCode size, uint8_t number)
{
    switch (size) {
    case SizeCode::byte: return byte_names[number];
    case SizeCode::word: return word_names[number];
    case SizeCode::qword: return mmx_names[number];
    default: return dword_names[number];
    }
}

// The bytes of a register operand, 0 for anything else.
uint32_t register_size(const InstDesc& state, OperandType type)
{
    const OperandTypeInfo& info = operand_info(type);
    switch (info.kind) {
    case OperandClass::fixed:
        if (info.code == RegisterCode::None && !info.text.starts_with("mm"))
            return 0;
        [[fallthrough]];
    case OperandClass::general_register:
    case OperandClass::rm_register:
    case OperandClass::mmx_register:
    case OperandClass::segment_register: return size_in_bytes(info.size);
    case OperandClass::register_or_memory: return state.register_form() ? size_in_bytes(info.size) : 0;
    default: return 0;
    }
}

// Lower-case hexadecimal digits, at least `width` of them.
std::string hex_digits(uint32_t value, int width)
{
    std::array<char, 8> text{};
    auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value, 16);
    std::string number(text.data(), size_t(end - text.data()));
    if (int(number.size()) < width)
        number.insert(0, size_t(width) - number.size(), '0');
    return number;
}

} // namespace

std::string Disassembler::hex(uint32_t value, int digits) const
{
    std::string_view prefix = client_->hex_prefix();
    return std::string(prefix.empty() ? "0x" : prefix) + hex_digits(value, digits);
}

std::string Disassembler::symbol_or(CodeAddress address, RegisterCode segment, std::string fallback)
{
    std::array<char, symbol_capacity> name{};
    if (client_->symbol_text(address, segment, name)) {
        name.back() = '\0';
        return name.data();
    }
    return fallback;
}

// Size texts are shown where the instruction asks for them (one operand, a byte or word immediate, the x87 forms),
// and also wherever no other operand, a register or an immediate of the memory operand's size, tells the reader how
// wide the access is: without it a movzx from a byte and one from a word, or a shift by 1 of a byte and of a dword,
// would read alike.
bool Disassembler::shows_size(uint32_t index) const
{
    if (state_.show_operand_size)
        return true;
    uint32_t size = size_in_bytes(operand_info(state_.entry.operands[index]).size);
    for (uint32_t other = 0; other < 3; ++other) {
        OperandType type = state_.entry.operands[other];
        bool immediate_of_size =
            operand_info(type).kind == OperandClass::immediate && size_in_bytes(operand_info(type).size) == size;
        if (other != index && (register_size(state_, type) == size || immediate_of_size))
            return false;
    }
    return true;
}

size_t Disassembler::prefix_text(std::span<char> buffer) const
{
    std::string text;
    if (state_.decoded) {
        if (state_.lock)
            text = "lock";
        if (state_.repeat != RepeatPrefix::none) {
            if (!text.empty())
                text += ' ';
            text += state_.repeat == RepeatPrefix::repnz ? "repnz" : "rep";
        }
    }
    return put(text, buffer);
}

size_t Disassembler::mnemonic_text(std::span<char> buffer) const
{
    if (!state_.decoded)
        return put("db " + std::to_string(state_.length), buffer);
    std::string_view name = mnemonic_name(state_.entry.mnemonic);
    std::string text;
    switch (name.empty() ? ' ' : name[0]) {
    case '$':
        text = name.substr(1);
        if (text.size() + 1 < buffer.size())
            text += state_.operand32 ? 'd' : 'w';
        break;
    case '@':
        text = name.substr(1);
        if (state_.operand32)
            text += 'd';
        break;
    case '%': {
        size_t separator = name.find('%', 1);
        text = state_.operand32 ? name.substr(separator + 1) : name.substr(1, separator - 1);
        break;
    }
    default: text = name;
    }
    return put(text, buffer);
}

std::string Disassembler::modrm_memory_string()
{
    std::string text;
    RegisterCode segment = state_.segment != RegisterCode::None ? state_.segment : state_.default_segment;
    bool plain_form = state_.form == AddressForm::no_displacement || state_.form == AddressForm::displacement_only;
    // An override always shows where it changes the segment; the plain forms also show a default other than ds.
    bool show_segment = plain_form ? segment != RegisterCode::ds
                                   : state_.segment != RegisterCode::None && state_.segment != state_.default_segment;
    if (show_segment)
        text += std::string(register_name(segment)) + ":";
    uint8_t mod = state_.modrm >> 6, rm = state_.modrm & 7;
    uint32_t displacement = uint32_t(state_.displacement);
    auto signed_displacement = [&](int digits) {
        bool negative = state_.displacement < 0;
        uint32_t magnitude = negative ? 0u - displacement : displacement;
        if (digits == 2)
            magnitude &= 0xFF;
        else if (digits == 4)
            magnitude &= 0xFFFF;
        return (negative ? "-" : "+") + hex(magnitude, digits);
    };
    CodeAddress data{displacement, state_.address32 ? AddressKind::flat : AddressKind::offset16};
    if (!state_.address32) {
        if (state_.form == AddressForm::displacement_only)
            return text + "[" + symbol_or(data, segment, hex(displacement & 0xFFFF, 4)) + "]";
        std::string base(short_forms[rm]);
        if (mod == 0)
            return text + "[" + base + "]";
        return text + "[" + base + signed_displacement(state_.displacement_size * 2) + "]";
    }
    std::string registers;
    if (state_.form == AddressForm::sib) {
        uint8_t base = state_.sib & 7, index = state_.sib >> 3 & 7, scale = state_.sib >> 6;
        if (!(base == 5 && mod == 0))
            registers = dword_names[base];
        if (index != 4) {
            if (!registers.empty())
                registers += '+';
            registers += std::string(dword_names[index]) + std::string(scales[scale]);
        }
    } else if (state_.form != AddressForm::displacement_only) {
        registers = dword_names[rm];
    }
    if (state_.displacement_size == 0)
        return text + "[" + registers + "]";
    if (registers.empty())
        return text + "[" + symbol_or(data, segment, hex(displacement, 8)) + "]";
    std::string offset = state_.displacement_size == 1 ? signed_displacement(2) : symbol_or(data, segment, {});
    if (offset.empty())
        offset = signed_displacement(8);
    else if (state_.displacement_size != 1)
        offset.insert(0, "+");
    return text + "[" + registers + offset + "]";
}

std::string Disassembler::operand_string(uint32_t index)
{
    if (index >= 3)
        return {};
    OperandType type = state_.entry.operands[index];
    const OperandTypeInfo& info = operand_info(type);
    uint8_t reg = state_.modrm >> 3 & 7, rm = state_.modrm & 7;
    if (is_quiet(type))
        return {};
    switch (info.kind) {
    case OperandClass::fixed: return std::string(info.text);
    case OperandClass::general_register: return std::string(register_text(info.size, reg));
    case OperandClass::segment_register: return std::string(segment_names[reg]);
    case OperandClass::mmx_register: return std::string(mmx_names[reg]);
    case OperandClass::rm_register: return std::string(register_text(info.size, rm));
    case OperandClass::special_register: {
        OperandType first = type == OperandType::Cd   ? OperandType::cr0
                            : type == OperandType::Dd ? OperandType::dr0
                                                      : OperandType::tr0;
        return std::string(operand_info(OperandType(uint8_t(first) + reg)).text);
    }
    case OperandClass::register_or_memory:
    case OperandClass::memory: {
        bool mmx = type == OperandType::Ql || type == OperandType::Qd;
        if (state_.register_form())
            return std::string(mmx ? mmx_names[rm] : register_text(info.size, rm));
        std::string sized = shows_size(index) ? std::string(size_text(info.size)) : std::string();
        return sized + modrm_memory_string();
    }
    case OperandClass::immediate: {
        bool second = index > 0 && operand_info(state_.entry.operands[index - 1]).kind == OperandClass::immediate;
        int32_t value = second ? state_.second_immediate : state_.immediate;
        if (type == OperandType::Isb)
            return (value < 0 ? "-" : "") + hex(uint32_t(value < 0 ? -value : value) & 0xFF, 2);
        uint32_t size = size_in_bytes(info.size);
        uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
        return hex(uint32_t(value) & mask, int(size * 2));
    }
    case OperandClass::far_pointer: {
        CodeAddress pointer{uint32_t(state_.immediate),
                            state_.operand32 ? AddressKind::selector32 : AddressKind::selector16, state_.selector};
        std::string number = hex(state_.selector, 4) + ":" + hex_digits(pointer.offset, state_.operand32 ? 8 : 4);
        return symbol_or(pointer, RegisterCode::cs, number);
    }
    case OperandClass::relative: {
        CodeAddress target = transfer_address();
        bool negative = state_.displacement < 0;
        uint32_t magnitude = negative ? 0u - uint32_t(state_.displacement) : uint32_t(state_.displacement);
        return symbol_or(target, RegisterCode::cs,
                         (negative ? "-" : "+") + hex(magnitude, state_.displacement_size * 2));
    }
    case OperandClass::memory_offset: {
        RegisterCode segment = state_.segment != RegisterCode::None ? state_.segment : RegisterCode::ds;
        CodeAddress data{uint32_t(state_.immediate), state_.address32 ? AddressKind::flat : AddressKind::offset16};
        std::string sized = shows_size(index) ? std::string(size_text(info.size)) : std::string();
        std::string place = "[" + symbol_or(data, segment, hex(data.offset, 8)) + "]";
        if (state_.segment != RegisterCode::None)
            return sized + " " + std::string(register_name(segment)) + ":" + place;
        return sized + place;
    }
    case OperandClass::x87_stack: {
        int number = type == OperandType::ZX ? rm : type == OperandType::st1 ? 1 : 0;
        return "st(" + std::to_string(number) + ")";
    }
    default: return {};
    }
}

size_t Disassembler::operand_text(uint32_t index, std::span<char> buffer)
{
    return put(state_.decoded ? operand_string(index) : std::string(), buffer);
}

size_t Disassembler::operands_text(std::span<char> buffer)
{
    std::string text;
    if (state_.decoded) {
        for (uint32_t index = 0; index < 3; ++index) {
            std::string operand = operand_string(index);
            if (operand.empty())
                continue;
            if (!text.empty())
                text += ',';
            text += operand;
        }
    }
    return put(text, buffer);
}

bool Disassembler::text_at(CodeAddress address, std::span<char> buffer)
{
    decode(address);
    std::array<char, max_word_text + 1> prefix{}, mnemonic{};
    std::array<char, max_operands_text + 1> operands{};
    size_t prefix_length = prefix_text(prefix);
    size_t mnemonic_length = mnemonic_text(mnemonic);
    size_t operands_length = operands_text(operands);
    if (prefix_length + mnemonic_length + operands_length + 3 >= buffer.size())
        return false;
    // Prefix, mnemonic and operands each stand with the blank after them, so that an instruction without operands
    // ends with a blank ("ret ").
    std::string text;
    if (prefix_length > 0)
        text = std::string(prefix.data()) + " ";
    text += std::string(mnemonic.data()) + " " + operands.data();
    put(text, buffer);
    return true;
}

} // namespace qz::debugger
