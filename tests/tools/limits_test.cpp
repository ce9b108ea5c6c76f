// Sources far beyond what people write: the compiler either does the job or says why not.
#include "tests/harness/workspace.h"

#include <gtest/gtest.h>

namespace qz::test {
namespace {

// `text` so many times, with each `@` replaced by the number of the round.
std::string repeat(std::string_view text, int count)
{
    std::string result;
    for (int round = 0; round < count; ++round)
        for (char c : text)
            result += c == '@' ? std::to_string(round) : std::string(1, c);
    return result;
}

std::string nest(std::string_view open, std::string_view core, std::string_view close)
{
    constexpr int depth = 100'000;
    return repeat(open, depth) + std::string{core} + repeat(close, depth);
}

class Limits : public testing::Test {
protected:
    void expect_object_or_message(const std::string& file, const std::string& source)
    {
        workspace.write(file, source);
        Outcome outcome = workspace.run("rm -f t.obj; qzc32 -q -w- -c " + file);
        SCOPED_TRACE(source.substr(0, 60) + "\n" + outcome.output.substr(0, 300));
        EXPECT_EQ(workspace.has("t.obj"), outcome.status == 0);
        if (outcome.status != 0) {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_NE(outcome.output.find("F1008"), std::string::npos);
        }
    }

    // At the depths used here, work that grows with the square of the depth would take minutes.
    void expect_object_in_linear_time(const std::string& file, const std::string& source)
    {
        workspace.write(file, source);
        Outcome outcome = workspace.run("timeout 30 qzc32 -q -w- -c " + file);
        EXPECT_EQ(outcome.status, 0) << source.substr(0, 60) << "\n" << outcome.output.substr(0, 300);
    }

    void expect_to_run(const std::string& source)
    {
        workspace.write("t.c", source);
        for (std::string options : {"", "-O2"}) {
            Outcome outcome = workspace.run("qzc32 -q -w- " + options + " t.c && qzrun t.exe");
            EXPECT_EQ(outcome.status, 0) << options << "\n" << outcome.output.substr(0, 300);
        }
    }

    Workspace workspace;
};

TEST_F(Limits, DeepNestingCompilesOrEndsInAMessage)
{
    for (std::string file : {"t.c", "t.cpp"}) {
        expect_object_or_message(file, "int f(int x) { return " + nest("(", "x", ")") + "; }");
        expect_object_or_message(file, "int f(int x) { return " + nest("~", "x", "") + "; }");
        expect_object_or_message(file, "int f(int x) { return " + nest("", "x", "+x") + "; }");
        expect_object_or_message(file, "int f(int x) { return " + nest("", "x", "==x") + "; }");
        expect_object_or_message(file, "int f(int x) { " + nest("{", "return x;", "}") + " }");
        expect_object_or_message(file, "int f(int x) { " + nest("if (x == @) return 1; else ", "return 0;", "") + " }");
        expect_object_or_message(file, "int " + nest("(", "x", ")") + ";");
    }
}

// The messages run out far down the nesting, and the compile is left from there.
TEST_F(Limits, UnclosedDeepNestingEndsInMessages)
{
    workspace.write("t.cpp", "void f() { " + repeat("try { ", 100'000));
    Outcome outcome = workspace.run("qzc32 -q -w- -c t.cpp");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(workspace.has("t.obj"));
    EXPECT_NE(outcome.output.find("E2228 t.cpp 1: Too many error or warning messages"), std::string::npos)
        << outcome.output.substr(0, 3000);
}

TEST_F(Limits, DeepChainsAndManyLiteralsTakeLinearTime)
{
    constexpr int depth = 200'000;
    expect_object_in_linear_time("t.c", "int f(int x) { " + repeat("x = ", depth) + "x; return x; }");
    expect_object_in_linear_time("t.cpp", "int f(int x);\nint g(int x) { return " + repeat("f(", depth) + "x" +
                                              repeat(")", depth) + "; }");
    expect_object_in_linear_time("t.cpp",
                                 "struct S { S(); ~S(); };\nint h(const S&);\nint f(int x);\nint g() { return " +
                                     repeat("f(", depth) + "h(S())" + repeat(")", depth) + "; }");
    expect_object_in_linear_time("t.c", "#pragma option -d\nconst char* table[] = {\n" +
                                            repeat("\"literal @\",\n", 250'000) + "};");
    expect_object_in_linear_time("t.cpp", "struct S { int operator()(int x); } s;\nint f(int x) { return " +
                                              repeat("s(", depth) + "x" + repeat(")", depth) + "; }");
    constexpr int typeids = 50'000;
    expect_object_in_linear_time("t.cpp", "#include <typeinfo>\nvoid f() { " + repeat("typeid(", typeids) + "0" +
                                              repeat(")", typeids) + "; }");
    constexpr int classes = 100'000;
    expect_object_in_linear_time("t.cpp", "struct C { " + repeat("struct C@ { ", classes) + "int x; " +
                                              repeat("}; ", classes) + "};");
}

TEST_F(Limits, AFunctionOfFiftyThousandStatements)
{
    expect_to_run("int main(void) { unsigned sum = 0;\n" + repeat("sum += @;\n", 50'000) +
                  "return sum != 1249975000; }");
}

TEST_F(Limits, ASwitchOfTwentyThousandCases)
{
    expect_to_run("int f(int x) { switch (x) {\n" + repeat("case 3 * @: return @;\n", 20'000) + "} return -1; }\n" +
                  "int main(void) { return f(0) != 0 || f(59997) != 19999 || f(301) != -1; }");
}

TEST_F(Limits, AnInitializerOfTenMegabytes)
{
    workspace.write("t.c", "int a[] = {\n" + repeat("@,\n", 1'300'000) +
                               "};\nint main(void) { return a[1299999] != 1299999; }");
    Outcome outcome = workspace.run("qzc32 -q t.c && qzrun t.exe");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Each constructor of the chain constructs every virtual base below it, so expanding them all inline would grow with
// the cube of the length.
TEST_F(Limits, AChainOfVirtualBasesStaysSmall)
{
    std::string source = "struct b0 {};\n";
    for (int level = 1; level < 150; ++level)
        source += "struct b" + std::to_string(level) + " : virtual b" + std::to_string(level - 1) + " {};\n";
    workspace.write("t.cpp", source + "b149 last;\n");
    Outcome outcome = workspace.run("python3 -c 'import resource, subprocess, sys\n"
                                    "status = subprocess.call([\"qzc32\", \"-q\", \"-c\", \"t.cpp\"])\n"
                                    "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                                    "sys.exit(status)'");
    ASSERT_EQ(outcome.status, 0) << outcome.output.substr(0, 300);
    const size_t last_line = outcome.output.find_last_of('\n', outcome.output.size() - 2) + 1;
    constexpr long most_kilobytes = 400'000;
    EXPECT_LT(std::stol(outcome.output.substr(last_line)), most_kilobytes);
}

// An object module numbers its external names with 15 bits.
TEST_F(Limits, MoreExternalNamesThanAnObjectCanNumber)
{
    workspace.write("t.c", repeat("extern int e@;\n", 33'000) + "int sum(void) { return 0" + repeat(" + e@", 33'000) +
                               "; }\n");
    Outcome outcome = workspace.run("rm -f t.obj; qzc32 -q -c t.c");
    EXPECT_NE(outcome.output.find("Fatal F1000"), std::string::npos) << outcome.output.substr(0, 300);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(workspace.has("t.obj"));
}

} // namespace
} // namespace qz::test
