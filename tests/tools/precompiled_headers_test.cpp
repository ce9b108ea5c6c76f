// A precompiled header may change how long a compile takes, and nothing else.
#include "tests/harness/workspace.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <unistd.h>

namespace qz::test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* loaded = "Loaded pre-compiled headers.";

constexpr const char* library_header = R"(#ifndef LIBRARY_H
#define LIBRARY_H
#pragma pack(push, 2)
#pragma warn -par
#define TWICE(x) (2 * (x))
struct Later;
namespace lib {
const int limit = 5;
enum Colour { red, green };
struct Base { virtual int value(int unused = limit) const { return 1; } char c; double d; friend int peek(Base&); };
template <class T> struct Box : Base { T item; int value(int) const { return sizeof(T); } };
template <class T> T larger(T a, T b) { return a > b ? a : b; }
inline const char* name() { return "library"; }
typedef Box<short> SmallBox;
}
using namespace lib;
#endif
)";

constexpr const char* program = R"(// The leading directives, in all their kinds.
#define FIRST 1
extern "C" {
#include <stdio.h>
}
#ifndef NOTHING
#include "library.h" /* a comment
                        that goes on */
#endif
#define LAST __LINE__
#include "library.h"
#define AFTER 3
struct Later { int x; };
int silent(int parameter) { return 0; }
#pragma pack(pop)
struct Wide { char c; double d; };
int main()
{
    SmallBox box;
    Base& base = box;
    printf("%d %d %d %d %s %d %d\n", base.value(), TWICE(larger(limit, AFTER)), sizeof(Base), sizeof(Wide), name(), LAST, FIRST);
    return green - 1;
}
)";

class PrecompiledHeaders : public testing::Test, public Workspace {
protected:
    PrecompiledHeaders()
    {
        write("library.h", library_header);
        write("t.cpp", program);
    }

    // Compiles without and with the file "p", expects one and the same object, and gives what the second run printed.
    std::string compile(const std::string& options = "", const std::string& source = "t.cpp")
    {
        std::string start = "qzc32 -q -c -X -w-pck " + options;
        Outcome plain = run(start + " -H- -oplain " + source);
        EXPECT_EQ(plain.status, 0) << plain.output;
        Outcome outcome = run("qzc32 -H=p " + start.substr(6) + " -ot " + source);
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        EXPECT_TRUE(read("t.obj") == read("plain.obj")) << source << ": " << outcome.output;
        return outcome.output;
    }
};

TEST_F(PrecompiledHeaders, TheSecondCompileLoadsWhatTheFirstWrote)
{
    EXPECT_EQ(compile(), "t.cpp:\n");
    EXPECT_EQ(compile(), std::string("t.cpp:\n") + loaded + "\n");
    EXPECT_EQ(run("qzc32 -q t.obj && qzrun t.exe").output, "2 10 14 16 library 21 1\n");
}

TEST_F(PrecompiledHeaders, WhateverShapesTheHeadersCausesASilentRebuild)
{
    compile();
    write("library.h", std::string(library_header) + "int more();\n");
    for (const char* options : {"", "-a1", "-Ve", "-DFOO", "-DFOO=2"}) {
        EXPECT_EQ(compile(options), "t.cpp:\n") << options;
        EXPECT_THAT(compile(options), HasSubstr(loaded)) << options;
    }
    write("other/t.cpp", program);
    write("other/library.h", std::string(library_header) + "#undef TWICE\n#define TWICE(x) 0\n");
    EXPECT_THAT(compile("-DFOO=2", "other/t.cpp"), Not(HasSubstr(loaded)));
}

TEST_F(PrecompiledHeaders, ADamagedFileIsNeverBelieved)
{
    compile();
    const std::string sound = read("p");
    size_t step = sound.size() / 23;
    for (size_t at = 0; at < sound.size();
         at += at < 60 || at + 200 > sound.size() ? 13 : std::min(step, sound.size() - at - 190)) {
        std::string flipped = sound;
        flipped[at] ^= 0x10;
        for (const std::string& damaged : {flipped, sound.substr(0, at)}) {
            write("p", damaged);
            EXPECT_THAT(compile(), Not(HasSubstr("W8"))) << at;
        }
    }
    EXPECT_THAT(compile(), HasSubstr(loaded));
}

