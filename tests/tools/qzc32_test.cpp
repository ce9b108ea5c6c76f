// The command line of qzc32: switches and their sources, file arguments, and the start of the linker.
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

class Qzc32 : public testing::Test, public Workspace {
protected:
    Qzc32()
    {
        write("a.c", "int b(void); int main(void) { return b(); }\n");
        write("b.c", "int b(void) { return 7; }\n");
        write("bad.c", "int f(void) { return x; }\n");
        write("warns.c", "int g(int unused) { return 0; }\n");
    }
};

TEST_F(Qzc32, FaultyCommandLinesGiveOneMessageAndExitOne)
{
    write("faulty.cfg", "-a8 ; fine\nword\n");
    const std::pair<const char*, const char*> cases[] = {
        {"", "Error E2266: No file names given\n"},
        {"-i7 a.c", "Error E2075: Incorrect command line option: -i7\n"},
        {"-Os=x a.c", "Error E2075: Incorrect command line option: -Os=x\n"},
        {"-tWRR a.c", "Error E2075: Incorrect command line option: -tWRR\n"},
        {"-a. a.c", "Error E2075: Incorrect command line option: -a.\n"},
        {"-c no.c", "Error E2194: Could not find file 'no.c'\n"},
        {"-j1 -c no", "Error E2194: Could not find file 'no.cpp'\n"},
        {"@no.rsp", "Error E2194: Could not find file 'no.rsp'\n"},
        {"+no.cfg a.c", "Error E2194: Could not find file 'no.cfg'\n"},
        {"+faulty.cfg a.c", "Error E2075: Incorrect configuration file option: word\n"},
        {"-Enothing -B -c b.c", "b.c:\nError E2133: Unable to execute command 'nothing'\n"},
    };
    for (auto [arguments, expected] : cases) {
        Outcome outcome = run(std::string("qzc32 -q ") + arguments);
        EXPECT_EQ(outcome.output, expected);
        EXPECT_EQ(outcome.status, 1) << arguments;
    }
}

TEST_F(Qzc32, WithoutArgumentsOrWithHelpPrintsTheUsage)
{
    for (const char* command : {"qzc32", "qzc32 --help"}) {
        Outcome outcome = run(command);
        EXPECT_EQ(outcome.status, 0) << command;
        EXPECT_THAT(outcome.output, HasSubstr("\nSyntax is: QZC32 [ options ] file[s]")) << command;
        EXPECT_THAT(outcome.output, EndsWith("-zxxx   Set segment names\n")) << command;
    }
}

// A DLL reaches a program through its import library; named itself, it is refused before anything is linked.
TEST_F(Qzc32, ADllIsLinkedThroughItsImportLibrary)
{
    write("plugin.c", "__declspec(dllexport) int twice(int x) { return 2 * x; }\n");
    write("user.c", "__declspec(dllimport) int twice(int x);\nint main(void) { return twice(21); }\n");
    ASSERT_EQ(run("qzc32 -q -tWD -lGi plugin.c").status, 0);
    Outcome named = run("qzc32 -q user.c plugin.dll");
    EXPECT_EQ(named.output, "user.c:\nError: plugin.dll is a DLL: a program links with its import library, which "
                            "-tWD -lGi writes beside it\n");
    EXPECT_EQ(named.status, 1);
    EXPECT_FALSE(has("user.exe"));
    EXPECT_EQ(run("qzc32 -q user.c plugin.lib && qzrun user.exe").status, 42);
}

TEST_F(Qzc32, SwitchesFromEverySourceApplyToEveryFile)
{
    std::string source =
        "#include <n.h>\nchar check[N + M + AMBIENT + sizeof TEXT == 3 + 1 + 2 + 4]; void f(int u) {}\n";
    write("one.c", source);
    write("sub/two.c", source);
    write("inc/n.h", "#define M 1\n");
    write("other/n.h", "#error the command line's directories come first\n");
    write("out/keep", "");
    write("qzc32.cfg", "-Iother -DTEXT=\\\"\"a b\"\\\" ; -DN=4\n");
    write("more.rsp", "-w-par ; -w\n\"-nout\"");
    Outcome outcome =
        run("AMBIENTCOMPILEROPTIONS=-DAMBIENT=2 qzc32 -q /c -DN=3 -Iinc @more.rsp " + path("one.c") + " 'SUB/*.c'");
    EXPECT_EQ(outcome.output, path("one.c") + ":\nSUB/two.c:\n");
    EXPECT_TRUE(has("out/one.obj") && has("out/two.obj"));
}

