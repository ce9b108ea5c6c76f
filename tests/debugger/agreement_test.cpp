// The kernel's disassembler against an independent decoder, on every opcode and ModRM byte and on every instruction
// of a large program compiled here: both must find the same length, mnemonic, branch target and memory operand.
#include "debugger/win32src/disasm/disassembler.h"
#include "platform/files.h"
#include "tests/harness/workspace.h"

#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace qz::debugger {
namespace {

// The sections of a linked image, at their addresses.
struct Image final : DisassemblerClient {
    struct Section {
        uint32_t address;
        std::vector<uint8_t> bytes;
        bool code;
    };
    std::vector<Section> sections;

    uint32_t read_memory(CodeAddress address, std::span<uint8_t> buffer) override
    {
        for (const Section& section : sections) {
            if (address.offset < section.address || address.offset - section.address >= section.bytes.size())
                continue;
            uint32_t start = address.offset - section.address;
            uint32_t count = uint32_t(std::min<size_t>(buffer.size(), section.bytes.size() - start));
            std::memcpy(buffer.data(), section.bytes.data() + start, count);
            return count;
        }
        return 0;
    }

    // Each general register holds a value of its own, so that an address computed from the wrong one shows.
    uint32_t register_value(RegisterCode code) override
    {
        auto number = uint32_t(code);
        if (code >= RegisterCode::eax && code <= RegisterCode::edi)
            return 0x10000 * (number - uint32_t(RegisterCode::eax) + 1) + 0x40;
        if (code >= RegisterCode::ax && code <= RegisterCode::di)
            return 0x1100 * (number - uint32_t(RegisterCode::ax) + 1);
        return 0;
    }
};

uint32_t read32(const std::string& file, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, file.data() + at, 4);
    return value;
}

uint16_t read16(const std::string& file, size_t at)
{
    uint16_t value = 0;
    std::memcpy(&value, file.data() + at, 2);
    return value;
}

Image load_image(const std::string& file)
{
    constexpr uint32_t code_section = 0x20;
    Image image;
    size_t header = read32(file, 0x3C);
    uint32_t image_base = read32(file, header + 24 + 28);
    size_t table = header + 24 + read16(file, header + 20);
    for (uint16_t i = 0; i < read16(file, header + 6); ++i) {
        size_t entry = table + 40 * i;
        uint32_t size = read32(file, entry + 8), address = read32(file, entry + 12);
        uint32_t raw_size = read32(file, entry + 16), raw_start = read32(file, entry + 20);
        Image::Section section{image_base + address, std::vector<uint8_t>(size),
                               (read32(file, entry + 36) & code_section) != 0};
        std::memcpy(section.bytes.data(), file.data() + raw_start, std::min(size, raw_size));
        image.sections.push_back(std::move(section));
    }
    return image;
}

// The names that differ between the two decoders for the same instruction.
std::string as_zydis_spells(std::string name, const ZydisDecodedInstruction& instruction)
{
    static const std::map<std::string, std::string> words = {{"wait", "fwait"},
                                                             {"jcxz", "jecxz"},
                                                             {"feni", "feni8087_nop"},
                                                             {"fdisi", "fdisi8087_nop"},
                                                             {"fsetpm", "fsetpm287_nop"}};
    if (name == "iret")
        return instruction.operand_width == 16 ? "iret" : "iretd";
    if (name == "ret" && (instruction.opcode == 0xCA || instruction.opcode == 0xCB))
        return "ret far";
    if (name == "int" && instruction.opcode == 0xCC)
        return "int3";
    if (name == "jcxz" && instruction.address_width == 16)
        return "jcxz";
    return words.contains(name) ? words.at(name) : name;
}

std::string zydis_name(const ZydisDecodedInstruction& instruction)
{
    std::string name = ZydisMnemonicGetString(instruction.mnemonic);
    if (name == "ret" && (instruction.opcode == 0xCA || instruction.opcode == 0xCB))
        return "ret far";
    if (name == "pause")
        return "nop";
    return name;
}

// The instruction sets of the 486 and Pentium generation that the kernel's tables cover.
bool of_our_generation(const ZydisDecodedInstruction& instruction)
{
    switch (instruction.meta.isa_set) {
    case ZYDIS_ISA_SET_I86:
    case ZYDIS_ISA_SET_I186:
    case ZYDIS_ISA_SET_I286REAL:
    case ZYDIS_ISA_SET_I286PROTECTED:
    case ZYDIS_ISA_SET_I386:
    case ZYDIS_ISA_SET_I486REAL:
    case ZYDIS_ISA_SET_I486:
    case ZYDIS_ISA_SET_PENTIUMREAL:
    case ZYDIS_ISA_SET_PENTIUMMMX:
    case ZYDIS_ISA_SET_X87:
    case ZYDIS_ISA_SET_CMOV:
    case ZYDIS_ISA_SET_FCMOV:
    case ZYDIS_ISA_SET_LAHF:
    case ZYDIS_ISA_SET_PPRO:
    case ZYDIS_ISA_SET_PAUSE: return true;
    default: return false;
    }
}

