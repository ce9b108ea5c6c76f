// Decoding walks the opcode tables once: the prefixes, the opcode byte or bytes, the group or x87 table that the ModRM
// byte completes, then the SIB byte, the displacement and the immediates that the entry's operands call for. The
// answers about control flow and memory are computed from that state and the client's registers and memory.
#include "debugger/win32src/disasm/disassembler.h"

#include <algorithm>
#include <array>

namespace qz::debugger {
namespace {

// The processor refuses an instruction longer than this, and the client never reads more.
constexpr uint32_t max_instruction_length = 15;
constexpr uint32_t read_window = 16;
// How far back a previous instruction is looked for, and how many instructions one chain may hold.
constexpr uint32_t previous_window = 64;
constexpr uint32_t max_chain = 64;

bool is_placeholder(Mnemonic mnemonic)
{
    return mnemonic != Mnemonic::None && mnemonic < first_instruction;
}

bool is_x87_escape(Mnemonic mnemonic)
{
    return mnemonic >= Mnemonic::Cop1 && mnemonic <= Mnemonic::Cop8;
}

bool takes_modrm(OperandClass kind)
{
    switch (kind) {
    case OperandClass::register_or_memory:
    case OperandClass::memory:
    case OperandClass::general_register:
    case OperandClass::segment_register:
    case OperandClass::special_register:
    case OperandClass::rm_register:
    case OperandClass::mmx_register: return true;
    default: return false;
    }
}

bool needs_modrm(const OpcodeEntry& entry)
{
    if (is_placeholder(entry.mnemonic))
        return true;
    return std::ranges::any_of(entry.operands, [](OperandType type) { return takes_modrm(operand_info(type).kind); });
}

bool has_operand_class(const OpcodeEntry& entry, OperandClass kind)
{
    return std::ranges::any_of(entry.operands, [kind](OperandType type) { return operand_info(type).kind == kind; });
}

// The type that a size-dependent operand type stands for.
OperandType resolve_size(OperandType type, bool operand32)
{
    using enum OperandType;
    auto pick = [operand32](OperandType word, OperandType dword) { return operand32 ? dword : word; };
    switch (type) {
    case quiet_eAX: return pick(quiet_ax, quiet_eax);
    case quiet_eDX: return pick(quiet_dx, quiet_edx);
    case eAX: return pick(ax, eax);
    case eCX: return pick(cx, ecx);
    case eDX: return pick(dx, edx);
    case eBX: return pick(bx, ebx);
    case eSP: return pick(sp, esp);
    case eBP: return pick(bp, ebp);
    case eSI: return pick(si, esi);
    case eDI: return pick(di, edi);
    case Ev: return pick(Ew, Ed);
    case Fv: return pick(Fw, Fd);
    case Gv: return pick(Gw, Gd);
    case Iv: return pick(Iw, Id);
    case Jv: return pick(Jw, Jd);
    case Ov: return pick(Ow, Od);
    case Xv: return pick(Xw, Xd);
    case Yv: return pick(Yw, Yd);
    default: return type;
    }
}

uint8_t size_bytes(SizeCode size, bool operand32)
{
    switch (size) {
    case SizeCode::byte: return 1;
    case SizeCode::word: return 2;
    case SizeCode::dword: return 4;
    case SizeCode::word_or_dword: return operand32 ? 4 : 2;
    default: return 0;
    }
}

int32_t sign_extend(uint32_t value, uint32_t bytes)
{
    switch (bytes) {
    case 1: return int8_t(value);
    case 2: return int16_t(value);
    default: return int32_t(value);
    }
}

// The registers of the 16-bit memory forms by rm, and their default segment.
struct ShortForm {
    RegisterCode base;
    RegisterCode index;
    RegisterCode segment;
};
constexpr ShortForm short_forms[8] = {
    {RegisterCode::bx, RegisterCode::si, RegisterCode::ds},   {RegisterCode::bx, RegisterCode::di, RegisterCode::ds},
    {RegisterCode::bp, RegisterCode::si, RegisterCode::ss},   {RegisterCode::bp, RegisterCode::di, RegisterCode::ss},
    {RegisterCode::si, RegisterCode::None, RegisterCode::ds}, {RegisterCode::di, RegisterCode::None, RegisterCode::ds},
    {RegisterCode::bp, RegisterCode::None, RegisterCode::ss}, {RegisterCode::bx, RegisterCode::None, RegisterCode::ds},
};

RegisterCode dword_register(uint8_t number)
{
    return RegisterCode(uint8_t(RegisterCode::eax) + number);
}

RegisterCode segment_of(PrefixRole role)
{
    return RegisterCode(uint8_t(RegisterCode::es) + uint8_t(role) - uint8_t(PrefixRole::segment_es));
}

// Bytes that the client supplied, read in order; reading past them marks the instruction unreadable.
class ByteReader {
public:
    ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint8_t next()
    {
        if (position_ >= bytes_.size()) {
            exhausted_ = true;
            return 0;
        }
        return bytes_[position_++];
    }