TEST_F(Qzc32, LimitsAndBatchSwitchesDecideHowFarItGoes)
{
    write("many.c", "int f(void) { a; b; c; d; }\n");
    EXPECT_THAT(run("qzc32 -q -c -w- -j2 many.c").output,
                EndsWith("'b' in function f\nError E2228 many.c 1: Too many error or warning messages in function f\n"
                         "*** 3 errors in Compile ***\n"));
    EXPECT_EQ(run("qzc32 -q -c warns.c").status, 0);
    EXPECT_EQ(run("qzc32 -q -c -w! warns.c").status, 1);
    EXPECT_THAT(run("qzc32 -q -c bad.c b.c").output, HasSubstr("b.c:"));
    EXPECT_THAT(run("qzc32 -q -c -jb bad.c b.c").output, Not(HasSubstr("b.c:")));
    EXPECT_THAT(run("qzc32 -q -c -gb warns.c b.c").output, Not(HasSubstr("b.c:")));
}

TEST_F(Qzc32, WritesTheLinkersResponseFile)
{
    ASSERT_EQ(run("qzc32 -q -c b.c").status, 0);
    EXPECT_EQ(run("DO_NOT_DELETE_LNK_FILE=1 qzc32 -q -lm -lGi a.c b.obj util.lib").status, 1); // there is no util.lib
    EXPECT_THAT(read("zeltoc.$ln"), HasSubstr("c0x32.obj+\r\na.obj+\r\nb.obj\r\na.exe\r\n/Gn/q/L"));
    EXPECT_THAT(read("zeltoc.$ln"), EndsWith("/m/ap/Tpe/Gi\r\nutil.lib+\r\nimport32.lib+\r\ncw32.lib\r\n"));

    run("DO_NOT_DELETE_LNK_FILE=1 qzc32 -q -tWD -tWM -eplug -oother a.c -v b.obj");
    EXPECT_THAT(read("zeltoc.$ln"), HasSubstr("c0d32.obj+\r\nother.obj+\r\n/v++\r\nb.obj\r\nplug.dll\r\n"));
    EXPECT_THAT(read("zeltoc.$ln"), EndsWith("/aa/Tpd\r\nimport32.lib+\r\ncw32mt.lib\r\n"));

    Outcome unwritable = run("rm 'zeltoc.$ln'; mkdir 'zeltoc.$ln'; DO_NOT_DELETE_LNK_FILE=1 qzc32 -q a.c b.obj");
    EXPECT_THAT(unwritable.output, HasSubstr("E2216"));
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(run("qzc32 -q a.c b.obj && qzrun a.exe").status, 7);
}

// As in a parallel make: each job hands its own files to its tools, and says that it succeeded only with its program.
TEST_F(Qzc32, LinksStartedAtOnceInOneFolderEachWriteTheirProgram)
{
    ASSERT_EQ(run("qzc32 -q -c b.c").status, 0);
    std::string object = std::string(130, 'o'); // takes the assembler's command through a file
    for (int jobs : {4, 16}) {
        std::string job = "cp a.c p$n.c && qzc32 -q -B -c -o" + object + "$n.obj p$n.c && qzc32 -q -ep$n " + object +
                          "$n.obj b.obj && qzrun p$n.exe";
        Outcome outcome = run("rm -f p*; for n in $(seq " + std::to_string(jobs) + "); do ({ " + job +
                              "; } >/dev/null; echo $? >> p.status) & done; wait; sort p.status | uniq -c");
        EXPECT_EQ(outcome.output, "     " + std::string(jobs < 10 ? " " : "") + std::to_string(jobs) + " 7\n");
        EXPECT_EQ(run("ls | grep -c -e zeltoc -e cmd").output, "0\n");
    }
}

TEST_F(Qzc32, ALinkerThatWritesNoProgramFailsTheRun)
{
    ASSERT_EQ(run("qzc32 -q -c a.c b.c").status, 0);
    ASSERT_EQ(
        run("mkdir tools && cp \"$(command -v qzc32)\" tools/ && printf '#!/bin/sh\\nexit 0\\n' > tools/vlink32 && "
            "chmod +x tools/vlink32")
            .status,
        0);
    const Outcome unwritten = run("tools/qzc32 -q a.obj b.obj");
    EXPECT_EQ(unwritten.status, 1);
    EXPECT_EQ(unwritten.output, "vlink32.exe ended without writing a.exe\n");
    ASSERT_EQ(run("qzc32 -q a.obj b.obj").status, 0);
    EXPECT_EQ(run("tools/qzc32 -q a.obj b.obj").status, 1); // the program is the earlier one

    // A linker that is killed is named with the signal.
    ASSERT_EQ(run("printf '#!/bin/sh\\nkill -9 $$\\n' > tools/vlink32").status, 0);
    const Outcome killed = run("tools/qzc32 -q a.obj b.obj");
    EXPECT_EQ(killed.status, 1);
    EXPECT_EQ(killed.output, "vlink32.exe ended by signal 9\n");
}