// Opcodes that the processors execute though their makers' opcode maps do not show them: aliases of documented
// instructions in reserved slots, and the MMX additions of the processor after the Pentium.
bool left_out(const ZydisDecodedInstruction& instruction)
{
    uint8_t reg = instruction.raw.modrm.reg;
    bool register_form = instruction.raw.modrm.mod == 3;
    switch (instruction.mnemonic) {
    case ZYDIS_MNEMONIC_SALC:
    case ZYDIS_MNEMONIC_INT1:
    case ZYDIS_MNEMONIC_UD0:
    case ZYDIS_MNEMONIC_UD1:
    case ZYDIS_MNEMONIC_UD2:
    case ZYDIS_MNEMONIC_RDPMC:
    case ZYDIS_MNEMONIC_FSTPNCE:
    case ZYDIS_MNEMONIC_FFREEP: return true;
    case ZYDIS_MNEMONIC_NOP: return instruction.opcode_map == ZYDIS_OPCODE_MAP_0F; // hints of later processors
    case ZYDIS_MNEMONIC_SHL: return reg == 6;
    case ZYDIS_MNEMONIC_TEST: return reg == 1;
    case ZYDIS_MNEMONIC_FXCH: return register_form && instruction.opcode != 0xD9;
    case ZYDIS_MNEMONIC_FSTP: return register_form && instruction.opcode != 0xDD;
    case ZYDIS_MNEMONIC_FCOM:
    case ZYDIS_MNEMONIC_FCOMP: return register_form && instruction.opcode != 0xD8;
    case ZYDIS_MNEMONIC_PSHUFW:
    case ZYDIS_MNEMONIC_PSADBW:
    case ZYDIS_MNEMONIC_PMULHUW:
    case ZYDIS_MNEMONIC_PMINUB:
    case ZYDIS_MNEMONIC_PMINSW:
    case ZYDIS_MNEMONIC_PMAXUB:
    case ZYDIS_MNEMONIC_PMAXSW:
    case ZYDIS_MNEMONIC_PINSRW:
    case ZYDIS_MNEMONIC_PEXTRW:
    case ZYDIS_MNEMONIC_PAVGB:
    case ZYDIS_MNEMONIC_PAVGW:
    case ZYDIS_MNEMONIC_MOVNTQ:
    case ZYDIS_MNEMONIC_MASKMOVQ: return true;
    default: return false;
    }
}

// What ours decodes that later processors refuse: the test registers, which left with the 486, and an operand-size
// prefix on an MMX instruction, which now selects its SSE2 form.
bool refused_later(const InstDesc& ours)
{
    bool test_register = ours.opcode[0] == 0x0F && (ours.opcode[1] == 0x24 || ours.opcode[1] == 0x26);
    bool mmx = ours.opcode[0] == 0x0F && ((ours.opcode[1] >= 0x60 && ours.opcode[1] <= 0x7F) || ours.opcode[1] >= 0xD0);
    bool operand_size_prefix = ours.operand32 != (ours.address.kind != AddressKind::selector16);
    return test_register || (mmx && operand_size_prefix);
}

// What the independent decoder calls the transfer that ours reports.
bool same_transfer(TransferKind kind, const ZydisDecodedInstruction& instruction)
{
    switch (instruction.meta.category) {
    case ZYDIS_CATEGORY_CALL: return kind == TransferKind::call;
    case ZYDIS_CATEGORY_UNCOND_BR: return kind == TransferKind::jump;
    case ZYDIS_CATEGORY_COND_BR: return kind == TransferKind::conditional_jump;
    case ZYDIS_CATEGORY_RET: return kind == TransferKind::ret;
    case ZYDIS_CATEGORY_INTERRUPT: {
        bool handler_call = instruction.mnemonic == ZYDIS_MNEMONIC_INT || instruction.mnemonic == ZYDIS_MNEMONIC_INT3;
        return kind == (handler_call ? TransferKind::call : TransferKind::data);
    }
    default: return kind == TransferKind::data;
    }
}

std::string mnemonic_of(Disassembler& disassembler)
{
    char text[80] = "";
    disassembler.mnemonic_text(text);
    return text;
}

struct Tally {
    int compared = 0;
    int undefined = 0;
    int later = 0;    // bytes that later processors gave a meaning of their own
    int locked = 0;   // a lock prefix that ours shows as it stands and the processor refuses
    int targets = 0;  // direct branch targets compared
    int memory = 0;   // memory operands compared
    int operands = 0; // instructions whose register and immediate operands were compared
};