    uint32_t next_value(uint32_t size)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < size; ++i)
            value |= uint32_t(next()) << (8 * i);
        return value;
    }

    uint32_t position() const { return position_; }
    bool exhausted() const { return exhausted_; }

private:
    std::span<const uint8_t> bytes_;
    uint32_t position_ = 0;
    bool exhausted_ = false;
};

// Records a prefix; a repeated or later prefix of the same sort replaces the earlier one.
void apply_prefix(InstDesc& state, PrefixRole role, bool& operand_prefix, bool& address_prefix)
{
    switch (role) {
    case PrefixRole::lock: state.lock = true; break;
    case PrefixRole::repnz: state.repeat = RepeatPrefix::repnz; break;
    case PrefixRole::rep: state.repeat = RepeatPrefix::rep; break;
    case PrefixRole::operand_size: operand_prefix = true; break;
    case PrefixRole::address_size: address_prefix = true; break;
    default: state.segment = segment_of(role); break;
    }
}

// The group, MMX-shift or x87 entry that completes a placeholder, merged with the placeholder's operands.
OpcodeEntry complete_placeholder(const InstDesc& state, const OpcodeEntry& primary)
{
    Mnemonic placeholder = primary.mnemonic;
    uint8_t last_opcode = state.opcode[state.opcode_length - 1];
    const OpcodeEntry* member = nullptr;
    if (placeholder == Mnemonic::GrpA)
        member = &mmx_shift_entry(last_opcode, state.modrm);
    else if (is_x87_escape(placeholder))
        member = &x87_entry(last_opcode, state.modrm);
    else
        member = &group_entry(placeholder, state.modrm >> 3 & 7);
    if (member->kind == EntryKind::undefined || member->mnemonic == Mnemonic::None || is_placeholder(member->mnemonic))
        return {};
    OpcodeEntry merged = *member;
    uint8_t count = 0;
    for (int i = 0; i < 3; ++i) {
        if (merged.operands[i] == OperandType::None)
            merged.operands[i] = primary.operands[i];
        count += merged.operands[i] != OperandType::None;
    }
    merged.operand_count = count;
    // The test of group 3 takes an immediate of the operand size after 0xF7.
    if (placeholder == Mnemonic::Grp3 && last_opcode == 0xF7 && merged.mnemonic == Mnemonic::test)
        merged.operands[1] = OperandType::Iv;
    return merged;
}

// The operand that is a word in memory but a whole register of the operand size: a segment register, selector or
// machine status word stored, or a selector that lar and lsl read. -1 for other instructions.
int word_in_memory(const OpcodeEntry& entry)
{
    using enum Mnemonic;
    if ((entry.mnemonic == mov && entry.operands[1] == OperandType::Sw) || entry.mnemonic == sldt ||
        entry.mnemonic == str || entry.mnemonic == smsw)
        return 0;
    return entry.mnemonic == lar || entry.mnemonic == lsl ? 1 : -1;
}