// Each run has the region at another address, so a pointer that no visitor names would make the files differ.
TEST_F(PrecompiledHeaders, TheImageHoldsNoAddresses)
{
    write("t.cpp", std::string("#include <typeinfo>\n#include <new>\n") + program);
    compile("-He- -R");
    std::string first = read("p");
    run("rm p");
    compile("-He- -R");
    EXPECT_TRUE(read("p") == first);
}

TEST_F(PrecompiledHeaders, SaysWhyHeadersCannotBePrecompiled)
{
    const char* cases[][3] = {
        {"extern int declared;\nint f(void) { return 1; }\n", "",
         "W8058 h.h 2: Cannot create pre-compiled header: code in header"},
        {"int x = 1;\n", "", "W8058 h.h 1: Cannot create pre-compiled header: initialized data in header"},
        {"namespace N { int f();\n", "}", "header incomplete"},
        {"extern int\n", "x;", "header incomplete"},
    };
    for (auto [header, rest, message] : cases) {
        write("h.h", header);
        write("t.cpp", std::string("#include \"h.h\"\n") + rest + " int z;\n");
        EXPECT_THAT(compile(), HasSubstr(message));
        EXPECT_THAT(compile(), Not(HasSubstr(loaded)));
    }
    write("t.cpp", program);
    EXPECT_THAT(run("qzc32 -q -c -H=missing/p t.cpp").output, HasSubstr("write failed"));
}

TEST_F(PrecompiledHeaders, PragmasAndSwitchesChooseWhatIsKeptAndWhere)
{
    write("code.h", "int f(void) { return X; }\n");
    write(
        "a.c",
        "#pragma hdrfile \"own.csm\"\n#pragma hdrignore X\n#include <stdio.h>\n#pragma hdrstop\n#include \"code.h\"\n");
    EXPECT_EQ(compile("-DX=1", "a.c"), "a.c:\n");
    EXPECT_THAT(compile("-DX=2", "a.c"), HasSubstr(loaded));
    EXPECT_TRUE(has("own.csm") && has("own.#00") && !has("p"));

    write("b.c", "#include <stdio.h>\n#include \"code.h\"\n");
    compile("-DX=1 -Hu", "b.c");
    EXPECT_FALSE(has("p"));
    compile("-DX=1 -Hh=STDIO.H", "b.c");
    EXPECT_THAT(compile("-DX=1", "b.c"), HasSubstr(loaded)); // the set of the shorter sequence

    write("c.c", "#define NAME <stdlib.h>\n#include <string.h>\n#include NAME\nint c = EXIT_FAILURE;\n");
    compile("-DX=1", "c.c");
    EXPECT_THAT(compile("-DX=1", "c.c"), HasSubstr(loaded));
    EXPECT_THAT(compile("-DX=1", "b.c"), HasSubstr(loaded));
}

TEST_F(PrecompiledHeaders, DebugTypesGoIntoAFileOfTheirOwn)
{
    std::string compile_and_run = "qzc32 -q -v -H=p.csm t.cpp && qzrun t.exe";
    EXPECT_THAT(run(compile_and_run).output, HasSubstr("2 10 14"));
    EXPECT_THAT(run(compile_and_run).output, HasSubstr(loaded));
    EXPECT_THAT(read("p.#00"), HasSubstr("$$QTYPES"));
    EXPECT_THAT(read("p.#00"), HasSubstr("#@lib@Base"));
    EXPECT_THAT(read("t.obj"), HasSubstr("p.#00"));
    EXPECT_THAT(read("t.obj"), Not(HasSubstr("fpos_t")));
}

