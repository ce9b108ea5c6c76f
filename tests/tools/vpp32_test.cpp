// The preprocessor through its stand-alone program: expansion, the search for headers, and the forms of the output.
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

#include <regex>

namespace qz::test {
namespace {

using ::testing::HasSubstr;

// Without #line directives, and with every run of white space as one blank.
std::string condensed(std::string text)
{
    text = std::regex_replace(text, std::regex("#line .*"), "");
    text = std::regex_replace(text, std::regex("\\s+"), " ");
    return std::regex_replace(text, std::regex("^ | $"), "");
}

class Vpp32 : public ::testing::Test, public Workspace {
protected:
    // The output, with any messages in it.
    std::string preprocess(std::string_view source, const std::string& switches = "")
    {
        write("t.c", source);
        return condensed(run("VPP32 -P- -Sk -ocon " + switches + " t.c").output);
    }

    std::string output_file(std::string_view source, const std::string& switches = "")
    {
        write("t.c", source);
        EXPECT_EQ(run("VPP32 -q " + switches + " t.c").output, "");
        return read("t.i");
    }
};

struct Expansion {
    const char* source;
    const char* result;
};

constexpr Expansion expansions[] = {
    // Rescanning, and names that are not expanded inside their own replacement.
    {"#define x 2\n#define f(a) f(x * (a))\n#define g f\n#define z z[0]\n#define t(a) a\n"
     "f(y+1) + f(f(z)) % t(t(g)(0) + t)(1);",
     "f(2 * (y+1)) + f(2 * (f(2 * (z[0])))) % f(2 * (0)) + t(1);"},
    {"#define f(x) x f\nf(1)(2)", "1 f(2)"},
    {"#define f(x) x\n#define g f(g\ng)", "g"},
    {"#define f(a) a*g\n#define g(a) f(a)\nf(2)(9)", "2*9*g"},
    // Calls.
    {"#define f(x) [x]\nf /* */\n(1) f((a,b)) f(a\nb) f(\"),\")", "[1] [(a,b)] [a b] [\"),\"]"},
    {"#define f(a,b) <a|b>\n#define n() 0\nf(,) n( ) n", "<|> 0 n"},
    {"#define ID(x) [x]\n#define EMPTY\n#define f(x)\nID(EMPTY) ID(f x)", "[] [f x]"},
    {"#define M (x) x\nM(1)", "(x) x(1)"},
    {"#define f(x) 0\n#ifndef A\nf\n#endif\ny", "f y"},
    {"#define UNUSED(x) 1\n#define two(a,b)\nUNUSED(two(1))", "1"},
    // Tokens join at ## and nowhere else.
    {"#define NEG(x) -x\n#define DIV(a,b) a/b\n#define ID(x) x\nNEG(-y) DIV(6,*p) ID(-NEG(y)) ID(a)b",
     "- -y 6/ *p - -y a b"},
    {"#define cat(a,b) a ## b\n#define xy 5\ncat(x,y) cat(+,=) cat(,y) cat(x,) cat(1,e5) cat(L,\"w\")",
     "5 += y x 1e5 L\"w\""},
    {"#define P(a,b) a##b\n#define CAT(a,b) P(a,b)\n#define N 4\n\n\n\nCAT(v,__LINE__) CAT(CAT(a,N),N)", "v7 a44"},
    {"#define m(a,b) -a##b-\nm(-,-)", "- ---"},
    {"#define ab 1\n#define joined a ## b\njoined", "1"},
    {"#define a cat(a,b)\n#define ab 1\n#define cat(x,y) x##y\na", "1"},
    // Stringizing gives the spelling, on every path.
    {R"(#define S(x) #x
#define ID(x) x
S(  a   +/**/b ) S("a\"b\\") ID(S('\n')) S('"') S(\n) S(1inch 09))",
     R"("a + b" "\"a\\\"b\\\\\"" "'\\n'" "'\"'" "\n" "1inch 09")"},
    {"#define S(x) #x\n#define X(x) S(x)\n#define N(x) -x\n#define ONE 1\nS(ONE) X(ONE) X(+N(y) ONE)",
     R"("ONE" "1" "+-y 1")"},
    {"#define BIG 1i64<<40\n#define ID(x) x\nBIG ID(0xFFui8)", "1i64<<40 0xFFui8"},
    // A splice joins everywhere.
    {"-\\\n- -\\\n> <\\\n<\\\n= :\\\n: 1\\\n2 a\\\nb L\\\n\"s\\\nt\" /\\\n* c *\\\n/", "-- -> <<= :: 12 ab L\"st\""},
    {"#def\\\nine A\\\nB(x) x\\\ny\nAB(1) AB\\\n(2)", "xy xy"},
    // Groups.
    {"#ifdef A\na\n#if garbage(\n#else\n#endif\n#foo\n#else\nb\n#endif", "b"},
    {"#ifdef A\n/*\n#endif\n*/ \"/*\" don't\n /* c */ # /* d */ else\nb\n#endif", "b"},
    {"#define A 1\n#if A > 1\na\n#elif defined(A) && !defined B\nb\n#elif )(\nc\n#else\nd\n#endif", "b"},
    {"#if defined __FILE__ && sizeof(int) == 4 && UNKNOWN == 0\na\n#endif\n#\n# /**/", "a"},
    {"#line 100 \"q.c\"\n__LINE__ __FILE__", "100 \"q.c\""},
};

TEST_F(Vpp32, Expands)
{
    for (const Expansion& expansion : expansions)
        EXPECT_EQ(preprocess(expansion.source), expansion.result) << expansion.source;
}

TEST_F(Vpp32, FindsHeadersByTheirWindowsNames)
{
    write("inc/sys/types.h", "types\n#include \"near.h\"");
    write("inc/sys/near.h", "near");
    write("inc/vector/decoy", "");
    write("inc/vector.h", "#ifdef __USING_STD_NAMES__\nstandard\n#endif");
    write("inc/verylong.hea", "short");
    EXPECT_EQ(preprocess("#include <Sys\\Types.H>\n#include <vector>\n__USING_STD_NAMES__\n"
                         "#define H(n) <n.header>\n#include H(verylongname)",
                         "-Iinc"),
              "types near standard __USING_STD_NAMES__ short");
}

TEST_F(Vpp32, ReportsGuardsAndStatistics)
{
    write("g.h", "#ifndef G\n#define G\n#include \"n.h\"\n#endif\n/* end */\n");
    write("d.h", "\n#if !defined(D)\n#define D\n#endif\n");
    write("n.h", "#ifndef N\n#define N\n#endif\nafter\n");
    write("e.h", "#ifndef E\n#define E\n#else\nagain\n#endif\n");
    write(
        "t.c",
        "#include \"g.h\"\n#include \"G.H\"\n#include \"d.h\"\n#include \"n.h\"\n#include \"e.h\"\n#include \"e.h\"\n");
    EXPECT_EQ(run("VPP32 -q -Sg -Ss t.c").output,
              "<g.h> FASTGUARD(1,4)\n<n.h> NOGUARD\n<d.h> FASTGUARD(2,4)\n<e.h> NOGUARD\n");
    EXPECT_THAT(read("t.i"), HasSubstr("\n  g.h: included:1, lines:7\\13\n    n.h: included:2, lines:6\\6\n"));
    EXPECT_THAT(read("t.i"), HasSubstr("again"));
}

TEST_F(Vpp32, KeepsGuardsOfFilesThatDifferInCaseApart)
{
    write("A.h", "#ifndef UPPER\n#define UPPER\nupper\n#endif\n");
    write("a.h", "lower");
    EXPECT_EQ(preprocess("#include \"A.h\"\n#include \"a.h\""), "upper lower");
}

TEST_F(Vpp32, WritesEachFormOfOutput)
{
    const char* source = "#define X\n\n  x /* a\nb */ y // z\n#undef X\n";
    EXPECT_THAT(output_file(source), HasSubstr("\r\n/* t.c 3: */x \r\n/* t.c 4: */ y \r\n/* t.c 5: */\r\n"));
    EXPECT_THAT(output_file(source, "-Sc"), HasSubstr("/* t.c 3: */  x /* a\r\nb */ y \r\n"));
    EXPECT_THAT(output_file(source, "-P-"), ::testing::StartsWith("\r\n#line 1 \"t.c\"\r\n\r\n\r\nx \r\n y \r\n"));
    EXPECT_EQ(output_file(source, "-Sr"), "  x /* a\r\nb */ y \r\n");
    std::string listed = output_file(source, "-Sd");
    for (const char* note : {"/* define __FLAT__ */\n", "1: *//* define X */\r", "5: *//* undef X */\r"})
        EXPECT_THAT(listed, HasSubstr(note));
}

TEST_F(Vpp32, PassesPragmasAndAssemblerTextThrough)
{
    std::string output = output_file("#define N 2\n#pragma pack(\\\nN)\nasm { mov ax, N\n nop } N", "-P-");
    EXPECT_THAT(output, HasSubstr("#pragma pack(2)\r\nasm { mov ax, N\r\n nop } 2"));
}

TEST_F(Vpp32, TakesListsOfHeadersInIdlMode)
{
    write("a.h", "a");
    write("b.h", "b");
    EXPECT_EQ(preprocess("#include \"a.h\", \"b.h\"\n__LINE__", "-idl"), "a b 2");
}

TEST_F(Vpp32, LeavesNoOutputAfterErrorsAndNeverOverwritesItsInput)
{
    write("t.c", "kept\n#foo\n");
    Outcome outcome = run("VPP32 -q t.c");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output,
              "Error E2048 t.c 2: Unknown preprocessor directive: 'foo'\n*** 1 errors in Compile ***\n");
    EXPECT_FALSE(has("t.i"));

