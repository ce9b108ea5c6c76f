// The instructions that the code generator chooses, where the choice is fixed, and how the listing shows them.
#include "tests/tools/object_reader.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

std::string in_hex(const std::string& bytes)
{
    std::string text;
    for (unsigned char byte : bytes)
        text += {"0123456789ABCDEF"[byte / 16], "0123456789ABCDEF"[byte % 16], ' '};
    return text;
}

struct Example {
    const char* options;
    const char* source;
    const char* bytes;
};

constexpr Example examples[] = {
    {"", "int f(int a) { return a + 1; }", "8B 45 08 40 5D C3"},
    {"", "int f(int a) { return a + 200; }", "05 C8 00 00 00"},
    {"", "int f(int a) { return a * 10; }", "8D 04 80 03 C0"},
    {"", "int f(int a) { return a / 4; }", "85 C0 79 03 83 C0 03 C1 F8 02"},
    {"", "int f(int a) { return a % 2; }", "25 01 00 00 80 79 05 48 83 C8 FE 40"},
    {"", "int f(int a, int b) { return a < b; }", "0F 9C C0 83 E0 01"},
    {"", "int f(int a) { return a ? 5 : 7; }", "B8 05 00 00 00 75 03 83 C0 02"},
    {"", "int __fastcall f(int a, int b) { return a + (b << 2) + 8; }", "8D 44 90 08"},
    {"", "int g(void); void __fastcall f(int a) { if (a & 0x100) g(); }", "F6 C4 01 74"},
    {"", "__int64 f(__int64 a) { return a + 5; }", "83 C0 05 83 D2 00"},
    {"", "__int64 f(__int64 a) { return a << 40; }", "EC 8B 55 08 C1 E2 08 33 C0"},
    {"", "int f(double a, double b) { return a < b; }", "DC 5D 10 DF E0 9E"},
    {"", "double f(double a) { return a / 4.0; }", "DD 45 08 D8 0D"},
    {"", "struct S { char c[14]; } a, b; void f(void) { a = b; }", "B9 03 00 00 00 F3 A5 66 A5"},
    {"", "void g(int); void f(void) { g(1); }", "6A 01 E8 00 00 00 00 59 5D C3"},
    {"", "int __fastcall f(int a, int b, int c, int d) { return d; }", "5D C2 04 00"},
    {"", "int __pascal f(int a, int b) { return a; }", "8B 45 0C 5D C2 08 00"},
    {"", "void f(x) float x; { }", "DD 45 08 D9 5D 08"},
    {"", "int g(void); int f(int a) { if (a) return 1; return g(); }", "B8 01 00 00 00 5D C3 E8"},
    {"", "void f(void) { volatile int x = 1; }", "55 8B EC 51 C7 45 FC 01 00 00 00 59 5D C3"},
    {"-O2 -k-", "void f(void) { volatile int x = 1; }", "51 C7 04 24 01 00 00 00 59 C3"},
    {"", "void f(void) { char c[6000]; c[0] = 0; }", "55 8B EC 81 C4 04 F0 FF FF 50 81 C4 90 F8 FF FF"},
    {"", "void f(void) { char c[8208]; c[0] = 0; }",
     "50 B8 02 00 00 00 81 C4 04 F0 FF FF 50 48 75 F6 8B 45 FC 83 C4 F4"},
    {"-vp", "void f(void) { }", "8B C0 8B C9 9B 55 8B EC"},
    // x = x + y adds into x where it lies, with or without the optimizing steps before the weighing of variables.
    {"", "int x; void f(int y) { x = x + y; }", "8B 45 08 01 05"},
    {"-O2", "int x; void f(int y) { x = x + y; }", "01 05"},
    {"", "void f(int* p, int y) { p[y] = p[y] - 3; }", "83 04 90 FD"},
};