// Decodes at `address` with both and compares; returns the length by which ours moves on.
// Our text of a register, as the independent decoder names it.
std::string as_zydis_register(std::string text)
{
    if (text.starts_with("st(") && text.size() == 5)
        return "st" + text.substr(3, 1);
    return text;
}

// The register and immediate operands, which must name the same registers and values in the same order.
void compare_operands(Disassembler& ours, const ZydisDecodedInstruction& instruction,
                      const ZydisDecodedOperand* operands, const std::string& where, Tally& tally)
{
    std::vector<std::string> texts;
    for (uint32_t index = 0; index < 3; ++index) {
        char text[256] = "";
        if (ours.operand_text(index, text) > 0)
            texts.push_back(text);
    }
    if (texts.size() != instruction.operand_count_visible)
        return;
    ++tally.operands;
    for (size_t index = 0; index < texts.size(); ++index) {
        const ZydisDecodedOperand& operand = operands[index];
        if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            EXPECT_EQ(as_zydis_register(texts[index]), ZydisRegisterGetString(operand.reg.value)) << where;
        } else if (operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && !operand.imm.is_relative) {
            // "0x14", "-0x14", or the constant 1 of the shifts.
            std::string_view text = texts[index];
            bool negative = text.starts_with("-");
            text.remove_prefix(negative);
            bool hex = text.starts_with("0x");
            int64_t value = std::stoll(std::string(text.substr(hex ? 2 : 0)), nullptr, hex ? 16 : 10);
            int64_t expected = operand.imm.is_signed ? operand.imm.value.s : int64_t(operand.imm.value.u);
            uint64_t mask = operand.size >= 64 ? ~0ull : (1ull << operand.size) - 1;
            EXPECT_EQ(uint64_t(negative ? -value : value) & mask, uint64_t(expected) & mask) << where;
        }
    }
}

uint32_t compare_at(Image& image, const ZydisDecoder& decoder, CodeAddress at, Tally& tally)
{
    Disassembler ours(image);
    uint32_t address = at.offset;
    uint32_t length = ours.decode(at);
    if (length == 0)
        return 0;
    std::array<uint8_t, 15> bytes{};
    uint32_t count = image.read_memory(at, bytes);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    bool decoded = ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes.data(), count, &instruction, operands));
    char text[256] = "";
    ours.text_at(at, text);
    std::string where = "at " + std::to_string(address) + ": " + text;
    if (decoded && !of_our_generation(instruction)) {
        ++tally.later;
        return length;
    }
    if (!ours.is_valid()) {
        EXPECT_TRUE(!decoded || left_out(instruction))
            << where << " is " << ZydisMnemonicGetString(instruction.mnemonic) << " of "
            << ZydisISASetGetString(instruction.meta.isa_set) << " " << ZydisISAExtGetString(instruction.meta.isa_ext);
        ++tally.undefined;
        return length;
    }
    if (!decoded && refused_later(ours.instruction())) {
        ++tally.later;
        return length;
    }
    if (!decoded && ours.instruction().lock) {
        ++tally.locked;
        return length;
    }
    ++tally.compared;
    EXPECT_TRUE(decoded) << where;
    if (!decoded)
        return length;
    EXPECT_EQ(length, instruction.length) << where;
    EXPECT_EQ(as_zydis_spells(mnemonic_of(ours), instruction), zydis_name(instruction)) << where;
    EXPECT_TRUE(same_transfer(ours.transfer_kind(), instruction)) << where;
    compare_operands(ours, instruction, operands, where, tally);

    const ZydisDecodedOperand& first = operands[0];
    bool direct = instruction.operand_count_visible > 0 &&
                  ((first.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && first.imm.is_relative) ||
                   first.type == ZYDIS_OPERAND_TYPE_POINTER);
    EXPECT_EQ(ours.target_form() == TargetForm::direct, direct) << where;
    if (direct) {
        ZyanU64 target = first.type == ZYDIS_OPERAND_TYPE_POINTER ? first.ptr.offset : 0;
        if (first.type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
            ZydisCalcAbsoluteAddress(&instruction, &first, address, &target);
        // A 16-bit code address wraps at 64 KB, whatever the operand size.
        bool relative = first.type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
        uint32_t wrap = relative && at.kind == AddressKind::selector16 ? 0xFFFF : 0xFFFFFFFF;
        EXPECT_EQ(ours.transfer_address().offset, uint32_t(target) & wrap) << where;
        ++tally.targets;
    }

    ZydisRegisterContext registers{};
    for (int r = 0; r < 8; ++r) {
        registers.values[ZYDIS_REGISTER_EAX + r] = image.register_value(RegisterCode(uint8_t(RegisterCode::eax) + r));
        registers.values[ZYDIS_REGISTER_AX + r] = image.register_value(RegisterCode(uint8_t(RegisterCode::ax) + r));
    }
    const ZydisDecodedOperand* memory = nullptr;
    for (uint8_t i = 0; i < instruction.operand_count_visible && !memory; ++i)
        if (operands[i].type == ZYDIS_OPERAND_TYPE_MEMORY)
            memory = &operands[i];
    Disassembler::MemoryOperand found{};
    bool has_memory = ours.memory_operand(found) &&
                      (found.address.kind == AddressKind::flat || found.address.kind == AddressKind::offset16);
    EXPECT_EQ(has_memory, memory != nullptr) << where;
    ZyanU64 effective = 0;
    if (has_memory && memory &&
        ZYAN_SUCCESS(ZydisCalcAbsoluteAddressEx(&instruction, memory, address, &registers, &effective))) {
        EXPECT_EQ(found.address.offset, uint32_t(effective)) << where;
        ++tally.memory;
    }
    return length;
}

