// The start-up objects, libraries and headers under each kind of target, built with the compiler's own commands.
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

TEST(Targets, EachEntryFunctionGetsItsArguments)
{
    const std::pair<const char*, const char*> cases[] = {
        {"-tWM", "int main(int n, char **v) { return !printf(\"%s|%s\", v[1], v[2]) || n != 3; }"},
        {"-tWU", "int wmain(int n, wchar_t **v) { return !printf(\"%ls|%ls\", v[1], v[2]) || n != 3; }"},
        {"-tW", "int WINAPI WinMain(HINSTANCE self, HINSTANCE none, LPSTR text, int show)\n"
                "{ return !printf(\"%.1s|%.3s\", text, text + 3) || self != GetModuleHandleA(0) || none || !show; }"},
    };
    for (auto [options, entry] : cases) {
        Workspace workspace;
        workspace.write("t.c", std::string("#include <stddef.h>\n#include <stdio.h>\n#include <windows.h>\n") + entry);
        const Outcome outcome = workspace.run(std::string("qzc32 -q ") + options + " t.c && qzrun t.exe a 'b c'");
        EXPECT_EQ(outcome.output, "t.c:\na|b c") << options;
        EXPECT_EQ(outcome.status, 0) << options;
    }
}

TEST(Targets, HeadersCompileSilentlyInEveryMode)
{
    Workspace workspace;
    workspace.run("(cd " + built_file("include") +
                  " && find . -type f | sort | sed 's|^./|#include <|; s|$|>|') > all.cpp");
    workspace.run("grep '\\.h>' all.cpp > all.c");
    for (const char* arguments :
         {"all.c", "-A -w-8036 all.c", "-pr -K -Oi all.c", "all.cpp", "-A -w-8036 all.cpp", "-p -x- -RT- all.cpp"}) {
        const Outcome outcome = workspace.run(std::string("qzc32 -q -c -w ") + arguments);
        EXPECT_THAT(outcome.output, testing::MatchesRegex("all.c(pp)?:\n")) << arguments;
    }
}

// The DLL has its own copy of the run time and of every type descriptor.
TEST(Targets, ExceptionsAndTypesCrossIntoADll)
{
    Workspace workspace;
    workspace.write("shared.h", R"(
        #include <stdio.h>
        #include <typeinfo>
        struct Error : std::exception { int code; Error(int code) : code(code) {} };
        struct Noisy { const char *name; ~Noisy() { printf("~%s ", name); } };
    )");
    workspace.write("d.cpp", R"(
        #include "shared.h"
        static Noisy in_dll = {"dll"};
        static int __thread calls = 3;
        __declspec(dllexport) int last_code;
        __declspec(dllexport) void fail() { throw Error(last_code = ++calls); }
        __declspec(dllexport) void again() { Noisy local = {"local"}; throw; }
    )");
    workspace.write("t.cpp", R"(
        #include "shared.h"
        static Noisy in_program = {"program"};
        static int __thread own = 9;
        extern __declspec(dllimport) int last_code;
        __declspec(dllimport) void fail();
        void again();
        int main()
        {
            try {
                try { fail(); } catch (Error &) { again(); }
            } catch (std::exception &e) {
                printf("%d %d %d %d ", typeid(e) == typeid(Error), dynamic_cast<Error &>(e).code, last_code, own);
            }
        }
    )");
    const Outcome outcome = workspace.run("qzc32 -q -w- -tWD -lGi d.cpp && qzc32 -q -w- t.cpp d.lib && qzrun t.exe");
    EXPECT_EQ(outcome.output, "d.cpp:\nt.cpp:\n~local 1 4 4 9 ~program ~dll ");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(workspace.run("objdump -x t.exe").output, testing::HasSubstr("] __DebuggerHookData"));
}

TEST(Targets, ClassesOfADllCanBeDerivedFrom)
{
    Workspace workspace;
    workspace.write("shared.h", R"(
        struct API Shape { Shape(); virtual int sides(); static int count; };
        struct API __declspec(ostrelclass) TObject { __fastcall TObject(); virtual __fastcall ~TObject(); };
    )");
    workspace.write("d.cpp", R"(
        #include "shared.h"
        int Shape::count;
        Shape::Shape() { ++count; }
        int Shape::sides() { return 3; }
        __fastcall TObject::TObject() {}
        __fastcall TObject::~TObject() { Shape::count += 10; }
    )");
    workspace.write("t.cpp", R"(
        #include "shared.h"
        #include <stdio.h>
        struct Square : Shape { int sides() { return Shape::sides() + 1; } };
        struct TOwn : TObject { __fastcall TOwn() {} };
        int main()
        {
            Shape *shape = new Square;
            TObject *theirs = new TObject, *own = new TOwn;
            printf("%d %d %d ", shape->sides(), dynamic_cast<TOwn *>(theirs) != 0, dynamic_cast<TOwn *>(own) != 0);
            delete theirs;
            delete own;
            printf("%d", Shape::count);
        }
    )");
    workspace.run("qzc32 -DAPI=__export -tWD -lGi d.cpp && qzc32 -DAPI=__import t.cpp d.lib");
    EXPECT_EQ(workspace.run("qzrun t.exe").output, "4 0 1 21");
}