TEST(MachineCodeTest, ChoosesTheFixedSequences)
{
    Workspace workspace;
    for (const Example& example : examples) {
        ObjectFile object(workspace, "t.c", example.source, std::string("-w- ") + example.options);
        EXPECT_THAT(in_hex(object.contents("_TEXT")), HasSubstr(example.bytes)) << example.source;
    }
}

TEST(MachineCodeTest, RefusesWhatAnIntrinsicCannotDo)
{
    Workspace workspace;
    workspace.write("emit.c", "void f(int x) { __emit__(x + 1); }");
    workspace.write("int.c", "void __int__(int); void f(int x) { __int__(x); }");
    workspace.write("loop.c", "#define TEN x; x; x; x; x; x; x; x; x; x\n#define x *p++ = 1000\n"
                              "void f(int* p) { far_back: TEN; TEN; asm { loop far_back } }");
    EXPECT_THAT(workspace.run("qzc32 -q -c emit.c").output, HasSubstr("E2182"));
    EXPECT_THAT(workspace.run("qzc32 -q -c int.c").output, HasSubstr("F1006"));
    EXPECT_THAT(workspace.run("qzc32 -q -S loop.c").output, HasSubstr("LOOP/JCXZ distance out of range"));
}

std::string listing_of(const std::string& file, std::string_view source, const std::string& options)
{
    Workspace workspace;
    workspace.write(file, source);
    Outcome outcome = workspace.run("qzc32 -q -S " + options + " " + file + " && zasm32 t.asm");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    return workspace.read("t.asm");
}

TEST(ListingTest, ShowsSourceInstructionsAndDeclarations)
{
    std::string listing = listing_of("t.c", "extern short n;\nint f(int a,int b){\nreturn a+b+n;}\n", "-y");
    EXPECT_THAT(listing, StartsWith("\t.386p\r\n"));
    EXPECT_THAT(listing, HasSubstr("_f\tproc\tnear\r\n?live1@0:\r\n"));
    EXPECT_THAT(listing, HasSubstr("return a+b+n;}\r\n"));
    EXPECT_THAT(listing, HasSubstr("\t?debug L 3\r\n\tmov       eax,dword ptr [ebp+8]\r\n"));
    EXPECT_THAT(listing, HasSubstr("\tpublic\t_f\r\n\textrn\t_n:word\r\n"));
    EXPECT_THAT(listing, EndsWith("\tend\r\n"));
}

TEST(ListingTest, NamesRegisterVariablesAndKeepsStaticLocalsApart)
{
    std::string listing = listing_of("t.c",
                                     "void g(int); int f(void) { static int n; int i;\n"
                                     "for (i = 0; i < 9; i++)\ng(i);\nreturn n; }\n"
                                     "int h(void) { static int n; return n; }\n",
                                     "-X");
    EXPECT_THAT(listing, HasSubstr(": ; EBX = i\r\n"));
    EXPECT_THAT(listing, Not(HasSubstr("?debug\tD")));
    EXPECT_THAT(listing, testing::ContainsRegex("\\$[a-p]{8}\tlabel\tdword"));
}

TEST(ListingTest, CarriesImportsExportsAndComments)
{
    std::string listing = listing_of("t.cpp",
                                     "#pragma comment(lib, \"a\")\n__declspec(dllimport) int in(); extern int n;"
                                     "__declspec(dllexport) int out() { return in(); }\n",
                                     "");
    EXPECT_THAT(listing, HasSubstr("\t?debug\tC FB040640696E24717602000000\r\n"));
    EXPECT_THAT(listing, HasSubstr("\t?debug\tC 9F61\r\n"));
    EXPECT_THAT(listing, HasSubstr("\textrn\t@in$qv:near\r\n"));
    EXPECT_THAT(listing, Not(HasSubstr("_n:")));
}

TEST(ListingTest, AssemblesNamesWithNegativeTemplateArguments)
{
    EXPECT_THAT(listing_of("t.cpp", "template <int N> int f() { return N; } int g() { return f<-3>(); }", ""),
                HasSubstr("-3$"));
}

} // namespace
} // namespace qz::test