TEST_F(PrecompiledHeaders, CompilersThatShareOneFileAllSucceed)
{
    compile();
    Outcome outcome =
        run("for i in 1 2 3 4 5 6; do (for j in 1 2 3 4; do qzc32 -q -c -X -w- -H=p -DV=$((i % 3)) -o$i t.cpp "
            ">/dev/null && cmp $i.obj plain.obj || echo failed; done) & done; wait");
    EXPECT_EQ(outcome.output, "");
}

TEST_F(PrecompiledHeaders, TheTestProgramsCompileAlike)
{
    int loads = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source_file("tests/cases"))) {
        std::string source = entry.path();
        if ((source.ends_with(".c") || source.ends_with(".cpp")) &&
            run("grep -q '^#include' " + source + " && qzc32 -q -c -Enone " + source).status == 0) {
            compile("-w-", source);
            loads += compile("-w-", source).find(loaded) != std::string::npos;
        }
    }
    EXPECT_GT(loads, 10); // most cases have no leading includes, or code in them
}

// A header set holds what its #include directives found, and the same directives may find other files elsewhere.
class IncludedFiles : public testing::Test, public Workspace {
protected:
    IncludedFiles()
    {
        write("a.c", "#include <stdio.h>\n#include <cfg.h>\n#pragma hdrstop\n"
                     "int main(void) { printf(\"CFG_VALUE=%d\\n\", CFG_VALUE); return 0; }\n");
        write("inc1/cfg.h", "#define CFG_VALUE 111\n");
        write("inc2/cfg.h", "#define CFG_VALUE 222\n");
    }

    // What the program prints, after what the compiler said; `as_user` starts both programs.
    std::string build_and_run(const std::string& options, const std::string& folder = ".",
                              const std::string& as_user = "")
    {
        Outcome outcome =
            run("cd " + folder + " && " + as_user + "qzc32 -q " + options + " a.c && " + as_user + "qzrun a.exe");
        EXPECT_EQ(outcome.status, 0) << options << ": " << outcome.output;
        return outcome.output;
    }

    std::string value_of(std::string_view folder) { return read(std::string(folder) + "/cfg.h").substr(18, 3); }
};

TEST_F(IncludedFiles, ASetIsUsedOnlyWhereTheIncludePathFindsItsHeaders)
{
    for (auto [first, second] : {std::pair{"inc1", "inc2"}, std::pair{"inc2", "inc1"}}) {
        run("rm -f p.csm p.#*");
        std::string in_first = "CFG_VALUE=" + value_of(first) + "\n",
                    in_second = "CFG_VALUE=" + value_of(second) + "\n";
        EXPECT_EQ(build_and_run(std::string("-H=p.csm -I") + first), "a.c:\n" + in_first);
        EXPECT_EQ(build_and_run(std::string("-H=p.csm -I") + first), std::string("a.c:\n") + loaded + "\n" + in_first);
        for (const char* mode : {"-Hu", "-H"})
            EXPECT_EQ(build_and_run(std::string(mode) + " -H=p.csm -I" + second), "a.c:\n" + in_second) << mode;
        EXPECT_EQ(build_and_run(std::string("-Hu -H=p.csm -I") + second),
                  std::string("a.c:\n") + loaded + "\n" + in_second);
    }
}

TEST_F(IncludedFiles, AHeaderThatComesToStandEarlierOnThePathIsSeen)
{
    run("rm inc1/cfg.h");
    build_and_run("-H=p.csm -Iinc1 -Iinc2");
    EXPECT_THAT(build_and_run("-H=p.csm -Iinc1 -Iinc2"), HasSubstr(loaded));
    write("inc1/cfg.h", "#define CFG_VALUE 111\n");
    for (const char* mode : {"-Hu", "-H"})
        EXPECT_EQ(build_and_run(std::string(mode) + " -H=p.csm -Iinc1 -Iinc2"), "a.c:\nCFG_VALUE=111\n") << mode;
}

