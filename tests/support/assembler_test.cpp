// The assembler's encodings, its layout and its complaints. Objects are examined with the linker's reader.
#include "support/vlink32/object_module.h"
#include "support/zasm32/assembler.h"
#include "support/zasm32/tokens.h"
#include "tests/support/guest.h"

namespace qz::test {
namespace {

using testing::HasSubstr;

vlink32::ObjectModule module_of(const std::string& source)
{
    return vlink32::read_object_module("t.obj", zasm32::assemble(source, "t.asm"));
}

std::string hexadecimal(const platform::Bytes& bytes)
{
    std::string text;
    for (uint8_t byte : bytes)
        text += {"0123456789ABCDEF"[byte >> 4], "0123456789ABCDEF"[byte & 15]};
    return text;
}

// The bytes, or the line number and the complaint.
std::string code_of(const std::string& lines)
try {
    return hexadecimal(module_of(in_code_segment(lines + "\nextrn x:dword, s:byte, f:near")).segments[0].contents);
} catch (const zasm32::SourceError& error) {
    return std::to_string(error.line - 1) + ": " + error.what();
}

void expect_results(std::initializer_list<std::pair<const char*, const char*>> cases)
{
    for (auto [lines, expected] : cases)
        EXPECT_EQ(code_of(lines), expected) << lines;
}

TEST(Assembler, ChoosesTheShortestEncoding)
{
    expect_results({
        {"mov eax,dword ptr [ebp+8]", "8B4508"},
        {"mov dword ptr [esp+4*ecx-300],-1", "C7848CD4FEFFFFFFFFFFFF"},
        {"MOV AL, BYTE PTR [EBP-4][ECX]", "8A440DFC"},
        {"mov eax,[ecx+esp]", "8B040C"},
        {"inc byte ptr [eax+127]\ninc byte ptr [eax+128]\ninc byte ptr [eax-128]", "FE407FFE8080000000FE4080"},
        {"mov eax,[-4]\nmov ecx,[80000000h]\nmov ecx,[200]", "A1FCFFFFFF8B0D000000808B0DC8000000"},
        {"mov eax,dword ptr fs:[0]", "64A100000000"},
        {"mov eax,dword ptr [+x+4]", "A104000000"},
        {"mov ecx,word ptr dword ptr [eax]\n", "1: The operands do not suit the instruction mov"},
        {"mov cx,word ptr dword ptr [eax]+2", "668B4802"},
        {"mov ecx,s+8", "8B0D08000000"},
        {"mov x[4*eax],offset f+1", "C704850000000001000000"},
        {"lea eax,byte ptr [eax+2*eax]", "8D0440"},
        {"add eax,1", "83C001"},
        {"add eax,128", "0580000000"},
        {"and edx,0FFFFFFF0H", "83E2F0"},
        {"cmp ax,65535", "6683F8FF"},
        {"mov al,-1\nmov bl,255\ntest cl,-128", "B0FFB3FFF6C180"},
        {"mov eax,'ab'", "B862610000"},
        {"push 1\npush 300\npush offset f\npush x\npush [eax]", "6A01682C0100006800000000FF3500000000FF30"},
        {"push es\npop fs\npush ax", "060FA16650"},
        {"shl eax,1\nsal eax,cl\nshr eax,5", "D1E0D3E0C1E805"},
        {"imul eax,10\nimul eax,[ecx],1000", "6BC00A6901E8030000"},
        {"xchg eax,edx\nxchg edx,eax\nxchg eax,[esp]\ntest eax,[ecx]", "92928704248501"},
        {"sete al\nsetnge ah\nmovzx eax,byte ptr [eax]", "0F94C00F9CC40FB600"},
        {"call x\ncall dword ptr [eax]\njmp eax\ncall offset x", "FF1500000000FF10FFE0E800000000"},
        {"ret\nret 8\nretf\nenter 8,0\nint 3\nint -128", "C3C20800CBC8080000CCCD80"},
        {"pushf\npopf\npusha\npopa\niret\ncdq\ncwd\naad", "9C9D6061CF996699D50A"},
        {"rep movsd\nrepnz scasb\nstos word ptr es:[edi]\nlock inc byte ptr [eax]\nxlatb", "F3A5F2AE66ABF0FE00D7"},
        {"in al,dx\nout 20h,al\nlgdt [eax]\ncmpxchg8b [eax]\nles eax,[eax]", "ECE6200F01100FC708C400"},
        {"movq mm0,mm(1)\npaddb mm2,[eax]\npsllq mm1,3\nmovd eax,mm7", "0F6FC10FFC100F73F1030F7EF8"},
        {"fld tbyte ptr [eax]\nfistp qword ptr [esp]\nfld st\nfstp st(1)", "DB28DF3C24D9C0DDD9"},
        {"fadd\nfsub st,st(2)\nfsub st(2),st\nfdivrp st(1),st\nfmulp st(3)\nfadd st(1)", "DEC1D8E2DCEADEF1DECBD8C1"},
        {"fxch\nfxch st(2)\nfcomp\nfcom st,st(3)\nfucomp st(1)\nfcompp\nffree st(0)", "D9C9D9CAD8D9D8D3DDE9DED9DDC0"},
        {"fcomi st,st(1)\nfcmovb st,st(2)\nfaddp st(0),st\nfstsw ax\nfnstsw ax\nfinit\nwait",
         "DBF1DAC2DEC09BDFE0DFE09BDBE39B"},
        {"fnstcw [eax]\nfsave [eax]\nfldenv dword ptr [eax]\nfbld [eax]\nfneni", "D9389BDD30D920DF20DBE0"},
    });
}

TEST(Assembler, LaysOutDataAndLabels)
{
    expect_results({
        {"db 1,-1,\"a'\",'it''s',2 dup(7),?,'A'+1", "01FF61276974277307070042"},
        {"dw 65535\ndd -2\ndq 1 shl 32 or 101b", "FFFFFEFFFFFF0500000001000000"},
        {"nop\nalign 4\ndb 2 dup(?)", "909090900000"},
        {"dd later, ?patch1\n_g:\nnop\n@5:\nlater = 7\n?patch1 equ @5-_g", "070000000100000090"},
        {"n = 1\nn = n+1\ndb n, size\nsize equ n*3", "0206"},
        {"ifdef nothing\ndb 1\nelse\nif ??version GT 500H\ndb 2\nendif\nendif", "02"},
        {"jne $+2-10\ncall $+5\njmp near ptr $", "75F6E800000000E9FBFFFFFF"},
        {"a proc near\nL: jmp L\na endp\nb proc near\njmp L\nnop\nL: ret\nb endp", "EBFEEB0190C3"},
        {"add proc near\ncall offset add\nadd endp", "E8FBFFFFFF"},
    });
}

TEST(Assembler, WidensJumpsThatDoNotReach)
{
    EXPECT_THAT(code_of("je short L\ndb 127 dup(0)\nL:"), testing::StartsWith("747F"));
    EXPECT_THAT(code_of("je short L\ndb 128 dup(0)\nL:"), testing::StartsWith("0F8480000000"));
    EXPECT_THAT(code_of("jmp M\nje L\ndb 125 dup(0)\nM: db 3 dup(0)\nL:"), testing::StartsWith("E983000000"
                                                                                               "0F8480000000"));
    EXPECT_THAT(code_of("L: db 200 dup(0)\nloop L"), testing::EndsWith("E202EB05E92FFFFFFF"));
}

TEST(Assembler, NamesTheLineAndTheReason)
{
    expect_results({
        {"nop\nfrob eax", "2: Illegal instruction frob"},
        {"mov eax,nowhere", "1: Undefined symbol nowhere"},
        {"inc [eax]", "1: The memory operand needs a size"},
        {"mov al,256", "1: The value is out of range"},
        {"nop\ndb 300", "2: The value is out of range"},
        {"mov eax,[eax+ebx+ecx]", "1: Illegal indexing mode"},
        {"dw offset f", "1: An address needs four bytes"},
        {"dd x+f", "1: The addresses in the expression cannot be combined"},
        {"L: nop\nL: nop", "2: Symbol L is already defined"},
        {"a equ b\nb equ a\ndd a", "3: The expression is nested too deeply"},
        {"db 'open", "1: Missing end quote"},
        {"public f", "1: Public symbol f is not an address in this module"},
    });
}

TEST(Assembler, TakesTheCompilersListing)
{
    const vlink32::ObjectModule module = module_of(input_text("listing.asm"));
    EXPECT_THAT(module.source_files, testing::ElementsAre("unit.cpp", "unit.h"));
    EXPECT_THAT(module.wanted_libraries, testing::ElementsAre("m"));
    ASSERT_EQ(module.exports.size(), 1);
    EXPECT_EQ(module.exports[0].name, "_f");

    ASSERT_EQ(module.externals.size(), 3);
    EXPECT_EQ(module.externals[0].name, "@g$qv"); // the virtual segment is numbered first
    EXPECT_EQ(module.externals[1].import_kind, omf::ImportKind::function);
    EXPECT_EQ(module.externals[2].import_kind, omf::ImportKind::data);

    const vlink32::Segment& inline_function = module.segments.back();
    EXPECT_EQ(inline_function.external, 0);
    ASSERT_EQ(inline_function.lines.size(), 1);
    EXPECT_EQ(inline_function.lines[0].file, 1);
    EXPECT_EQ(inline_function.lines[0].number, 7);
    EXPECT_EQ(module.segments[2].size, 100000);
    EXPECT_TRUE(module.segments[2].contents.empty());
    EXPECT_EQ(module.segments[3].fixups.at(0).location, omf::FixupLocation::far48);
}

TEST(Assembler, KeepsFixupsWholeAcrossRecords)
{
    const vlink32::ObjectModule module = module_of(in_code_segment("extrn f:near\ndb 0\ndd 20000 dup(f)"));
    ASSERT_EQ(module.segments[0].fixups.size(), 20000);
    EXPECT_EQ(module.segments[0].fixups.back().offset, 79997);
}

TEST(Assembler, LeavesNoObjectAfterAnError)
{
    Workspace workspace;
    workspace.write("dir/a.b.asm", in_code_segment("nop"));
    workspace.write("$cmd$.rsp", "dir\\a.b/D__CDECL__ /r/zi/ml /w2 ,out.obj  ;");
    EXPECT_EQ(workspace.run("zasm32 '@$cmd$.rsp'").status, 0);
    EXPECT_TRUE(workspace.has("out.obj"));

    workspace.write("dir/a.b.asm", in_code_segment("nope"));
    const Outcome outcome = workspace.run("zasm32 '@$cmd$.rsp'");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.output, HasSubstr("a.b.asm 2: Illegal instruction nope"));
    EXPECT_FALSE(workspace.has("out.obj"));
}

} // namespace
} // namespace qz::test
