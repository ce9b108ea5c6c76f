// The listing's disassembler, against known texts and against an independent decoder.
#include "compiler/backend/listing/disassembler.h"

#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace qz::backend {
namespace {

using Code = std::vector<uint8_t>;

// Knows one address: the dword 0x1000 and a little is that far into "_table".
struct TableName final : AddressNames {
    std::optional<Address> address_at(uint32_t, int32_t value) override
    {
        return value >> 8 == 0x10 ? std::optional(Address{"_table", value - 0x1000}) : std::nullopt;
    }
};

ListedInstruction list(const Code& code)
{
    TableName names;
    return list_instruction(code, 0, names);
}

TEST(DisassemblerTest, WritesOperands)
{
    const std::pair<Code, const char*> examples[] = {
        {{0x66, 0x50}, "push      ax"},
        {{0x8B, 0x44, 0x24, 0x08}, "mov       eax,dword ptr [esp+8]"},
        {{0x88, 0x64, 0x8D, 0x80}, "mov       byte ptr [ebp+4*ecx-128],ah"},
        {{0x68, 0x04, 0x10, 0, 0}, "push      offset _table+4"},
        {{0xFF, 0x24, 0x85, 0x00, 0x10, 0, 0}, "jmp       dword ptr [4*eax+_table]"},
        {{0x64, 0xA1, 0, 0, 0, 0}, "mov       eax,dword ptr fs:[0]"},
        {{0x67, 0x0F, 0xBF, 0x42, 0x02}, "movsx     eax,word ptr [bp+si+2]"},
        {{0xEB, 0xFE}, "jmp       $+2-2"},
        {{0xF3, 0xA5}, "rep       movsd     "},
        {{0xDE, 0xE9}, "fsubp     st(1),st"},
        {{0xDB, 0x2B}, "fld       tbyte ptr [ebx]"},
        {{0xD4}, "DB        D4"},
    };
    for (const auto& [code, text] : examples) {
        EXPECT_EQ(list(code).text, text);
        EXPECT_EQ(list(code).end, code.size()) << text;
    }
}

// Our spelling, and the decoder's.
std::string as_zydis_spells(std::string word)
{
    static const std::map<std::string, std::string> words = {{"sal", "shl"},
                                                             {"wait", "fwait"},
                                                             {"retf", "ret"},
                                                             {"loopz", "loope"},
                                                             {"loopnz", "loopne"},
                                                             {"jcxz", "jecxz"},
                                                             {"pusha", "pushad"},
                                                             {"popa", "popad"},
                                                             {"pushf", "pushfd"},
                                                             {"popf", "popfd"},
                                                             {"iret", "iretd"},
                                                             {"fclex", "fnclex"},
                                                             {"finit", "fninit"},
                                                             {"feni", "feni8087_nop"},
                                                             {"fdisi", "fdisi8087_nop"},
                                                             {"fsetpm", "fsetpm287_nop"}};
    static const std::map<std::string, std::string> conditions = {{"e", "z"}, {"ne", "nz"}, {"a", "nbe"}, {"g", "nle"}};
    for (std::string stem : {"j", "set"})
        if (word.starts_with(stem) && conditions.contains(word.substr(stem.size())))
            return stem + conditions.at(word.substr(stem.size()));
    return words.contains(word) ? words.at(word) : word;
}

// The later processors have given these opcodes other meanings, or taken them away.
bool has_changed(std::span<const uint8_t> code)
{
    return code[0] == 0x0F && (code[1] == 0x01 || code[1] == 0x05 || code[1] == 0xA6 || code[1] == 0xA7);
}

TEST(DisassemblerTest, AgreesWithZydisOnEveryOpcodeAndModRm)
{
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    int compared = 0;
    for (const Code& lead : {Code{}, Code{0x0F}, Code{0x66}, Code{0x66, 0x0F}, Code{0x64}}) {
        size_t prefix_count = !lead.empty() && lead[0] != 0x0F;
        for (int bytes = 0; bytes <= 0xFFFF; ++bytes) {
            Code code = lead;
            code.insert(code.end(), {uint8_t(bytes >> 8), uint8_t(bytes), 0x25, 1, 2, 3, 4, 5, 6, 7, 8, 9});
            ZydisDecodedInstruction expected;
            ListedInstruction ours = list(code);
            std::string word = ours.text.substr(0, ours.text.find(' '));
            if (ZYAN_FAILED(ZydisDecoderDecodeInstruction(&decoder, nullptr, code.data(), code.size(), &expected)) ||
                expected.raw.prefix_count != prefix_count || expected.encoding != ZYDIS_INSTRUCTION_ENCODING_LEGACY ||
                has_changed(std::span(code).subspan(prefix_count)) || word == "???" || word == "DB" || word == "esc")
                continue;
            std::string name = ZydisMnemonicGetString(expected.mnemonic);
            if (name == "xabort" || name == "xbegin")
                continue;
            ASSERT_EQ(ours.end, expected.length) << ours.text;
            ASSERT_EQ(code[prefix_count] == 0xCC ? "int3"
                      : word == name             ? name
                                                 : as_zydis_spells(word),
                      name)
                << ours.text;
            ++compared;
        }
    }
    EXPECT_GT(compared, 180000);
}

} // namespace
} // namespace qz::backend