// A header includes "val.h": beside itself when it is there, else along the path.
TEST_F(IncludedFiles, HeadersIncludedByHeadersAreSearchedFromTheirIncluders)
{
    run("rm inc1/cfg.h inc2/cfg.h");
    write("shared/cfg.h", "#include \"val.h\"\n#define CFG_VALUE VAL\n");
    write("inc1/val.h", "#define VAL 111\n");
    write("inc2/val.h", "#define VAL 222\n");
    build_and_run("-H=p.csm -Iinc1 -Ishared");
    EXPECT_EQ(build_and_run("-H=p.csm -Ishared -Iinc2"), "a.c:\nCFG_VALUE=222\n");
    EXPECT_EQ(build_and_run("-H=p.csm -Ishared -Iinc1"), "a.c:\nCFG_VALUE=111\n");

    write("shared/val.h", "#define VAL 333\n");
    build_and_run("-H=p.csm -Iinc1 -Ishared");
    EXPECT_EQ(build_and_run("-H=p.csm -Iinc2 -Ishared"), std::string("a.c:\n") + loaded + "\nCFG_VALUE=333\n");
}

TEST_F(IncludedFiles, AHeaderBesideTheSourceIsTheSameUnderAnyPath)
{
    write("a.c", "#include <stdio.h>\n#include \"cfg.h\"\n#pragma hdrstop\n"
                 "int main(void) { printf(\"CFG_VALUE=%d\\n\", CFG_VALUE); return 0; }\n");
    write("cfg.h", "#define CFG_VALUE 444\n");
    build_and_run("-H=p.csm -Iinc1");
    for (const char* mode : {"-Hu", "-H"})
        EXPECT_EQ(build_and_run(std::string(mode) + " -H=p.csm -Iinc2"),
                  std::string("a.c:\n") + loaded + "\nCFG_VALUE=444\n")
            << mode;
}

// Two builds whose sources, options and headers differ only in the value: one relative -I reaches other files from
// each folder, and the second folder's files have the first's time stamps, so that only the files themselves differ.
TEST_F(IncludedFiles, TheSameNameFromAnotherFolderIsAnotherFile)
{
    for (const char* folder : {"one", "two"}) {
        write(std::string(folder) + "/a.c", read("a.c"));
        write(std::string(folder) + "/inc/cfg.h",
              std::string("#define CFG_VALUE ") + (*folder == 'o' ? "111\n" : "222\n"));
    }
    run("touch -r one/a.c two/a.c && touch -r one/inc/cfg.h two/inc/cfg.h");
    std::string set = "-H=" + path("p.csm") + " -Iinc";
    for (const char* mode : {"-Hu", "-H"}) {
        run("rm -f p.csm p.#*");
        build_and_run("-H " + set, "one");
        EXPECT_EQ(build_and_run("-Hu " + set, "one"), std::string("a.c:\n") + loaded + "\nCFG_VALUE=111\n");
        EXPECT_EQ(build_and_run(mode + (" " + set), "two"), "a.c:\nCFG_VALUE=222\n") << mode;
    }
    // A folder that is the first one's under the same name is its files.
    run("rm -f p.csm p.#* && rm -r two/inc && ln -s ../one/inc two/inc");
    build_and_run("-H " + set, "one");
    EXPECT_EQ(build_and_run("-Hu " + set, "two"), std::string("a.c:\n") + loaded + "\nCFG_VALUE=111\n");
    // and the link moved to another folder is another folder, though the name and the time stamps are the same.
    write("other/cfg.h", "#define CFG_VALUE 222\n");
    run("touch -r one/inc/cfg.h other/cfg.h && rm two/inc && ln -s ../other two/inc");
    for (const char* mode : {"-Hu", "-H"})
        EXPECT_EQ(build_and_run(mode + (" " + set), "two"), "a.c:\nCFG_VALUE=222\n") << mode;
}