TEST_F(Qzc32, NamesCannotChangeTheToolsCommands)
{
    write("x y+z,;.c", read("a.c"));
    EXPECT_EQ(run("qzc32 -q -B 'x y+z,;.c' b.c && qzrun 'x y+z,;.exe'").status, 7);
    EXPECT_FALSE(has("zeltoc.$ln") || has("b.asm"));
    EXPECT_THAT(run("qzc32 -q a.c 'b\"/m.lib'").output, HasSubstr("E2133"));
}

TEST_F(Qzc32, FailedOutputIsReportedAndRemoved)
{
    EXPECT_THAT(run("qzc32 -q -c -nmissing b.c").output, HasSubstr("Fatal F1002"));
    write("large.c", "char data[100000] = {1, 2}; char* text = \"" + std::string(50000, 'x') + "\";\n");
    Outcome outcome = run("ulimit -f 8; qzc32 -q -c large.c");
    EXPECT_THAT(outcome.output, HasSubstr("F1013"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(has("large.obj"));
}

// Too little address space even for the compiler's own stack is still a numbered message.
TEST_F(Qzc32, TooLittleMemoryIsOutOfMemory)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers need more address space than the compiler is given";
#endif
    Outcome outcome = run("ulimit -v 200000; qzc32 -q -c b.c");
    EXPECT_THAT(outcome.output, HasSubstr("Fatal F1008"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(has("b.obj"));
}

// The source is read in blocks. One that comes through a pipe is given more than a block and left open, so that the
// compile waits for the rest with its output open.
TEST_F(Qzc32, AnInterruptLeavesNoPartialOutput)
{
    EXPECT_EQ(run("mkfifo slow.c; qzc32 -q -S slow.c & exec 3>slow.c; printf 'int first;\\n%40000s\\n' '' >&3; "
                  "for i in $(seq 300); do test -f slow.asm && break; sleep 0.1; done; "
                  "test -f slow.asm && kill -INT $! && wait $!")
                  .status,
              255);
    EXPECT_FALSE(has("slow.asm"));
}

// A device, a FIFO or a folder is no header: its include fails at once, where reading it would never end or would
// wait for a writer.
TEST_F(Qzc32, AnIncludeOfSomethingOtherThanAFileFailsAtOnce)
{
    run("mkfifo pipe.h && mkdir folder.h");
    for (const char* name : {"/dev/zero", "pipe.h", "folder.h"}) {
        write("t.c", std::string("#include \"") + name + "\"\nint x;\n");
        Outcome outcome = run("timeout 60 qzc32 -q -c t.c");
        EXPECT_EQ(outcome.output, std::string("t.c:\nError E2209 t.c 1: Unable to open include file '") + name +
                                      "'\n*** 1 errors in Compile ***\n");
        EXPECT_EQ(outcome.status, 1) << name;
    }
}

// A file is read no further than its size says. Those of /proc say 0, though pagemap reads as gigabytes: as an
// include either fails at once, and named as the file to compile it cannot be opened.
TEST_F(Qzc32, AFileOfProcIsReadNoFurtherThanItsSize)
{
    for (const char* name : {"/proc/self/pagemap", "/proc/self/status"}) {
        write("t.c", std::string("#include \"") + name + "\"\nint x;\n");
        for (const char* program : {"qzc32 -q -c", "VPP32 -q"}) {
            Outcome outcome = run(std::string("timeout 60 ") + program + " t.c");
            EXPECT_THAT(outcome.output, HasSubstr(std::string("Error E2209 t.c 1: Unable to open include file '") +
                                                  name + "'\n*** 1 errors in Compile ***\n"))
                << program;
            EXPECT_EQ(outcome.status, 1) << program << ' ' << name;
        }
        Outcome outcome = run(std::string("ln -sf ") + name + " main.c && timeout 60 qzc32 -q -c main.c");
        EXPECT_EQ(outcome.output,
                  "main.c:\nError F1009: Unable to open input file 'main.c'\n*** 1 errors in Compile ***\n");
        EXPECT_EQ(outcome.status, 1) << name;
    }
}

TEST_F(Qzc32, ALanguageModuleReplacesTexts)
{
    write("qzc32.DE", "281 E2266 Keine Dateinamen angegeben\n4143 Fehler\n");
    write("qzc32.XYZ", "4143 Oops\n");
    std::string start = "cp " + built_file("bin/qzc32") + " . && XDG_CONFIG_HOME=. LC_ALL=de_DE ./qzc32 -q";
    EXPECT_THAT(run(start).output, EndsWith("Fehler E2266: Keine Dateinamen angegeben\n"));
    write("qz/registry", "[Software\\Vestrio\\Locales]\n=XYZ\n");
    EXPECT_THAT(run(start).output, EndsWith("Oops E2266: No file names given\n"));
}

} // namespace
} // namespace qz::test
