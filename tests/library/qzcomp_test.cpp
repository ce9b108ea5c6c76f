// The compiler as the IDE uses it: libqzcomp.so over libqzcide.so, many compiles in one process.
#include "compiler/core/base/kibitz.h"
#include "compiler/core/options/options.h"
#include "compiler/library/qzcomp.h"
#include "platform/files.h"
#include "support/qzcide/qzcide.h"
#include "tests/library/ide_session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qz::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* clean_source = "#define N 3\nstruct S { int a[N]; }; int f(struct S* s) { return s->a[1]; }\n";

using Library = IdeSession;

TEST_F(Library, EveryEndOfACompileLeavesTheNextOneUnchanged)
{
    write("clean.c", clean_source);
    ASSERT_EQ(COMPILE("clean.c"), 0);
    const std::string object = read("clean.obj");
    const OptionRecord options = CONFIG;

    struct Case {
        const char* source;
        int result;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"int f(int p)\n{ return 0; }\n", 1, {"2 565 line 2 in f: W8057 Parameter 'p' is never used"}},
        {"#pragma option -a1 -w-\n#define N 4\nint x = y;\n", 2, {"1 466 line 3: E2451 Undefined symbol 'y'"}},
        {"static int f(void); int g(void) { return f(); }", 2, {"1 466 line 2: E2451 Undefined symbol 'f'"}},
        {"struct S {\n#error stop\n", 3, {"0 4 line 2: F1003 Error directive: stop"}},
        {nullptr, 3, {"0 10 line 0: F1009 Unable to open input file 't.c'"}},
        {"#pragma inline\nint x;\n", 4, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.result);
        test.source ? write("t.c", test.source) : void(platform::delete_file("t.c"));
        platform::delete_file("t.obj");
        messages.clear();
        EXPECT_EQ(COMPILE("t.c"), test.result);
        EXPECT_EQ(messages, test.messages);
        EXPECT_EQ(has("t.obj"), test.result == 1);
        if (test.result == 4) {
            EXPECT_STREQ(ASMOPTIONS, "/D__CDECL__ /r/ml");
            EXPECT_STREQ(OBJFILENAME, "t");
            EXPECT_TRUE(has(ASMFILENAME));
        }
        EXPECT_EQ(COMPILE("clean.c"), 0);
        EXPECT_EQ(read("clean.obj"), object);
        EXPECT_TRUE(CONFIG == options);
    }
}

TEST_F(Library, ABreakTakesEffectWhenTheCallBackReturns)
{
    write("t.c", clean_source);
    BREAKCOMPILE(); // nothing is running
    on_progress = BREAKCOMPILE;
    EXPECT_EQ(COMPILE("t.c"), 0);
    EXPECT_THAT(messages, ElementsAre("4 134 line 0: E2119 User break"));
    EXPECT_FALSE(has("t.obj"));
    on_progress = nullptr;
    EXPECT_EQ(COMPILE("t.c"), 0);
    EXPECT_TRUE(has("t.obj"));
}

TEST_F(Library, TakesOptionsFromTheOverrideAndTheHostsVariables)
{
    write("t.c", "#include <a.h>\n#include <b.h>\nchar check[A + B + HOST + FROM_FILE == 10];\n");
    write("host/a.h", "#define A 1\n");
    write("first/b.h", "#error the library searches the last -I first\n");
    write("last/b.h", "#define B 2\n");
    write("out/keep", "");
    write("more.opt", std::string(1020, ' ') + "-DFROM_FILE=4 ; -i7\n");
    std::strcpy(INCLUDE_PATH, "none; host ");
    std::strcpy(MACRO_DATA_STR, "OTHER; HOST = 3");
    std::strcpy(OUTPUT_PATH, "out");
    EXPECT_EQ(COMPILEWITHOPTIONS("-Ifirst -Ilast @more.opt", "t.c"), 0);
    EXPECT_EQ(COMPILE("t.c"), 0);
    EXPECT_THAT(messages, IsEmpty());
    EXPECT_TRUE(has("out/t.obj"));
    EXPECT_THAT(dependencies, Contains("last\\b.h"));

    write("t.c", clean_source);
    EXPECT_EQ(COMPILEWITHOPTIONS("-x?", "t.c"), 2);
    EXPECT_THAT(messages, ElementsAre("1 90 line 0: E2075 Incorrect project override option: -x?"));
}

TEST_F(Library, DeepIncludesNeedOnlyAFewHandles)
{
    constexpr int depth = 300;
    for (int i = 0; i < depth; ++i) {
        std::string n = std::to_string(i);
        write(n + ".h",
              "#include \"" + std::to_string(i + 1) + ".h\"\n" + std::string(20000, ' ') + "int v" + n + ";\n");
    }
    write(std::to_string(depth) + ".h", "");
    write("t.c", "#include \"0.h\"\nint f(void) { return v0 + v299; }\n");
    handle_limit = 8;
    EXPECT_EQ(COMPILE("t.c"), 0);
    EXPECT_THAT(messages, IsEmpty());
}