// The recorded names still reach the files that this path finds, so the set's file names remain right here.
TEST_F(IncludedFiles, TheSameFilesByAnotherSpellingAreTheSame)
{
    write("work/a.c", read("a.c"));
    run("ln -s inc1 alias");
    std::string absolute = path("inc1");
    struct {
        const char *made_by, *used_by;
    } const cases[] = {
        {"-Iinc1", "-I./inc1/"},
        {"-Iinc1", "-Ialias"},
        {"-Ialias", "-Iinc1"},
    };
    for (auto [made_by, used_by] : cases) {
        run("rm -f p.csm p.#*");
        build_and_run(std::string("-H=p.csm ") + made_by);
        for (const char* mode : {"-Hu", "-H"})
            EXPECT_EQ(build_and_run(std::string(mode) + " -H=p.csm " + used_by),
                      std::string("a.c:\n") + loaded + "\nCFG_VALUE=111\n")
                << made_by << " then " << mode << " " << used_by;
    }

    // Made in one folder and used from another, where the recorded names, being absolute, name the same files.
    run("rm -f p.csm p.#*");
    build_and_run("-H=" + path("p.csm") + " -I" + absolute);
    for (std::string used_by : {"-I" + absolute, std::string("-I../inc1")})
        EXPECT_EQ(build_and_run("-Hu -H=" + path("p.csm") + " " + used_by, "work"),
                  std::string("a.c:\n") + loaded + "\nCFG_VALUE=111\n")
            << used_by;
    // Relative names made elsewhere name nothing from here, so the set is not taken, though the files are the same.
    run("rm -f p.csm p.#*");
    build_and_run("-H=" + path("p.csm") + " -Iinc1");
    EXPECT_EQ(build_and_run("-Hu -H=" + path("p.csm") + " -I../inc1", "work"), "a.c:\nCFG_VALUE=111\n");
}

TEST_F(IncludedFiles, UseOnlyNeverWritesTheFile)
{
    for (const char* options : {"-Hu -H=hu.csm", "-H=hu.csm -Hu", "-Hu -Hh=cfg.h -H=hu.csm"})
        EXPECT_EQ(build_and_run(std::string(options) + " -Iinc1"), "a.c:\nCFG_VALUE=111\n") << options;
    EXPECT_FALSE(has("hu.csm") || has("hu.#00"));

    build_and_run("-H=hu.csm -Iinc1 -DX=1");
    std::string made = read("hu.csm");
    for (const char* unusable : {"-Iinc1 -DX=2", "-Iinc1 -DX=1 -a1", "-Iinc2 -Iinc1 -DX=1"})
        EXPECT_THAT(build_and_run(std::string("-Hu -H=hu.csm ") + unusable), Not(HasSubstr(loaded))) << unusable;
    EXPECT_TRUE(read("hu.csm") == made);
}

// Here the file is another user's: as the superuser we compile as nobody; as anyone else the file is made read-only.
TEST_F(IncludedFiles, ASetThatTheUserMayOnlyReadIsUsed)
{
    std::string as_reader;
    if (::geteuid() == 0) {
        if (run("command -v setpriv").status != 0)
            GTEST_SKIP() << "no setpriv to compile as another user";
        as_reader = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    write("work/a.c", read("a.c"));
    Outcome made = run("chmod 755 . && chmod 777 work && mkdir pch && cd work && qzc32 -q -I../inc1 -H=../pch/p.csm "
                       "-c a.c && rm a.obj && chmod 644 ../pch/* && chmod 555 ../pch");
    ASSERT_EQ(made.status, 0) << made.output;
    std::string sound = read("pch/p.csm");

    struct {
        const char* options;
        const char* printed;
    } const cases[] = {
        {"-Hu -H=../pch/p.csm -I../inc1", "Loaded pre-compiled headers.\nCFG_VALUE=111\n"},
        {"-H -H=../pch/p.csm -I../inc1", "Loaded pre-compiled headers.\nCFG_VALUE=111\n"},
        {"-Hu -H=../pch/p.csm -I../inc2", "CFG_VALUE=222\n"},
        {"-H -H=../pch/p.csm -I../inc2",
         "Warning W8058 a.c 3: Cannot create pre-compiled header: write failed\nCFG_VALUE=222\n"},
    };
    for (auto [options, printed] : cases)
        EXPECT_EQ(build_and_run(options, "work", as_reader), std::string("a.c:\n") + printed) << options;
    EXPECT_TRUE(read("pch/p.csm") == sound);
}

} // namespace
} // namespace qz::test