    run("VPP32 -q -Sk t.c");
    EXPECT_THAT(run("VPP32 -q t.i").output, HasSubstr("F1002"));
    EXPECT_THAT(read("t.i"), HasSubstr("kept"));
}

TEST_F(Vpp32, ReportsWhatEndsAFile)
{
    EXPECT_THAT(preprocess("#line 100 \"q.c\"\n#error stop \\\nhere"),
                HasSubstr("F1003 q.c 101: Error directive: stop here"));
    EXPECT_THAT(preprocess("#include \"t.c\""), HasSubstr("F1005"));
    EXPECT_THAT(preprocess("\n#ifndef X\n"), HasSubstr("end of file in conditional started on line 2"));
    EXPECT_THAT(preprocess("\n\n#ifdef X\n"), HasSubstr("end of file in conditional started on line 3"));
    EXPECT_THAT(preprocess("\n/* open\n"), HasSubstr("end of file in comment started on line 2"));
    EXPECT_THAT(preprocess("#define f(x)\nf(1"), HasSubstr("E2219"));
}

TEST_F(Vpp32, AnIncludeOfADeviceOrAPipeFailsAtOnce)
{
    run("mkfifo pipe.h");
    for (std::string name : {"/dev/zero", "pipe.h"}) {
        write("t.c", "#include \"" + name + "\"\n");
        EXPECT_THAT(run("timeout 60 VPP32 -q -ocon t.c").output,
                    HasSubstr("Error E2209 t.c 1: Unable to open include file '" + name + "'"));
    }
}

