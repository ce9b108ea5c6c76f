// Zydis chooses the shortest encoding, but wants every operand spelled out exactly. What the source leaves open (the
// size of a memory operand, the sign of an immediate, an implied ST) is found by offering it each reading in turn.
#include "support/zasm32/instruction.h"

#include "platform/text.h"

#include <Zydis/Zydis.h>
#include <algorithm>

namespace qz::zasm32 {
namespace {

using platform::Bytes;
using Request = ZydisEncoderRequest;
using Spelling = std::pair<std::string_view, std::string_view>;

// An address that is not known yet is encoded as one of these, which need four bytes and can be found again.
constexpr uint32_t displacement_placeholder = 0x11223344;
constexpr uint32_t immediate_placeholder = 0x55667708;

// Our spellings and Zydis's.
constexpr Spelling mnemonic_spellings[] = {
    {"sal", "shl"},      {"wait", "fwait"},   {"xlatb", "xlat"},         {"retn", "ret"},
    {"retf", "ret"},     {"loopz", "loope"},  {"loopnz", "loopne"},      {"pusha", "pushad"},
    {"popa", "popad"},   {"pushf", "pushfd"}, {"popf", "popfd"},         {"iret", "iretd"},
    {"pushfw", "pushf"}, {"popfw", "popf"},   {"fneni", "feni8087_nop"}, {"fndisi", "fdisi8087_nop"},
};

constexpr Spelling condition_spellings[] = {
    {"e", "z"},   {"ne", "nz"}, {"c", "b"},   {"nae", "b"}, {"nc", "nb"}, {"ae", "nb"}, {"na", "be"},
    {"a", "nbe"}, {"nge", "l"}, {"ge", "nl"}, {"ng", "le"}, {"g", "nle"}, {"pe", "p"},  {"po", "np"},
};

// Each is FWAIT and then the instruction with "fn" for "f".
constexpr std::string_view waiting_instructions[] = {"fclex", "fdisi", "feni",   "finit",
                                                     "fsave", "fstcw", "fstenv", "fstsw"};

// Without operands these work on ST(1) and ST, and pop.
constexpr std::string_view stack_arithmetic[] = {"fadd", "fsub", "fsubr", "fmul", "fdiv", "fdivr"};

// Their operands only tell the size.
constexpr std::string_view string_instructions[] = {"movs", "cmps", "scas", "lods", "stos", "ins", "outs"};

// Whatever size their memory operand is said to have, there is one that they can use.
constexpr std::string_view size_blind_instructions[] = {"lea",    "bound",   "lds",    "les",    "lfs",      "lgs",
                                                        "lss",    "lgdt",    "lidt",   "sgdt",   "sidt",     "invlpg",
                                                        "fldenv", "fnstenv", "fnsave", "frstor", "cmpxchg8b"};

// Their memory operand is a dword unless it says otherwise.
constexpr std::string_view dword_instructions[] = {"push", "pop", "call", "jmp"};

bool is_among(std::span<const std::string_view> names, std::string_view name)
{
    return std::ranges::find(names, name) != names.end();
}

std::optional<uint8_t> prefix_named(Token token)
{
    constexpr std::pair<std::string_view, uint8_t> prefixes[] = {{"lock", 0xF0}, {"rep", 0xF3},   {"repe", 0xF3},
                                                                 {"repz", 0xF3}, {"repne", 0xF2}, {"repnz", 0xF2}};
    for (auto [name, prefix] : prefixes)
        if (token.is(name))
            return prefix;
    return std::nullopt;
}

uint8_t segment_prefix(ZydisRegister segment)
{
    constexpr uint8_t prefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
    return prefixes[segment - ZYDIS_REGISTER_ES];
}

Request request_for(ZydisMnemonic mnemonic)
{
    Request request{};
    request.machine_mode = ZYDIS_MACHINE_MODE_LEGACY_32;
    request.allowed_encodings = ZYDIS_ENCODABLE_ENCODING_LEGACY;
    request.mnemonic = mnemonic;
    return request;
}

// Empty when there is no such instruction.
Bytes encode(const Request& request)
{
    uint8_t bytes[ZYDIS_MAX_INSTRUCTION_LENGTH];
    ZyanUSize length = sizeof bytes;
    return ZYAN_SUCCESS(ZydisEncoderEncodeInstruction(&request, bytes, &length)) ? Bytes(bytes, bytes + length)
                                                                                 : Bytes{};
}

// Jumps

Bytes encode_branch(ZydisMnemonic mnemonic, ZydisBranchWidth width, int64_t displacement = 0)
{
    Request request = request_for(mnemonic);
    request.branch_width = width;
    request.operand_count = 1;
    request.operands[0].type = ZYDIS_OPERAND_TYPE_IMMEDIATE;
    request.operands[0].imm.s = displacement;
    return encode(request);
}

// LOOP and its kin have no long form: they jump onto a long jump, which is otherwise skipped.
Bytes encode_long_detour(ZydisMnemonic mnemonic)
{
    const Bytes onward = encode_branch(ZYDIS_MNEMONIC_JMP, ZYDIS_BRANCH_WIDTH_32);
    const Bytes skip = encode_branch(ZYDIS_MNEMONIC_JMP, ZYDIS_BRANCH_WIDTH_8, onward.size());
    Bytes bytes = encode_branch(mnemonic, ZYDIS_BRANCH_WIDTH_8, skip.size());
    bytes.insert(bytes.end(), skip.begin(), skip.end());
    bytes.insert(bytes.end(), onward.begin(), onward.end());
    return bytes;
}

Jump make_jump(ZydisMnemonic mnemonic, Operand target)
{
    if (target.distance == Distance::far)
        throw SourceError("The flat model has no far labels");
    Jump jump{encode_branch(mnemonic, ZYDIS_BRANCH_WIDTH_8), encode_branch(mnemonic, ZYDIS_BRANCH_WIDTH_32),
              std::move(target.value)};
    jump.is_long = jump.short_form.empty() || target.distance == Distance::near;
    if (jump.long_form.empty())
        jump.long_form = encode_long_detour(mnemonic);
    return jump;
}

// Operands

uint32_t register_size(ZydisRegister name)
{
    return ZydisRegisterGetWidth(ZYDIS_MACHINE_MODE_LEGACY_32, name) / 8;
}

uint32_t size_of(const Operand& operand)
{
    if (operand.is_register())
        return register_size(operand.registers[0].name);
    return operand.size ? operand.size : operand.is_memory() ? operand.size_of_symbol : 0;
}

uint64_t fitted(uint64_t value, uint32_t size)
{
    const int64_t high_bits = static_cast<int64_t>(value) >> (8 * size - 1);
    if (high_bits < -1 || high_bits > 1)
        throw SourceError("The value is out of range");
    return static_cast<int64_t>(value << (64 - 8 * size)) >> (64 - 8 * size);
}

// An absolute address is filled in later even when it is known, or Zydis would shorten a small one to 16 bits.
bool is_filled_in_later(const Operand& operand)
{
    return !operand.value.terms.empty() || (operand.is_memory() && operand.registers.empty());
}

void describe_address(const Operand& operand, ZydisEncoderOperand& result)
{
    std::vector<Operand::ScaledRegister> registers = operand.registers;
    if (registers.size() == 2 && (registers[0].scale != 1 || registers[1].name == ZYDIS_REGISTER_ESP))
        std::swap(registers[0], registers[1]);
    for (auto [name, scale] : registers) {
        if (scale == 1 && !result.mem.base) {
            result.mem.base = name;
        } else if (!result.mem.index && scale <= 8 && scale != 0) {
            result.mem.index = name;
            result.mem.scale = scale;
        } else {
            throw SourceError("Illegal indexing mode");
        }
    }
    result.mem.displacement =
        is_filled_in_later(operand) ? displacement_placeholder : fitted(operand.value.constant, 4);
}

ZydisEncoderOperand describe(const Operand& operand, uint32_t immediate_size)
{
    ZydisEncoderOperand result{};
    if (operand.is_register()) {
        result.type = ZYDIS_OPERAND_TYPE_REGISTER;
        result.reg.value = operand.registers[0].name;
    } else if (operand.is_memory()) {
        result.type = ZYDIS_OPERAND_TYPE_MEMORY;
        result.mem.size = size_of(operand);
        describe_address(operand, result);
    } else if (operand.registers.empty()) {
        result.type = ZYDIS_OPERAND_TYPE_IMMEDIATE;
        result.imm.u =
            is_filled_in_later(operand) ? immediate_placeholder : fitted(operand.value.constant, immediate_size);
    } else {
        throw SourceError("Registers can be added only in brackets");
    }
    return result;
}

// Readings

// A negative immediate may be meant as the unsigned number with the same bits.
Bytes encode_with_any_sign(Request request)
{
    Bytes bytes = encode(request);
    const auto operands = std::span(request.operands, request.operand_count);
    const auto immediate = std::ranges::find(operands, ZYDIS_OPERAND_TYPE_IMMEDIATE, &ZydisEncoderOperand::type);
    if (immediate == operands.end())
        return bytes;
    const int64_t value = immediate->imm.s;
    for (int bits = 32; bits >= 8 && bytes.empty() && value < 0 && value >> (bits - 1) == -1; bits /= 2) {
        immediate->imm.s = value + (int64_t{1} << bits);
        bytes = encode(request);
    }
    return bytes;
}

// Larger sizes come first, which selects the 32-bit forms of the x87 state instructions.
Bytes encode_with_any_size(Request request, size_t memory_position, bool takes_first)
{
    Bytes found;
    for (uint16_t size : {108, 28, 10, 8, 6, 4, 2, 1}) {
        request.operands[memory_position].mem.size = size;
        Bytes bytes = encode_with_any_sign(request);
        if (bytes.empty())
            continue;
        if (takes_first)
            return bytes;
        if (!found.empty())
            throw SourceError("The memory operand needs a size");
        found = std::move(bytes);
    }
    return found;
}

// Zydis lists ST as an operand of some x87 instructions and not of others.
Bytes encode_with_any_stack_top(const Request& request)
{
    ZydisEncoderOperand top{};
    top.type = ZYDIS_OPERAND_TYPE_REGISTER;
    top.reg.value = ZYDIS_REGISTER_ST0;
    ZydisEncoderOperand other = top;
    other.reg.value = request.operand_count == 0 ? ZYDIS_REGISTER_ST1 : ZYDIS_REGISTER_ST0;
    for (const ZydisEncoderOperand& operand : std::span(request.operands, request.operand_count)) {
        if (operand.reg.value == ZYDIS_REGISTER_ST0)
            continue;
        if (other.reg.value != ZYDIS_REGISTER_ST0)
            return {};
        other = operand;
    }
    for (const auto& operands :
         std::initializer_list<std::vector<ZydisEncoderOperand>>{{other}, {top, other}, {other, top}}) {
        Request reading = request;
        reading.operand_count = operands.size();
        std::ranges::copy(operands, reading.operands);
        if (Bytes bytes = encode(reading); !bytes.empty())
            return bytes;
    }
    return {};
}

Request make_request(std::string_view name, ZydisMnemonic mnemonic, const std::vector<Operand>& operands)
{
    if (operands.size() > ZYDIS_ENCODER_MAX_OPERANDS)
        throw SourceError("Too many operands");
    Request request = request_for(mnemonic);
    const uint32_t first_size = operands.empty() ? 0 : size_of(operands[0]);
    for (const Operand& operand : operands)
        request.operands[request.operand_count++] =
            describe(operand, first_size == 1 || first_size == 2 ? first_size : 4);

    const bool is_branch = mnemonic == ZYDIS_MNEMONIC_CALL || mnemonic == ZYDIS_MNEMONIC_JMP;
    if (name == "retf" ||
        (is_branch && !operands.empty() && (first_size == 6 || operands[0].distance == Distance::far))) {
        request.branch_type = ZYDIS_BRANCH_TYPE_FAR;
        request.operands[0].mem.size = is_branch ? 6 : 0;
    } else if (is_branch || mnemonic == ZYDIS_MNEMONIC_RET) {
        request.branch_type = ZYDIS_BRANCH_TYPE_NEAR;
    }
    if (mnemonic == ZYDIS_MNEMONIC_PUSH && request.operands[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
        request.operand_size_hint = first_size == 2 ? ZYDIS_OPERAND_SIZE_HINT_16 : ZYDIS_OPERAND_SIZE_HINT_32;
    return request;
}

Bytes encode_instruction(std::string_view name, ZydisMnemonic mnemonic, const std::vector<Operand>& operands)
{
    Request request = make_request(name, mnemonic, operands);
    const size_t memory = std::ranges::find_if(operands, &Operand::is_memory) - operands.begin();
    if (memory == operands.size()) {
        const Bytes bytes = encode_with_any_sign(request);
        return bytes.empty() && name.starts_with('f') ? encode_with_any_stack_top(request) : bytes;
    }
    if (is_among(size_blind_instructions, name))
        return encode_with_any_size(request, memory, true);
    if (request.operands[memory].mem.size == 0 && is_among(dword_instructions, name))
        request.operands[memory].mem.size = 4;
    // The size of a name is only a proposal: a structure or an array is declared as bytes.
    const Bytes bytes = request.operands[memory].mem.size ? encode_with_any_sign(request) : Bytes{};
    return bytes.empty() && !operands[memory].size ? encode_with_any_size(request, memory, false) : bytes;
}

// Brings the forms that Zydis spells otherwise into its spelling.
void normalize(std::string& name, std::vector<Operand>& operands)
{
    const bool is_one_constant = operands.size() == 1 && !operands[0].is_memory() && operands[0].registers.empty();
    if (is_among(string_instructions, name)) {
        uint32_t size = 0;
        for (const Operand& operand : operands)
            size = operand.is_memory() ? std::max(size, size_of(operand)) : size;
        if (size != 1 && size != 2 && size != 4)
            throw SourceError("The memory operand needs a size");
        name += size == 1 ? 'b' : size == 2 ? 'w' : 'd';
        operands.clear();
    } else if (name == "xlat") {
        operands.clear();
    } else if (name == "int" && is_one_constant && operands[0].value.constant == 3) {
        name = "int3";
        operands.clear();
    } else if ((name == "aad" || name == "aam") && operands.empty()) {
        operands.push_back({{10}});
    } else if (is_among(stack_arithmetic, name) && operands.empty()) {
        name += 'p';
    } else if (name == "imul" && operands.size() == 2 && !operands[1].is_register() && !operands[1].is_memory()) {
        operands.insert(operands.begin(), Operand(operands[0]));
    } else if ((name == "test" || name == "xchg") && operands.size() == 2 && operands[1].is_memory()) {
        std::swap(operands[0], operands[1]);
    } else if (name == "xchg" && operands.size() == 2 && operands[0].is_register() &&
               operands[0].registers[0].name == ZYDIS_REGISTER_EAX) {
        std::swap(operands[0], operands[1]);
    } else if (is_among(size_blind_instructions, name)) {
        // They take only memory, so a bare code label means the memory at it.
        for (Operand& operand : operands)
            if (!operand.is_memory() && operand.registers.empty() && !operand.value.terms.empty() && !operand.is_offset)
                operand.is_bracketed = true;
    }
}

void add_fields(Segment& segment, const Bytes& bytes, std::vector<Operand>& operands, uint32_t line)
{
    for (Operand& operand : operands) {
        if (!is_filled_in_later(operand))
            continue;
        uint8_t placeholder[4];
        platform::store(placeholder, operand.is_memory() ? displacement_placeholder : immediate_placeholder);
        const auto found = std::search(bytes.begin(), bytes.end(), std::begin(placeholder), std::end(placeholder));
        if (found == bytes.end())
            throw SourceError("An address needs four bytes");
        Position position = segment.here();
        position.bytes += found - bytes.begin();
        segment.fields.push_back({position, sizeof placeholder, FieldKind::number, std::move(operand.value), line});
    }
}

} // namespace

InstructionSet::InstructionSet()
{
    for (int mnemonic = ZYDIS_MNEMONIC_INVALID + 1; mnemonic <= ZYDIS_MNEMONIC_MAX_VALUE; ++mnemonic)
        mnemonics_.emplace(ZydisMnemonicGetString(static_cast<ZydisMnemonic>(mnemonic)),
                           static_cast<ZydisMnemonic>(mnemonic));
}

ZydisMnemonic InstructionSet::mnemonic_for(const std::string& name) const
{
    std::string spelling = name;
    for (auto [ours, theirs] : mnemonic_spellings)
        if (name == ours)
            spelling = theirs;
    for (std::string_view family : {"j", "set", "cmov"})
        for (auto [ours, theirs] :
             name.starts_with(family) ? std::span(condition_spellings) : std::span<const Spelling>())
            if (std::string_view(name).substr(family.size()) == ours)
                spelling = std::string(family).append(theirs);
    const auto found = mnemonics_.find(spelling);
    if (found == mnemonics_.end())
        throw SourceError("Illegal instruction " + name);
    return found->second;
}

void InstructionSet::assemble(const Scope& scope, TokenCursor& tokens, uint32_t line) const
{
    Segment& segment = *scope.segment;
    Bytes prefixes;
    for (; const auto prefix = prefix_named(tokens.peek()); tokens.next())
        prefixes.push_back(*prefix);
    if (tokens.at_end())
        return segment.bytes.bytes(prefixes);

    std::string name = platform::lower_case(tokens.expect_name());
    std::vector<Operand> operands;
    for (bool has_more = !tokens.at_end(); has_more; has_more = tokens.accept(","))
        operands.push_back(parse_operand(scope, tokens));
    for (const Operand& operand : operands)
        if (operand.segment != ZYDIS_REGISTER_NONE && operand.segment != ZYDIS_REGISTER_DS &&
            operand.segment != ZYDIS_REGISTER_ES)
            prefixes.push_back(segment_prefix(operand.segment)); // in the flat model DS and ES change nothing
    if (is_among(waiting_instructions, name)) {
        segment.bytes.bytes(encode(request_for(ZYDIS_MNEMONIC_FWAIT)));
        name.insert(1, "n");
    }
    segment.bytes.bytes(prefixes);
    normalize(name, operands);
    const ZydisMnemonic mnemonic = mnemonic_for(name);

    const bool is_branch = name.starts_with('j') || name.starts_with("loop") || name == "call";
    if (is_branch && operands.size() == 1 && operands[0].registers.empty() && !operands[0].is_memory()) {
        segment.stretches.push_back({segment.here().bytes, line, make_jump(mnemonic, std::move(operands[0]))});
        return;
    }
    const Bytes bytes = encode_instruction(name, mnemonic, operands);
    if (bytes.empty())
        throw SourceError("The operands do not suit the instruction " + name);
    add_fields(segment, bytes, operands, line);
    segment.bytes.bytes(bytes);
}

} // namespace qz::zasm32