// Every opcode with every ModRM byte and the bytes after it, under the common prefixes, in 32-bit and 16-bit code.
Tally compare_every_opcode(ZydisMachineMode mode, AddressKind kind)
{
    using Code = std::vector<uint8_t>;
    constexpr uint32_t base = 0x1000;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, mode,
                     mode == ZYDIS_MACHINE_MODE_LEGACY_16 ? ZYDIS_STACK_WIDTH_16 : ZYDIS_STACK_WIDTH_32);
    Tally tally;
    Image image;
    image.sections.push_back({base, {}, true});
    for (const Code& lead : {Code{}, Code{0x0F}, Code{0x66}, Code{0x66, 0x0F}, Code{0x67}, Code{0x64}}) {
        for (int bytes = 0; bytes <= 0xFFFF && !::testing::Test::HasFailure(); ++bytes) {
            Code& code = image.sections[0].bytes;
            code = lead;
            code.insert(code.end(), {uint8_t(bytes >> 8), uint8_t(bytes), 0x25, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
            compare_at(image, decoder, {base, kind, kind == AddressKind::selector16 ? uint16_t(0x20) : uint16_t(0)},
                       tally);
        }
    }
    std::printf(
        "%d instructions compared, %d with their operands, %d direct targets, %d memory operands; %d undefined, "
        "%d of later processors\n",
        tally.compared, tally.operands, tally.targets, tally.memory, tally.undefined, tally.later);
    return tally;
}

TEST(KernelDisassemblerAgreementTest, AgreesWithZydisOnEveryOpcodeAndModRm)
{
    Tally tally = compare_every_opcode(ZYDIS_MACHINE_MODE_LEGACY_32, AddressKind::flat);
    EXPECT_GT(tally.compared, 300000);
    EXPECT_GT(tally.operands, 250000);
}

TEST(KernelDisassemblerAgreementTest, AgreesWithZydisOnEveryOpcodeAndModRmIn16BitCode)
{
    Tally tally = compare_every_opcode(ZYDIS_MACHINE_MODE_LEGACY_16, AddressKind::selector16);
    EXPECT_GT(tally.compared, 300000);
    EXPECT_GT(tally.operands, 250000);
}

// The code of the JavaScript engine, compiled without and with optimization, walked from its first instruction on.
TEST(KernelDisassemblerAgreementTest, AgreesWithZydisOnEveryInstructionOfAProgram)
{
    test::Workspace workspace;
    workspace.write("javascript.c",
                    platform::read_text_file(test::source_file("tests/debugger/inputs/javascript.c")).value());
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    for (const char* options : {"-Od", "-O2"}) {
        test::Outcome built =
            workspace.run(std::string("qzc32 -q -w- -g0 -ff- ") + options + " -I/usr/share/duktape javascript.c");
        ASSERT_EQ(built.status, 0) << built.output;
        Image image = load_image(platform::read_text_file(workspace.path("javascript.exe")).value());
        Tally tally;
        for (const Image::Section& section : image.sections) {
            if (!section.code)
                continue;
            uint32_t end = section.address + uint32_t(section.bytes.size());
            for (uint32_t address = section.address; address < end;) {
                uint32_t length = compare_at(image, decoder, {address, AddressKind::flat, 0}, tally);
                if (length == 0 || ::testing::Test::HasFailure())
                    break;
                address += length;
            }
        }
        EXPECT_GT(tally.compared, 50000) << options;
        EXPECT_GT(tally.targets, 8000) << options;
        EXPECT_GT(tally.memory, 12000) << options;
        std::printf("%s: %d instructions compared, %d with their operands, %d direct targets, %d memory operands; %d "
                    "undefined, %d of later processors\n",
                    options, tally.compared, tally.operands, tally.targets, tally.memory, tally.undefined, tally.later);
    }
}

} // namespace
} // namespace qz::debugger