// Operands whose ModRM field names something that does not exist make the instruction undefined.
bool operands_exist(const InstDesc& state)
{
    uint8_t reg = state.modrm >> 3 & 7;
    for (OperandType type : state.entry.operands) {
        const OperandTypeInfo& info = operand_info(type);
        if (info.kind == OperandClass::memory && state.register_form())
            return false;
        if (info.kind == OperandClass::segment_register && reg > 5)
            return false;
        if (info.kind == OperandClass::special_register) {
            OperandType first = type == OperandType::Cd   ? OperandType::cr0
                                : type == OperandType::Dd ? OperandType::dr0
                                                          : OperandType::tr0;
            if (operand_info(OperandType(uint8_t(first) + reg)).kind == OperandClass::invalid)
                return false;
        }
    }
    // Loading cs with a move is not an instruction.
    if (state.entry.mnemonic == Mnemonic::mov && state.entry.operands[0] == OperandType::Sw && reg == 1)
        return false;
    return true;
}

// Reads the SIB byte and the displacement of a ModRM memory operand and notes its form and default segment.
void read_address(InstDesc& state, ByteReader& reader)
{
    uint8_t mod = state.modrm >> 6, rm = state.modrm & 7;
    if (!state.address32) {
        state.default_segment = short_forms[rm].segment;
        state.displacement_size = mod == 1 ? 1 : mod == 2 ? 2 : 0;
        state.form = mod == 0 ? AddressForm::no_displacement : AddressForm::base_displacement;
        if (mod == 0 && rm == 6) {
            state.displacement_size = 2;
            state.form = AddressForm::displacement_only;
            state.default_segment = RegisterCode::ds;
        }
    } else {
        state.displacement_size = mod == 1 ? 1 : mod == 2 ? 4 : 0;
        state.form = mod == 0 ? AddressForm::no_displacement : AddressForm::base_displacement;
        state.default_segment = rm == 5 && mod != 0 ? RegisterCode::ss : RegisterCode::ds;
        if (rm == 4) {
            state.has_sib = true;
            state.sib = reader.next();
            state.form = AddressForm::sib;
            uint8_t base = state.sib & 7;
            if (base == 5 && mod == 0)
                state.displacement_size = 4;
            state.default_segment = base == 4 || (base == 5 && mod != 0) ? RegisterCode::ss : RegisterCode::ds;
        } else if (mod == 0 && rm == 5) {
            state.displacement_size = 4;
            state.form = AddressForm::displacement_only;
        }
    }
    state.displacement = sign_extend(reader.next_value(state.displacement_size), state.displacement_size);
}

// Reads what the operands carry in the instruction after the ModRM part: branch displacements, offsets, pointers and
// immediates, in operand order.
void read_operand_bytes(InstDesc& state, ByteReader& reader)
{
    bool first_immediate = true;
    for (OperandType type : state.entry.operands) {
        const OperandTypeInfo& info = operand_info(type);
        switch (info.kind) {
        case OperandClass::relative:
            state.displacement_size = size_bytes(info.size, state.operand32);
            state.displacement = sign_extend(reader.next_value(state.displacement_size), state.displacement_size);
            break;
        case OperandClass::memory_offset:
            state.immediate_size = state.address32 ? 4 : 2;
            state.immediate = int32_t(reader.next_value(state.immediate_size));
            break;
        case OperandClass::far_pointer:
            state.immediate_size = state.operand32 ? 4 : 2;
            state.immediate = int32_t(reader.next_value(state.immediate_size));
            state.selector = uint16_t(reader.next_value(2));
            break;
        case OperandClass::immediate: {
            uint32_t size = size_bytes(info.size, state.operand32);
            int32_t value = sign_extend(reader.next_value(size), size);
            if (first_immediate) {
                state.immediate_size = uint8_t(size);
                state.immediate = value;
            } else {
                state.second_immediate = value;
            }
            first_immediate = false;
            break;
        }
        default: break;
        }
    }
}

