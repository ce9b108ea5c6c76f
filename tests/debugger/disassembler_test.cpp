// The kernel's disassembler on single instructions: their texts, their transfers and the memory they touch.
#include "debugger/win32src/disasm/disassembler.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace qz::debugger {
namespace {

using Code = std::vector<uint8_t>;
constexpr uint32_t code_base = 0x401000;

// A debuggee of a few bytes at one address, with registers and a hex prefix of its own.
struct FixedMemory final : DisassemblerClient {
    std::map<uint32_t, uint8_t> bytes;
    std::map<RegisterCode, uint32_t> registers;
    std::string prefix;
    std::map<uint32_t, std::string> symbols;

    void place(uint32_t address, const Code& code)
    {
        for (uint8_t byte : code)
            bytes[address++] = byte;
    }

    uint32_t read_memory(CodeAddress address, std::span<uint8_t> buffer) override
    {
        uint32_t count = 0;
        while (count < buffer.size() && bytes.contains(address.offset + count)) {
            buffer[count] = bytes[address.offset + count];
            ++count;
        }
        return count;
    }

    uint32_t register_value(RegisterCode code) override { return registers.contains(code) ? registers[code] : 0; }
    std::string_view hex_prefix() override { return prefix; }

    bool symbol_text(CodeAddress address, RegisterCode, std::span<char> buffer) override
    {
        if (!symbols.contains(address.offset))
            return false;
        std::snprintf(buffer.data(), buffer.size(), "%s", symbols[address.offset].c_str());
        return true;
    }
};

CodeAddress flat(uint32_t offset)
{
    return {offset, AddressKind::flat, 0};
}

std::string text_of(FixedMemory& memory, CodeAddress address)
{
    Disassembler disassembler(memory);
    char text[256] = "untouched";
    disassembler.text_at(address, text);
    return text;
}

std::string text_of(const Code& code, AddressKind kind = AddressKind::flat)
{
    FixedMemory memory;
    memory.place(code_base, code);
    return text_of(memory, {code_base, kind, kind == AddressKind::selector16 ? uint16_t(0x10) : uint16_t(0)});
}

TEST(KernelDisassemblerTest, WritesInstructions)
{
    const std::pair<Code, const char*> examples[] = {
        {{0x55}, "push ebp"},
        {{0x8B, 0xEC}, "mov ebp,esp"},
        {{0x83, 0xC4, 0xEC}, "add esp,-0x14"},
        {{0x83, 0xC0, 0xF0}, "add eax,-0x10"},
        {{0x83, 0xC0, 0x7F}, "add eax,0x7f"},
        {{0xA7}, "cmpsd "},
        {{0x66, 0xA7}, "cmpsw "},
        {{0x66, 0x66, 0xA7}, "cmpsw "},
        {{0x60}, "pushad "},
        {{0x66, 0x60}, "pusha "},
        {{0x98}, "cwde "},
        {{0x66, 0x99}, "cwd "},
        {{0xD6}, "db 1 "},
        {{0x66, 0xD6}, "db 2 "},
        {{0x0F, 0x0B}, "db 2 "},
        {{0xFF, 0xFF}, "db 1 "},
        {Code(15, 0x66), "db 15 "},
        {{0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x05, 1, 2}, "add ax,0x0201"},
        {{0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x05, 1, 2}, "db 14 "},
        {{0x8D, 0xC0}, "db 1 "},
        {{0x8B, 0x45, 0xF8}, "mov eax,[ebp-0x08]"},
        {{0x89, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00}, "mov [esp+0x00000100],eax"},
        {{0x8D, 0x04, 0x40}, "lea eax,[eax+eax*2]"},
        {{0xFF, 0x24, 0x85, 0x00, 0x10, 0x40, 0x00}, "jmp dword ptr [eax*4+0x00401000]"},
        {{0xA1, 0x00, 0x20, 0x40, 0x00}, "mov eax,[0x00402000]"},
        {{0x0F, 0xB6, 0x03}, "movzx eax,byte ptr [ebx]"},
        {{0xC7, 0x45, 0xFC, 0x01, 0x00, 0x00, 0x00}, "mov [ebp-0x04],0x00000001"},
        {{0xC6, 0x00, 0x05}, "mov byte ptr [eax],0x05"},
        {{0xD1, 0xE0}, "shl eax,1"},
        {{0x8C, 0xD8}, "mov eax,ds"},
        {{0x8C, 0x18}, "mov [eax],ds"},
        {{0x66, 0x8C, 0xD8}, "mov ax,ds"},
        {{0xF7, 0xC1, 0x00, 0x01, 0x00, 0x00}, "test ecx,0x00000100"},
        {{0xF6, 0xC1, 0x01}, "test cl,0x01"},
        {{0xC8, 0x10, 0x00, 0x01}, "enter 0x0010,0x01"},
        {{0xC2, 0x08, 0x00}, "ret 0x0008"},
        {{0xCD, 0x21}, "int 0x21"},
        {{0xCC}, "int 3"},
        {{0x7A, 0x02}, "jp +0x02"},
        {{0x0F, 0x8A, 0x00, 0x01, 0x00, 0x00}, "jp +0x00000100"},
        {{0xEB, 0xFE}, "jmp -0x02"},
        {{0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, "call -0x00000010"},
        {{0xEA, 0x00, 0x10, 0x40, 0x00, 0x1B, 0x00}, "jmp 0x001b:00401000"},
        {{0xD9, 0x45, 0xF8}, "fld dword ptr [ebp-0x08]"},
        {{0xDD, 0x1C, 0x24}, "fstp qword ptr [esp]"},
        {{0xDB, 0x2B}, "fld tbyte ptr [ebx]"},
        {{0xDE, 0xE9}, "fsubp st(1),st(0)"},
        {{0xD8, 0xC1}, "fadd st(0),st(1)"},
        {{0xD9, 0xE8}, "fld1 "},
        {{0xDF, 0xE0}, "fnstsw ax"},
        {{0x9B}, "wait "},
        {{0x0F, 0x6F, 0xC1}, "movq mm0,mm1"},
        {{0x0F, 0x71, 0xD0, 0x04}, "psrlw mm0,0x04"},
        {{0x0F, 0x60, 0xC1}, "punpcklbw mm0,mm1"},
        {{0x0F, 0x60, 0x01}, "punpcklbw mm0,dword ptr [ecx]"},
        {{0x0F, 0x7E, 0xC8}, "movd eax,mm1"},
        {{0x0F, 0x44, 0xC1}, "cmovz eax,ecx"},
        {{0x0F, 0xC7, 0x0E}, "cmpxchg8b qword ptr [esi]"},
        {{0x0F, 0x20, 0xC0}, "mov eax,cr0"},
        {{0x0F, 0x34}, "sysenter "},
    };
    for (const auto& [code, text] : examples)
        EXPECT_EQ(text_of(code), text);
}

// The last segment prefix counts, lock stands beside a repeat, and an override shows on every memory form.
TEST(KernelDisassemblerTest, WritesPrefixes)
{
    const std::pair<Code, const char*> examples[] = {
        {{0x26, 0x2E, 0x8B, 0x00}, "mov eax,cs:[eax]"},
        {{0x64, 0x8B, 0x40, 0x04}, "mov eax,fs:[eax+0x04]"},
        {{0x64, 0x8B, 0x04, 0x24}, "mov eax,fs:[esp]"},
        {{0x65, 0x8B, 0x04, 0x85, 0x00, 0x10, 0x00, 0x00}, "mov eax,gs:[eax*4+0x00001000]"},
        {{0x3E, 0x8B, 0x45, 0x08}, "mov eax,ds:[ebp+0x08]"},
        {{0x36, 0x8B, 0x45, 0x08}, "mov eax,[ebp+0x08]"},
        {{0x3E, 0x8B, 0x00}, "mov eax,[eax]"},
        {{0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}, "mov eax, fs:[0x00000000]"},
        {{0x64, 0x8B, 0x0D, 0x00, 0x00, 0x00, 0x00}, "mov ecx,fs:[0x00000000]"},
        {{0xF3, 0xA4}, "rep movsb "},
        {{0xF3, 0xA6}, "rep cmpsb "},
        {{0xF2, 0xAE}, "repnz scasb "},
        {{0xF2, 0xF0, 0x01, 0x08}, "lock repnz add [eax],ecx"},
        {{0xF0, 0x41}, "lock inc ecx"},
        {{0xF0, 0x01, 0xC8}, "lock add eax,ecx"},
        {{0xF2, 0xF3, 0xA5}, "rep movsd "},
        {{0xF0, 0x0F, 0xB1, 0x0A}, "lock cmpxchg [edx],ecx"},
        {{0x66, 0x67, 0x8B, 0x42, 0x02}, "mov ax,[bp+si+0x02]"},
    };
    for (const auto& [code, text] : examples)
        EXPECT_EQ(text_of(code), text);
}

// Prefix, mnemonic and operands each with the blank after it; a lock prefix on whatever it stands before; a size only
// where one operand, a byte or word immediate, or nothing else tells the width. Two forms stay as the processor reads
// them: a lock beside repnz is not the code of rep, and an override before a base with a displacement is shown, as
// without it the text would name another segment.
TEST(KernelDisassemblerTest, WritesPrefixesMnemonicsAndSizesAsTheyStand)
{
    const std::pair<Code, const char*> examples[] = {
        {{0xC3}, "ret "},
        {{0xF0, 0xA4}, "lock movsb "},
        {{0xF0, 0xF2, 0xA4}, "lock repnz movsb "},
        {{0xF2, 0xA6}, "repnz cmpsb "},
        {{0xF3, 0xA6}, "rep cmpsb "},
        {{0xC7, 0x00, 0x05, 0x00, 0x00, 0x00}, "mov [eax],0x00000005"},
        {{0x66, 0xC7, 0x00, 0x05, 0x00}, "mov word ptr [eax],0x0005"},
        {{0x83, 0x00, 0x05}, "add dword ptr [eax],0x05"},
        {{0xFF, 0x00}, "inc dword ptr [eax]"},
        {{0x0F, 0xB6, 0x03}, "movzx eax,byte ptr [ebx]"},
        {{0x0F, 0xB7, 0x03}, "movzx eax,word ptr [ebx]"},
        {{0xD0, 0x20}, "shl byte ptr [eax],1"},
        {{0xD1, 0x20}, "shl dword ptr [eax],1"},
        {{0x8B, 0x03}, "mov eax,[ebx]"},
        {{0x64, 0x8B, 0x40, 0x04}, "mov eax,fs:[eax+0x04]"},
    };
    for (const auto& [code, text] : examples)
        EXPECT_EQ(text_of(code), text);
}

TEST(KernelDisassemblerTest, Writes16BitCode)
{
    const std::pair<Code, const char*> examples[] = {
        {{0x8B, 0x02}, "mov ax,ss:[bp+si]"},
        {{0x8B, 0x42, 0x04}, "mov ax,[bp+si+0x04]"},
        {{0x8B, 0x07}, "mov ax,[bx]"},
        {{0x8B, 0x46, 0xFE}, "mov ax,[bp-0x02]"},
        {{0x8B, 0x0E, 0x34, 0x12}, "mov cx,[0x1234]"},
        {{0x26, 0x8B, 0x07}, "mov ax,es:[bx]"},
        {{0x26, 0x8B, 0x02}, "mov ax,es:[bp+si]"},
        {{0x3E, 0x8B, 0x02}, "mov ax,[bp+si]"},
        {{0xA7}, "cmpsw "},
        {{0x66, 0xA7}, "cmpsd "},
        {{0xB8, 0x34, 0x12}, "mov ax,0x1234"},
        {{0xE8, 0x10, 0x00}, "call +0x0010"},
    };
    for (const auto& [code, text] : examples)
        EXPECT_EQ(text_of(code, AddressKind::selector16), text);
}

TEST(KernelDisassemblerTest, UsesTheClientsPrefixAndSymbols)
{
    FixedMemory memory;
    memory.prefix = "$";
    memory.place(code_base, {0x83, 0xC4, 0xEC});
    memory.place(code_base + 3, {0xFF, 0x15, 0x00, 0x20, 0x40, 0x00});
    memory.place(code_base + 9, {0xE8, 0x00, 0x00, 0x00, 0x00});
    memory.place(code_base + 14, {0x8B, 0x04, 0x85, 0x00, 0x30, 0x40, 0x00});
    memory.symbols[0x402000] = "__imp_ExitProcess";
    memory.symbols[code_base + 14] = "next";
    memory.symbols[0x403000] = "table";
    EXPECT_EQ(text_of(memory, flat(code_base)), "add esp,-$14");
    EXPECT_EQ(text_of(memory, flat(code_base + 3)), "call dword ptr [__imp_ExitProcess]");
    EXPECT_EQ(text_of(memory, flat(code_base + 9)), "call next");
    EXPECT_EQ(text_of(memory, flat(code_base + 14)), "mov eax,[eax*4+table]");
}

TEST(KernelDisassemblerTest, FindsTheSlotOfAnImportThunk)
{
    FixedMemory memory;
    memory.place(code_base, {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00, 0xFF, 0x15, 0x00, 0x20, 0x40, 0x00, 0xFF, 0x25});
    EXPECT_EQ(import_jump_slot(memory, flat(code_base)), 0x402000u);
    EXPECT_EQ(import_jump_slot(memory, flat(code_base + 6)), std::nullopt);
    EXPECT_EQ(import_jump_slot(memory, flat(code_base + 12)), std::nullopt);
}

TEST(KernelDisassemblerTest, LeavesABufferThatIsTooSmall)
{
    FixedMemory memory;
    memory.place(code_base, {0xF3, 0xA4});
    Disassembler disassembler(memory);
    char text[13] = "untouched";
    // "rep" and "movsb" and no operands: 8 characters and three separators need 12 and the terminator.
    EXPECT_FALSE(disassembler.text_at(flat(code_base), std::span(text, 11)));
    EXPECT_STREQ(text, "untouched");
    EXPECT_TRUE(disassembler.text_at(flat(code_base), std::span(text, 12)));
    EXPECT_STREQ(text, "rep movsb ");
}

struct Transfer {
    Code code;
    TransferKind kind;
    TargetForm form;
    bool conditional;
    bool call_like;
    uint32_t target; // 0: none
};

TEST(KernelDisassemblerTest, FindsTransfers)
{
    using enum TransferKind;
    using enum TargetForm;
    const Transfer examples[] = {
        {{0xE8, 0x10, 0x00, 0x00, 0x00}, call, direct, false, true, code_base + 0x15},
        {{0xE9, 0xFB, 0xFF, 0xFF, 0xFF}, jump, direct, false, false, code_base},
        {{0x74, 0x02}, conditional_jump, direct, true, false, code_base + 4},
        {{0x0F, 0x85, 0x00, 0x01, 0x00, 0x00}, conditional_jump, direct, true, false, code_base + 0x106},
        {{0xE2, 0xFE}, conditional_jump, direct, true, true, code_base},
        {{0xE3, 0x00}, conditional_jump, direct, true, false, code_base + 2},
        {{0xCC}, call, none, false, true, 0},
        {{0xCD, 0x2E}, call, none, false, true, 0},
        {{0xCE}, data, none, false, true, 0},
        {{0xC3}, ret, indirect, false, false, 0},
        {{0xCF}, ret, indirect, false, false, 0},
        {{0xFF, 0xD0}, call, indirect, false, true, 0x401234},
        {{0xFF, 0x10}, call, indirect, false, true, 0x405678},
        {{0xFF, 0xE1}, jump, indirect, false, false, 0x407000},
        {{0x9A, 0x00, 0x10, 0x40, 0x00, 0x1B, 0x00}, call, direct, false, true, 0x401000},
        {{0x0F, 0x94, 0xC0}, data, none, true, false, 0},
        {{0x0F, 0x44, 0xC1}, data, none, false, false, 0},
        {{0xF3, 0xA4}, data, none, false, false, 0},
    };
    for (const Transfer& example : examples) {
        FixedMemory memory;
        memory.place(code_base, example.code);
        memory.place(0x402000, {0x78, 0x56, 0x40, 0x00});
        memory.registers = {{RegisterCode::eax, 0x401234}, {RegisterCode::ecx, 0x407000}};
        if (example.code == Code{0xFF, 0x10})
            memory.registers[RegisterCode::eax] = 0x402000;
        Disassembler disassembler(memory);
        ASSERT_EQ(disassembler.decode(flat(code_base)), example.code.size());
        std::string name = text_of(memory, flat(code_base));
        EXPECT_EQ(disassembler.transfer_kind(), example.kind) << name;
        EXPECT_EQ(disassembler.target_form(), example.form) << name;
        EXPECT_EQ(disassembler.transfer_byte(), uint8_t(example.kind) | uint8_t(example.form)) << name;
        EXPECT_EQ(disassembler.is_conditional(), example.conditional) << name;
        EXPECT_EQ(disassembler.is_call_like(), example.call_like) << name;
        EXPECT_FALSE(disassembler.is_condition_true()) << name;
        EXPECT_EQ(disassembler.transfer_address().offset, example.target) << name;
    }
}

// A step over runs a repeated string instruction whole, and only that.
TEST(KernelDisassemblerTest, TellsRepeatedInstructions)
{
    const std::pair<Code, bool> examples[] = {
        {{0xF3, 0xA4}, true}, {{0xF3, 0xA6}, true},  {{0xF2, 0xAE}, true},
        {{0xA4}, false},      {{0xF3, 0xC3}, false}, {{0xF0, 0x01, 0x08}, false},
    };
    for (const auto& [code, repeats] : examples) {
        FixedMemory memory;
        memory.place(code_base, code);
        Disassembler disassembler(memory);
        disassembler.decode(flat(code_base));
        EXPECT_EQ(disassembler.repeats(), repeats) << text_of(memory, flat(code_base));
    }
}

TEST(KernelDisassemblerTest, FindsMemoryOperands)
{
    FixedMemory memory;
    memory.registers = {
        {RegisterCode::ebp, 0x12ff00}, {RegisterCode::eax, 3}, {RegisterCode::bp, 0x100}, {RegisterCode::si, 0x20}};
    const std::tuple<Code, AddressKind, uint32_t, uint32_t> examples[] = {
        {{0x8B, 0x45, 0xF8}, AddressKind::flat, 0x12fef8, 4},
        {{0x88, 0x44, 0x85, 0x10}, AddressKind::flat, 0x12ff1c, 1},
        {{0xDD, 0x45, 0x08}, AddressKind::flat, 0x12ff08, 8},
        {{0xDB, 0x7D, 0x00}, AddressKind::flat, 0x12ff00, 10},
        {{0xFF, 0x5D, 0x00}, AddressKind::flat, 0x12ff00, 6},
        {{0xA0, 0x00, 0x20, 0x40, 0x00}, AddressKind::flat, 0x402000, 1},
        {{0x8B, 0x42, 0x04}, AddressKind::selector16, 0x124, 2},
    };
    for (const auto& [code, kind, address, size] : examples) {
        memory.bytes.clear();
        memory.place(code_base, code);
        Disassembler disassembler(memory);
        disassembler.decode({code_base, kind, 0});
        Disassembler::MemoryOperand operand{};
        ASSERT_TRUE(disassembler.memory_operand(operand)) << text_of(memory, {code_base, kind, 0});
        EXPECT_EQ(operand.address.offset, address);
        EXPECT_EQ(operand.size, size);
    }
    memory.bytes.clear();
    memory.place(code_base, {0x8B, 0xC1});
    Disassembler disassembler(memory);
    disassembler.decode(flat(code_base));
    Disassembler::MemoryOperand operand{};
    EXPECT_FALSE(disassembler.memory_operand(operand));
}

TEST(KernelDisassemblerTest, RefusesUnreadableCode)
{
    FixedMemory memory;
    memory.place(code_base, {0x55, 0xE8, 0x00, 0x00});
    Disassembler disassembler(memory);
    char text[64] = "";
    uint32_t length = 77, flags = 0x80;
    EXPECT_EQ(disasm_at(disassembler, flat(0x7000), text, length, flags), DisasmError::bad_argument);
    EXPECT_EQ(int(DisasmError::bad_argument), 9);
    EXPECT_EQ(length, 0u);
    // A call that runs off the readable bytes is as unreadable as one that does not begin there.
    EXPECT_EQ(disasm_at(disassembler, flat(code_base + 1), text, length, flags), DisasmError::bad_argument);
    EXPECT_EQ(disasm_at(disassembler, flat(code_base), text, length, flags), DisasmError::none);
    EXPECT_STREQ(text, "push ebp");
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(flags, 0x80u);
}

TEST(KernelDisassemblerTest, ReportsCallsAndCutsTheText)
{
    FixedMemory memory;
    memory.place(code_base, {0xE8, 0x00, 0x00, 0x00, 0x00, 0xD6});
    Disassembler disassembler(memory);
    char text[8] = "";
    uint32_t length = 0, flags = 0;
    EXPECT_EQ(disasm_at(disassembler, flat(code_base), text, length, flags), DisasmError::none);
    EXPECT_STREQ(text, "call +0");
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(flags, disasm_call_flag);
    flags = 0;
    EXPECT_EQ(disasm_at(disassembler, flat(code_base + 5), text, length, flags), DisasmError::none);
    EXPECT_STREQ(text, "db 1 ");
    EXPECT_EQ(flags, 0u);
}

TEST(KernelDisassemblerTest, FindsPreviousInstructions)
{
    FixedMemory memory;
    // push ebp; mov ebp,esp; sub esp,0x10; mov eax,[ebp+8]; ret
    memory.place(code_base, {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x8B, 0x45, 0x08, 0xC3});
    Disassembler disassembler(memory);
    disassembler.decode(flat(code_base + 9));
    uint32_t count = 1;
    EXPECT_EQ(disassembler.previous_address(count).offset, code_base + 6);
    count = 3;
    EXPECT_EQ(disassembler.previous_address(count).offset, code_base + 1);
    EXPECT_EQ(count, 3u);
    count = 9;
    EXPECT_EQ(disassembler.previous_address(count).offset, code_base);
    EXPECT_EQ(count, 4u);
    disassembler.decode(flat(code_base));
    count = 1;
    EXPECT_EQ(disassembler.previous_address(count).offset, code_base);
    EXPECT_EQ(disassembler.next_address().offset, code_base + 1);
}

} // namespace
} // namespace qz::debugger