TEST_F(Vpp32, SaysSoWhenTextIsTooLong)
{
    std::string huge(20000, '1');
    std::string parameters = "p";
    for (int count = 1; count < 130; ++count)
        parameters += ",p" + std::to_string(count);

    EXPECT_THAT(preprocess("#x" + huge), HasSubstr("E2048"));
    EXPECT_THAT(preprocess(huge), HasSubstr("E2324"));
    EXPECT_THAT(preprocess("#define A " + huge), HasSubstr("E2222"));
    EXPECT_THAT(preprocess("#define S(x) #x\nS(" + huge + ")"), HasSubstr("E2222"));
    EXPECT_THAT(preprocess("#define f(" + parameters + ") p"), HasSubstr("E2221"));
    EXPECT_THAT(preprocess("#include <" + huge + ">"), HasSubstr("E2197"));

    std::string long_name = std::string(248, 'h') + ".h";
    write(long_name, "");
    EXPECT_THAT(preprocess("#include \"" + long_name + '"', "-Ss"), HasSubstr(long_name + ": included:1"));
}

TEST_F(Vpp32, TakesDoubleByteCharactersAsAWhole)
{
    // The trail byte of this character is a backslash.
    EXPECT_EQ(preprocess("#define S(x) #x\n#define T \"\x95\\\"\nT S(\"\x95\\\") // \x95\\\na // \x95\nb", "-CP932"),
              "\"\x95\\\" \"\\\"\x95\\\\\"\" a b");
}

TEST_F(Vpp32, WritesTextThatCompilesToTheSameProgram)
{
    std::string source = source_file("tests/cases/preprocessor/expansion.c");
    auto listing_of = [&](const std::string& file) {
        EXPECT_EQ(run("qzc32 -q -w- -S -ot.asm " + file).status, 0);
        return run("grep -v -e '^ *;' -e '?debug' t.asm").output;
    };
    std::string direct = listing_of(source);
    ASSERT_THAT(direct, HasSubstr("_main"));
    for (std::string switches : {"", "-P-", "-Sc", "-Sr"}) {
        ASSERT_EQ(run("VPP32 -q -oexpansion " + switches + ' ' + source).status, 0);
        EXPECT_EQ(listing_of("expansion.i"), direct) << switches;
    }
}

} // namespace
} // namespace qz::test