bool shows_operand_size(const OpcodeEntry& entry)
{
    using enum OperandType;
    if (entry.operand_count == 1)
        return true;
    return std::ranges::any_of(entry.operands,
                               [](OperandType type) { return type == Ib || type == Isb || type == Iw; });
}

enum class Verdict : uint8_t { defined, undefined, unreadable };

// Reads the prefixes and the opcode byte or bytes, and answers the opcode's entry: an instruction, or undefined.
const OpcodeEntry& read_opcode(InstDesc& state, ByteReader& reader, bool wide)
{
    static constexpr OpcodeEntry only_prefixes{};
    bool operand_prefix = false, address_prefix = false;
    const OpcodeEntry* entry = nullptr;
    do {
        if (reader.position() == max_instruction_length)
            return only_prefixes;
        state.opcode[0] = reader.next();
        entry = &one_byte_entry(state.opcode[0]);
        if (entry->kind == EntryKind::prefix)
            apply_prefix(state, entry->prefix, operand_prefix, address_prefix);
    } while (entry->kind == EntryKind::prefix && !reader.exhausted());
    state.operand32 = wide != operand_prefix;
    state.address32 = wide != address_prefix;
    state.opcode_length = 1;
    if (entry->kind == EntryKind::escape) {
        state.opcode[1] = reader.next();
        state.opcode_length = 2;
        entry = &two_byte_entry(state.opcode[1]);
    }
    return *entry;
}

// Reads the ModRM byte, completes a placeholder with it, and reads the SIB byte and displacement of a memory operand.
Verdict read_modrm(InstDesc& state, ByteReader& reader, const OpcodeEntry& entry)
{
    state.has_modrm = true;
    state.modrm = reader.next();
    if (reader.exhausted())
        return Verdict::unreadable;
    if (is_placeholder(entry.mnemonic)) {
        state.show_operand_size = is_x87_escape(entry.mnemonic);
        state.entry = complete_placeholder(state, entry);
        if (state.entry.kind == EntryKind::undefined)
            return Verdict::undefined;
    }
    if (!operands_exist(state))
        return Verdict::undefined;
    if (!state.register_form() && !has_operand_class(state.entry, OperandClass::rm_register))
        read_address(state, reader);
    return Verdict::defined;
}

// Decodes the instruction in `reader`; an undefined one has `opcode_end` bytes, its prefixes and opcode.
Verdict decode_bytes(InstDesc& state, ByteReader& reader, bool wide, uint32_t& opcode_end)
{
    const OpcodeEntry& entry = read_opcode(state, reader, wide);
    opcode_end = reader.position();
    if (reader.exhausted())
        return Verdict::unreadable;
    if (entry.kind != EntryKind::instruction)
        return Verdict::undefined;
    state.entry = entry;
    if (needs_modrm(entry)) {
        Verdict verdict = read_modrm(state, reader, entry);
        if (verdict != Verdict::defined)
            return verdict;
    }
    for (OperandType& type : state.entry.operands)
        type = resolve_size(type, state.operand32);
    if (int word = word_in_memory(state.entry); word >= 0 && !state.register_form())
        state.entry.operands[word] = OperandType::Ew;
    read_operand_bytes(state, reader);
    if (reader.exhausted())
        return Verdict::unreadable;
    if (reader.position() > max_instruction_length)
        return Verdict::undefined;
    state.show_operand_size = state.show_operand_size || shows_operand_size(state.entry);
    return Verdict::defined;
}

} // namespace

CodeAddress advance(CodeAddress address, int64_t distance)
{
    uint32_t offset = uint32_t(int64_t(address.offset) + distance);
    bool narrow = address.kind == AddressKind::offset16 || address.kind == AddressKind::selector16;
    address.offset = narrow ? offset & 0xFFFF : offset;
    return address;
}

uint32_t DisassemblerClient::register_value(RegisterCode)
{
    return 0;
}