// A FIFO or a folder is no header: its include fails at once, where reading it would wait for a writer. Should the
// open of the FIFO wait all the same, a writer comes and goes until the compile is over, so that the test ends.
// A file of /proc is read no further than its size, which says 0: pagemap, which reads as gigabytes, and status,
// which reads as a page, both fail as includes. The compile runs on a thread of its own, so that a read without end
// fails the test in a minute instead of holding it.
TEST_F(Library, AnIncludeOfAProcFileEndsAtOnce)
{
    for (const char* name : {"/proc/self/pagemap", "/proc/self/status"}) {
        write("t.c", std::string("#include \"") + name + "\"\nint x;\n");
        messages.clear();
        std::packaged_task<int()> compile([] { return COMPILE("t.c"); });
        std::future<int> result = compile.get_future();
        std::thread compiler(std::move(compile));
        if (result.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            std::printf("the include of %s was still being read after a minute\n", name);
            std::fflush(stdout);
            std::_Exit(1);
        }
        compiler.join();
        EXPECT_EQ(result.get(), 2);
        EXPECT_THAT(messages,
                    ElementsAre(std::string("1 224 line 1: E2209 Unable to open include file '") + name + "'"));
    }
}

TEST_F(Library, AnIncludeOfAPipeOrAFolderFailsAtOnce)
{
    ASSERT_EQ(::mkfifo(path("pipe.h").c_str(), 0600), 0);
    std::filesystem::create_directory("folder.h");
    std::atomic<bool> compiled = false;
    std::thread writer([&] {
        while (!compiled) {
            if (int pipe = ::open("pipe.h", O_WRONLY | O_NONBLOCK | O_CLOEXEC); pipe >= 0)
                ::close(pipe);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (const char* name : {"pipe.h", "folder.h"}) {
        write("t.c", std::string("#include \"") + name + "\"\nint x;\n");
        messages.clear();
        EXPECT_EQ(COMPILE("t.c"), 2);
        EXPECT_THAT(messages,
                    ElementsAre(std::string("1 224 line 1: E2209 Unable to open include file '") + name + "'"));
    }
    compiled = true;
    writer.join();
}

TEST_F(Library, AHeaderThatAppearsBetweenTwoCompilesIsFoundByTheSecond)
{
    write("inc/other.h", "");
    write("t.c", "#include \"inc/late.h\"\nint x = LATE;\n");
    // Browsing writes nothing, so nothing that the compile does itself makes it look again.
    EXPECT_EQ(COMPILEANDBROWSE(0, 0, "t.c"), 2);
    std::ofstream("inc/Late.h") << "#define LATE 1\n"; // written by another program, in another case
    EXPECT_EQ(COMPILEANDBROWSE(0, 0, "t.c"), 0);
    EXPECT_EQ(COMPILE("t.c"), 0);
}

TEST_F(Library, BrowsingMarksErrorsAndWritesNothing)
{
    write("t.cpp", "struct A { virtual int f(int n) { for (;;) switch (n) { case 1: return 2; } } } a;\n");
    COMPILEWITHOPTIONS("-P", "none");
    messages.clear();
    EXPECT_EQ(COMPILEANDBROWSE(0, 0, "t.cpp"), 0);
    write("t.cpp", "int x = y;\n");
    EXPECT_EQ(COMPILEANDBROWSE(0, 0, "t.cpp"), 2);
    EXPECT_EQ(browser_calls, 2);
    EXPECT_THAT(messages, IsEmpty());
    EXPECT_FALSE(has("t.obj"));
}

// What the host gets at the completion point: the kind, the identifier before it, the class or the expected type, the
// called or qualifying symbol, and the argument reached.
struct CompletionCase {
    std::string start;
    KibitzKind kind;
    const char* name = "";
    bool has_type = false;
    bool has_symbol = false;
    int argument_index = 0;
    bool in_constant_expression = false;
};

TEST_F(Library, CompletionSaysWhatTheParserExpected)
{
    COMPILEWITHOPTIONS("-P", "none");
    const CompletionCase cases[] = {
        {"int g(S* s) { return s->", KibitzKind::member_access, "", true},
        {"int g(S* s) { return s->a", KibitzKind::member_access, "a", true},
        {"int g() { return f(1, ", KibitzKind::call_arguments, "", false, true, 1},
        {"int g(S* s) { return f(2, s->", KibitzKind::call_arguments, "", true, true, 1},
        {"int g(int (*p)(int, long)) { return p(1, ", KibitzKind::call_arguments, "", false, true, 1},
        {"struct C { C(int, int); }; C* g() { return new C(1, ", KibitzKind::call_arguments, "", true, false, 1},
        {"int g() { return ", KibitzKind::identifier},
        {"int g() { return fa", KibitzKind::identifier, "fa"},
        {"int g() { return S::", KibitzKind::qualified_member, "", false, true},
        {"template <class T, int n> int g(T, S* s) { return s->", KibitzKind::member_access, "", true},
        {"int g() { int n = ", KibitzKind::identifier},
        {"int g() { if (int n = ", KibitzKind::identifier},
        {"int g() { S s(", KibitzKind::identifier},
        {"int g() { int *", KibitzKind::expression_or_type},
        {"int g() { ::", KibitzKind::qualified_member},
        {"int g() { return static_cast<", KibitzKind::type},
        {"int g() { return sizeof(", KibitzKind::expression_or_type},
        {"struct T : S { T() : ", KibitzKind::member_access, "", true},
        {"enum { e = ", KibitzKind::identifier, "", false, false, 0, true},
    };
    for (const CompletionCase& expected : cases) {
        SCOPED_TRACE(expected.start);
        write("t.cpp", "struct S { int a; }; int f(int, S*);\n" + expected.start + " ; }\n");
        completion.reset();
        EXPECT_EQ(COMPILEANDKIBITZ(static_cast<int>(expected.start.size()) + 1, 2, "t.cpp", "t.cpp"), 0);
        ASSERT_TRUE(completion);
        EXPECT_EQ(completion->kind, expected.kind);
        EXPECT_STREQ(completion->name, expected.name);
        EXPECT_EQ(completion->type != nullptr, expected.has_type);
        EXPECT_EQ(completion->symbol != nullptr, expected.has_symbol);
        EXPECT_EQ(completion->argument_index, expected.argument_index);
        EXPECT_EQ(completion->flags.has(KibitzFlag::in_constant_expression), expected.in_constant_expression);
        EXPECT_TRUE(completion->flags.has(KibitzFlag::requested));
    }
}

// A compile that does not reach the completion point still calls the host once, and says why.
TEST_F(Library, CompletionThatEndsEarlySaysWhy)
{
    write("t.cpp", "int g() { return 1; }\n");
    EXPECT_EQ(COMPILEANDKIBITZ(1, 9, "t.cpp", "t.cpp"), 0);
    EXPECT_EQ(completion_calls, 1);
    EXPECT_FALSE(completion); // the record is withheld

    write("t.cpp", "#error stop\nint g() { return ; }\n");
    EXPECT_EQ(COMPILEANDKIBITZ(18, 2, "t.cpp", "t.cpp"), 3);
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->kind, KibitzKind::fatal_error);

    write("t.cpp", "int g() { return ; }\n");
    completion.reset();
    on_progress = BREAKCOMPILE;
    COMPILEANDKIBITZ(18, 1, "t.cpp", "t.cpp");
    on_progress = nullptr;
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->kind, KibitzKind::user_break);
    EXPECT_EQ(completion_calls, 3);
}

TEST_F(Library, ACachedHeaderIsAsNewForEachCompile)
{
    write("h.h", "#define M 1\nstruct S; template <class T> struct B { T t; }; int f(int);\n");
    write("one.cpp",
          "#include \"h.h\"\n#undef M\nstruct S { int a; }; int mine; B<S> b; int f(int) { return sizeof b; }\n");
    write("two.cpp",
          "#include \"h.h\"\nstruct S { char a[M]; }; char mine[sizeof(B<S>) == 1]; int f(int) { return 2; }\n");
    ASSERT_EQ(COMPILEWITHOPTIONS("-P -H=p -Hc -Hs", "one.cpp"), 0);
    for (const char* source : {"two.cpp", "one.cpp", "two.cpp"})
        EXPECT_EQ(COMPILE(source), 0);
    EXPECT_EQ(COMPILEWITHOPTIONS("-P -H=p -Hc-", "one.cpp"), 0);
    EXPECT_THAT(messages, IsEmpty());
    const char* cached = "Loaded cached pre-compiled headers.\n";
    EXPECT_THAT(posted, ElementsAre(cached, cached, cached, "Loaded pre-compiled headers.\n"));
}

size_t resident_pages()
{
    std::string sizes = platform::read_text_file("/proc/self/statm").value();
    return std::stoul(sizes.substr(sizes.find(' ')));
}

TEST_F(Library, AThousandCompilesDoNotGrowTheProcess)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer keeps freed memory, and finds leaks by itself";
#endif
    write("good.cpp", "template <class T> struct B { virtual T f() { throw T(); } }; B<int> b;\n");
    write("bad.cpp", "namespace N { void f() { try { switch (1) { case 1:\n#error stop\n");
    auto compile = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            ASSERT_EQ(COMPILEWITHOPTIONS("-P -w- -Llib -DX", "good.cpp"), 0);
            ASSERT_EQ(COMPILE("bad.cpp"), 3);
            messages.clear();
            dependencies.clear();
        }
    };
    compile(20);
    size_t before = resident_pages();
    compile(500);
    EXPECT_LE(resident_pages(), before + 64);
}

} // namespace
} // namespace qz::test
