// Reading code without debug information to its return: where the return address lies, what the return removes,
// and where the caller's EBX, EDI, ESI and EBP lie, from small routines in the instructions that helpers are made of.
#include "compiler/ide/code_exits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qz::ide {
namespace {

constexpr uint32_t code_base = 0x1000;
using Source = CodeExit::Source;
constexpr CodeExit::Register unchanged{Source::unchanged, 0}, lost{Source::lost, 0};
constexpr CodeExit::Register on_stack(uint32_t offset)
{
    return {Source::on_stack, offset};
}

struct Case {
    const char* what;
    std::vector<uint8_t> code;
    uint32_t start; // where the thread stands, from the code's first byte
    std::optional<CodeExit> expected;
};

CodeExit exit_with(uint32_t return_offset, uint32_t removed, std::array<CodeExit::Register, 4> registers,
                   bool by_jump = false)
{
    return {return_offset, removed, by_jump, registers};
}

const std::array<CodeExit::Register, 4> all_unchanged = {unchanged, unchanged, unchanged, unchanged};

// The registers in a case's expectation are EBX, EDI, ESI, EBP.
const Case cases[] = {
    {"a register pushed and changed lies where it was pushed",
     {0x53, 0xBB, 1, 0, 0, 0, 0x5B, 0xC3}, // push ebx; mov ebx,1; pop ebx; ret
     1,
     exit_with(4, 0, {on_stack(0), unchanged, unchanged, unchanged})},
    {"before the push the register is the caller's still",
     {0x53, 0xBB, 1, 0, 0, 0, 0x5B, 0xC3},
     0,
     exit_with(0, 0, all_unchanged)},
    {"a register changed and not restored is lost",
     {0x8B, 0xF0, 0xC3}, // mov esi,eax; ret
     0,
     exit_with(0, 0, {unchanged, unchanged, lost, unchanged})},
    {"room made and arguments removed",
     {0x83, 0xEC, 0x0C, 0xD9, 0x7C, 0x24, 0x08, 0x83, 0xC4, 0x0C, 0xC2, 8, 0}, // sub esp,12; fnstcw; add; ret 8
     3,
     exit_with(12, 8, all_unchanged)},
    {"a register that one path changes is lost",
     {0x85, 0xC0, 0x74, 0x02, 0x8B, 0xF8, 0xC3}, // test eax,eax; jz ret; mov edi,eax; ret
     0,
     exit_with(0, 0, {unchanged, lost, unchanged, unchanged})},
    {"a loop is read to its end",
     {0x57, 0x49, 0x75, 0xFD, 0x5F, 0xC3}, // push edi; dec ecx; jnz back; pop edi; ret
     1,
     exit_with(4, 0, {unchanged, on_stack(0), unchanged, unchanged})},
    {"the linker's jump into a DLL leaves the return address where it is",
     {0xFF, 0x25, 0x00, 0x20, 0, 0},
     0,
     exit_with(0, 0, all_unchanged, true)},
    {"a called routine that changes a register loses it",
     {0xE8, 1, 0, 0, 0, 0xC3, 0x8B, 0xE8, 0xC3}, // call routine; ret; routine: mov ebp,eax; ret
     0,
     exit_with(0, 0, {unchanged, unchanged, unchanged, lost})},
    {"a called routine that saves a register keeps it",
     {0xE8, 1, 0, 0, 0, 0xC3, 0x56, 0x33, 0xF6, 0x5E, 0xC2, 4, 0}, // call; ret; push esi; xor esi,esi; pop esi; ret 4
     0,
     exit_with(4, 0, all_unchanged)},
    {"ESP set from a register cannot be followed", {0x2B, 0xE0, 0xC3}, 0, std::nullopt},
    {"nor a frame taken down", {0xC9, 0xC3}, 0, std::nullopt},
    {"nor a call through a register", {0xFF, 0xD0, 0xC3}, 0, std::nullopt},
    {"paths that leave at different depths", {0x74, 0x01, 0x50, 0xC3}, 0, std::nullopt},
    {"a return address overwritten", {0x89, 0x04, 0x24, 0xC3}, 0, std::nullopt}, // mov [esp],eax; ret
    {"an instruction that is not known", {0x0F, 0x0B}, 0, std::nullopt},
};

TEST(CodeExits, ReadsEachRoutineToItsReturn)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = [&](uint32_t address, void* destination, uint32_t count) -> uint32_t {
            if (address < code_base || address - code_base >= c.code.size())
                return 0;
            const uint32_t got = std::min<uint32_t>(count, uint32_t(c.code.size()) - (address - code_base));
            std::memcpy(destination, c.code.data() + (address - code_base), got);
            return got;
        };
        const std::optional<CodeExit> exit = read_code_exit(code_base + c.start, read);
        ASSERT_EQ(exit.has_value(), c.expected.has_value());
        if (!exit)
            continue;
        EXPECT_EQ(exit->return_offset, c.expected->return_offset);
        EXPECT_EQ(exit->arguments_removed, c.expected->arguments_removed);
        EXPECT_EQ(exit->leaves_by_jump, c.expected->leaves_by_jump);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(exit->registers[i].source, c.expected->registers[i].source) << "register " << i;
            EXPECT_EQ(exit->registers[i].offset, c.expected->registers[i].offset) << "register " << i;
        }
    }
}

} // namespace
} // namespace qz::ide