// Its objects, a local static among them, die when the library is unloaded, not when the program ends.
TEST(Targets, ADllsObjectsDieBeforeItIsUnloaded)
{
    Workspace workspace;
    workspace.write("d.cpp", R"(
        #include <stdio.h>
        struct Noisy {
            char name;
            Noisy(char name) : name(name) { printf("+%c", name); }
            ~Noisy() { printf("-%c", name); }
        };
        static Noisy global('g');
        extern "C" __declspec(dllexport) int use() { static Noisy local('l'); return 1; }
    )");
    workspace.write("t.c", R"(
        #include <stdio.h>
        #include <windows.h>
        int main(void)
        {
            HMODULE dll = LoadLibraryA("d");
            printf("%d", ((int (*)(void))GetProcAddress(dll, "_use"))());
            FreeLibrary(dll);
            printf(".");
            return 0;
        }
    )");
    workspace.run("qzc32 -tWD d.cpp; qzc32 t.c");
    const Outcome outcome = workspace.run("qzrun t.exe");
    EXPECT_EQ(outcome.output, "+g+l1-l-g.");
    EXPECT_EQ(outcome.status, 0);
}

TEST(Targets, DllsComeAndGoAtRunTime)
{
    Workspace workspace;
    workspace.write("d.c", R"(
        #include <stdio.h>
        #include <windows.h>
        static int uses;
        __declspec(dllexport) int use(void) { return ++uses; }
        BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID unused) { printf("[%lu]", reason); return ACCEPTS; }
    )");
    workspace.write("t.c", R"(
        #include <stdio.h>
        #include <windows.h>
        static DWORD WINAPI idle(LPVOID unused) { return 0; }
        int main(void)
        {
            int round;
            for (round = 0; round < 2; round++) {
                HMODULE dll = LoadLibraryA("good");
                printf("%d", ((int (*)(void))GetProcAddress(dll, "_use"))());
                WaitForSingleObject(CreateThread(0, 0, idle, 0, 0, 0), INFINITE);
                FreeLibrary(dll);
            }
            return LoadLibraryA("refusing") || GetModuleHandleA("refusing") || GetModuleHandleA("good");
        }
    )");
    workspace.run("qzc32 -tWD -DACCEPTS=1 -egood d.c; qzc32 -tWD -DACCEPTS=0 -erefusing d.c; qzc32 t.c");
    const Outcome outcome = workspace.run("qzrun t.exe");
    EXPECT_EQ(outcome.output, "[1]1[2][3][0][1]1[2][3][0][1][0]");
    EXPECT_EQ(outcome.status, 0);
}

// As an interpreter's loader of C modules does: the host's own path, cut at its last backslash, is the folder of its
// extensions, which it loads by their whole path and names the failure of in the system's words.
TEST(Targets, AHostLoadsExtensionsFromItsOwnFolder)
{
    Workspace workspace;
    workspace.write("ext.c", "__declspec(dllexport) int open_ext(int base) { return base + 41; }\n");
    workspace.write("host.c", R"(
        #include <stdio.h>
        #include <string.h>
        #include <windows.h>
        static void load(const char *folder, const char *name)
        {
            char path[MAX_PATH], message[256];
            HMODULE module;
            int (*open)(int);
            sprintf(path, "%s\\%s.dll", folder, name);
            module = LoadLibraryEx(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (!module) {
                FormatMessage(FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, NULL, GetLastError(), 0,
                              message, sizeof message, NULL);
                printf("%s: %s", name, message);
                return;
            }
            open = (int (*)(int))GetProcAddress(module, "_open_ext");
            printf("%s: %d\n", name, open ? open(1) : -1);
            FreeLibrary(module);
        }
        int main(void)
        {
            char folder[MAX_PATH], *last;
            DWORD length = GetModuleFileName(NULL, folder, sizeof folder);
            if (length == 0 || length == sizeof folder || !(last = strrchr(folder, '\\')))
                return 1;
            *last = 0;
            load(folder, "ext");
            load(folder, "absent");
            return 0;
        }
    )");
    ASSERT_EQ(workspace.run("mkdir bin elsewhere && qzc32 -q -tWD -nbin ext.c && qzc32 -q -nbin host.c").status, 0);
    const Outcome outcome = workspace.run("cd elsewhere && qzrun ../bin/host.exe");
    EXPECT_EQ(outcome.output, "ext: 42\nabsent: The specified module could not be found.\r\n");
    EXPECT_EQ(outcome.status, 0);
}

} // namespace
} // namespace qz::test