bool DisassemblerClient::is_valid()
{
    return true;
}

CodeAddress DisassemblerClient::normalize_address(CodeAddress address)
{
    return address;
}

bool DisassemblerClient::symbol_text(CodeAddress, RegisterCode, std::span<char>)
{
    return false;
}

std::string_view DisassemblerClient::hex_prefix()
{
    return {};
}

uint32_t Disassembler::decode(CodeAddress address)
{
    state_ = InstDesc{};
    state_.address = client_->normalize_address(address);
    std::array<uint8_t, read_window> bytes{};
    uint32_t count = std::min(client_->read_memory(state_.address, bytes), read_window);
    if (count == 0)
        return 0;
    ByteReader reader(std::span<const uint8_t>(bytes).first(count));
    uint32_t opcode_end = 0;
    Verdict verdict = decode_bytes(state_, reader, state_.address.kind != AddressKind::selector16, opcode_end);
    state_.decoded = verdict == Verdict::defined;
    state_.length = uint16_t(verdict == Verdict::unreadable  ? 0
                             : verdict == Verdict::undefined ? opcode_end
                                                             : reader.position());
    return state_.length;
}

uint8_t Disassembler::transfer_byte() const
{
    return uint8_t(uint8_t(transfer_kind()) | uint8_t(target_form()));
}

bool Disassembler::repeats() const
{
    return state_.decoded && state_.repeat != RepeatPrefix::none && state_.entry.transfer == TransferKind::data;
}

uint32_t Disassembler::register_value(RegisterCode code)
{
    return code == RegisterCode::None ? 0 : client_->register_value(code);
}

// Base, scaled index and displacement, as the processor adds them; 16-bit addressing wraps at 64 KB.
uint32_t Disassembler::effective_address()
{
    uint8_t rm = state_.modrm & 7;
    uint32_t address = uint32_t(state_.displacement);
    if (!state_.address32) {
        if (state_.form != AddressForm::displacement_only)
            address += register_value(short_forms[rm].base) + register_value(short_forms[rm].index);
        return address & 0xFFFF;
    }
    if (state_.form == AddressForm::displacement_only)
        return address;
    if (state_.form != AddressForm::sib)
        return address + register_value(dword_register(rm));
    uint8_t base = state_.sib & 7, index = state_.sib >> 3 & 7, scale = state_.sib >> 6;
    bool no_base = base == 5 && state_.modrm >> 6 == 0;
    if (!no_base)
        address += register_value(dword_register(base));
    if (index != 4)
        address += register_value(dword_register(index)) << scale;
    return address;
}

bool Disassembler::memory_operand(MemoryOperand& result)
{
    if (!state_.decoded)
        return false;
    for (OperandType type : state_.entry.operands) {
        const OperandTypeInfo& info = operand_info(type);
        CodeAddress address{0,
                            state_.address.kind == AddressKind::selector16 ? AddressKind::offset16 : AddressKind::flat};
        switch (info.kind) {
        case OperandClass::far_pointer:
            result = {CodeAddress{uint32_t(state_.immediate),
                                  state_.operand32 ? AddressKind::selector32 : AddressKind::selector16,
                                  state_.selector},
                      4};
            return true;
        case OperandClass::register_or_memory:
        case OperandClass::memory: {
            if (state_.register_form())
                break;
            SizeCode size =
                info.size == SizeCode::far_by_size ? (state_.operand32 ? SizeCode::far32 : SizeCode::far16) : info.size;
            address.offset = effective_address();
            result = {address, size == SizeCode::far32 ? 6u : size_in_bytes(size)};
            return true;
        }
        case OperandClass::memory_offset:
            address.offset = uint32_t(state_.immediate);
            result = {address, size_in_bytes(info.size)};
            return true;
        default: break;
        }
    }
    return false;
}

CodeAddress Disassembler::transfer_address()
{
    if (!state_.decoded)
        return {};
    OperandType first = state_.entry.operands[0];
    const OperandTypeInfo& info = operand_info(first);
    if (state_.entry.target == TargetForm::direct) {
        if (info.kind == OperandClass::relative) {
            CodeAddress target = advance(next_address(), state_.displacement);
            if (!state_.operand32)
                target.offset &= 0xFFFF;
            return target;
        }
        if (info.kind == OperandClass::far_pointer)
            return {uint32_t(state_.immediate), state_.operand32 ? AddressKind::selector32 : AddressKind::selector16,
                    state_.selector};
        return {};
    }
    if (state_.entry.target != TargetForm::indirect || state_.entry.transfer == TransferKind::ret)
        return {};
    if (info.kind != OperandClass::register_or_memory && info.kind != OperandClass::memory)
        return {};
    CodeAddress target{0, state_.address.kind == AddressKind::none ? AddressKind::flat : state_.address.kind,
                       state_.address.selector};
    if (state_.register_form()) {
        uint8_t rm = state_.modrm & 7;
        RegisterCode code = state_.operand32 ? dword_register(rm) : RegisterCode(uint8_t(RegisterCode::ax) + rm);
        target.offset = register_value(code);
        return target;
    }
    CodeAddress cell{effective_address(), state_.address32 ? AddressKind::flat : AddressKind::offset16};
    std::array<uint8_t, 4> pointer{};
    uint32_t size = state_.operand32 ? 4 : 2;
    if (client_->read_memory(cell, std::span(pointer).first(size)) < size)
        return {};
    target.offset =
        uint32_t(pointer[0]) | uint32_t(pointer[1]) << 8 | uint32_t(pointer[2]) << 16 | uint32_t(pointer[3]) << 24;
    return target;
}

CodeAddress Disassembler::previous_address(uint32_t& count)
{
    CodeAddress target = state_.address;
    uint32_t wanted = std::max(count, 1u);
    uint32_t window = std::min(previous_window, target.offset);
    std::array<CodeAddress, max_chain> chain;
    for (uint32_t start = window; start > 0; --start) {
        uint32_t length = 0;
        CodeAddress at = advance(target, -int64_t(start));
        uint32_t distance = start;
        while (distance > 0 && length < max_chain) {
            uint32_t size = decode(at);
            if (size == 0 || !state_.decoded || size > distance)
                break;
            chain[length++] = at;
            at = advance(at, size);
            distance -= size;
        }
        if (distance != 0)
            continue;
        // The longest chain that meets the target decides; fewer instructions than asked for are all there are.
        decode(target);
        if (length < wanted)
            count = length;
        return chain[length - std::min(length, wanted)];
    }
    decode(target);
    return target;
}

std::optional<uint32_t> import_jump_slot(DisassemblerClient& client, CodeAddress address)
{
    constexpr uint8_t indirect_jump[] = {0xFF, 0x25};
    std::array<uint8_t, 6> bytes{};
    if (client.read_memory(address, bytes) < bytes.size() ||
        !std::equal(bytes.begin(), bytes.begin() + 2, indirect_jump))
        return std::nullopt;
    return uint32_t(bytes[2]) | uint32_t(bytes[3]) << 8 | uint32_t(bytes[4]) << 16 | uint32_t(bytes[5]) << 24;
}

DisasmError disasm_at(Disassembler& disassembler, CodeAddress address, std::span<char> buffer, uint32_t& length,
                      uint32_t& flags)
{
    std::array<char, 256> work{};
    disassembler.text_at(address, std::span(work).first(255));
    length = disassembler.length();
    if (buffer.size() > 1) {
        size_t copied = std::min(std::string_view(work.data()).size(), buffer.size() - 1);
        std::copy_n(work.data(), copied, buffer.data());
        buffer[copied] = '\0';
    }
    if (disassembler.is_call_like())
        flags |= disasm_call_flag;
    return length == 0 ? DisasmError::bad_argument : DisasmError::none;
}

} // namespace qz::debugger
