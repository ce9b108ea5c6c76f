// Symbol resolution, the tables of an image, and failures. What was linked is judged by running it.
#include "tests/support/guest.h"

namespace qz::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using Linker = Guest;

std::string virtual_function(const std::string& name, const std::string& lines)
{
    return name + " segment virtual\n" + lines + "\nret\n" + name + " ends\n";
}

TEST_F(Linker, ProgramImportsFromARelocatedDll)
{
    assemble("counter", input_text("counter_dll.asm"));
    ASSERT_EQ(link("counter.obj", "counter.dll", "/Gi/B:0x400000").output, ""); // the program's place
    const Outcome outcome = build_and_run(input_text("counter_user.asm"), "counter.lib");
    EXPECT_EQ(outcome.output, "dll 1\nmain\ndll 0\n");
    EXPECT_EQ(outcome.status, 43);

    EXPECT_THAT(run("objdump -x counter.dll").output,
                AllOf(HasSubstr("pei-i386"), HasSubstr("] _count"), HasSubstr("HIGHLOW"), HasSubstr("DLL\n")));
    EXPECT_THAT(run("objdump -x t.exe").output, AllOf(HasSubstr("DLL Name: counter.dll"), HasSubstr("Windows CUI"),
                                                      testing::ContainsRegex("0 .text.*1 .data.*2 .tls")));

    EXPECT_THAT(run("rm counter.dll; qzrun t.exe").output, HasSubstr("counter.dll: the DLL was not found"));
}

TEST_F(Linker, DefinitionFileExportsAndImports)
{
    assemble("d", in_code_segment("public _inner\n_inner: mov eax,9\nret"));
    write("d.def", "LIBRARY d\r\nEXPORTS\r\n  outer = _inner ; renamed\r\n");
    ASSERT_EQ(link("d.obj", "d.dll", "", "", "d.def").output, "");
    assemble("t", as_main("extrn _nine:near\njmp _nine"));
    write("t.def", "IMPORTS _nine=d.outer\n");
    ASSERT_EQ(link("t.obj", "t.exe", "/m", "", "t.def").output, "");
    EXPECT_EQ(run("qzrun t.exe").status, 9);
    EXPECT_THAT(read("t.map"), AllOf(HasSubstr("  _main\n"), HasSubstr("_nine (imported from d.DLL)")));
}

// f.dll has one export of its own and two that are d.dll's, by name and by ordinal. The loader follows them at load
// time and through GetProcAddress; the program imports nothing from d.dll itself.
TEST_F(Linker, ForwardedExportsReachTheDllTheyName)
{
    assemble("d", in_code_segment("public _inner, _other\n_inner: mov eax,9\nret\n_other: mov eax,30\nret"));
    write("d.def", "LIBRARY d\nEXPORTS\n  outer = _inner\n  second = _other\n");
    ASSERT_EQ(link("d.obj", "d.dll", "", "", "d.def").output, "");
    assemble("f", in_code_segment("public _own\n_own: mov eax,100\nret"));
    write("f.def", "LIBRARY f\nEXPORTS\n  own = _own\n  relay = d.outer\n  byordinal = D.#2\n");
    ASSERT_EQ(link("f.obj", "f.dll", "", "", "f.def").output, "");
    EXPECT_THAT(run("objdump -x f.dll").output, AllOf(HasSubstr("d.outer"), HasSubstr("D.#2")));

    assemble("t",
             "extrn _relay:near, _byordinal:near, _own:near, LoadLibraryA:near, GetProcAddress:near\n"
             "_DATA segment dword public use32 'DATA'\nf db 'f',0\nrelay db 'relay',0\n_DATA ends\n" +
                 as_main("push ebx\ncall _relay\nmov ebx,eax\ncall _byordinal\nadd ebx,eax\ncall _own\nadd ebx,eax\n"
                         "push offset f\ncall LoadLibraryA\npush offset relay\npush eax\ncall GetProcAddress\n"
                         "call eax\nadd eax,ebx\npop ebx\nret"));
    write("t.def", "IMPORTS\n  _relay=f.relay\n  _byordinal=f.byordinal\n  _own=f.own\n");
    ASSERT_EQ(link("t.obj", "t.exe", "", "", "t.def").output, "");
    const Outcome outcome = run("qzrun t.exe");
    EXPECT_EQ(outcome.status, 9 + 30 + 100 + 9) << outcome.output;

    write("f.def", "LIBRARY f\nEXPORTS\n  own = _own\n  relay = d.missing\n  byordinal = D.#2\n");
    ASSERT_EQ(link("f.obj", "f.dll", "", "", "f.def").output, "");
    EXPECT_THAT(run("qzrun t.exe").output, HasSubstr("does not export 'relay'"));
    write("f.def", "LIBRARY f\nEXPORTS\n  own = _own\n  relay = gone.outer\n  byordinal = D.#2\n");
    ASSERT_EQ(link("f.obj", "f.dll", "", "", "f.def").output, "");
    EXPECT_THAT(run("qzrun t.exe").output, HasSubstr("gone.DLL: the DLL was not found"));
}

TEST_F(Linker, KeepsOneCopyOfAVirtualSegment)
{
    // The second copy goes with its reference to a name that nobody defines. An ordinary definition beats both copies.
    assemble("a", as_main("extrn _other:near\ncall _other\npush eax\ncall @f\npop edx\nadd eax,edx\nret\n" +
                          virtual_function("@f", "mov eax,1")));
    assemble("b", in_code_segment("extrn _nowhere:near\npublic _other\n_other: jmp @f\n" +
                                  virtual_function("@f", "call _nowhere")));
    assemble("c", in_code_segment("public @f\n@f: mov eax,20\nret"));
    EXPECT_EQ(link_and_run("a.obj b.obj").status, 2);
    EXPECT_EQ(link_and_run("b.obj a.obj c.obj").status, 40);
}

TEST_F(Linker, CommunalsTakeTheLargestSize)
{
    using namespace std::string_literals;
    const auto with_communals = [](const std::string& entries) {
        return "\x80\2\0\0\0\xB0"s + static_cast<char>(entries.size() + 1) + '\0' + entries + "\0\x8B\2\0\0\0"s;
    };
    write("small.obj", with_communals("\1c\0\x62\4\1d\0\x62\4"s));
    write("large.obj", with_communals("\1c\0\x61\x0A\x08"s));
    assemble("t", as_main("extrn c:byte, d:byte\nmov eax,offset d\nsub eax,offset c\nret"));
    EXPECT_EQ(link_and_run("t.obj small.obj large.obj").status, 80);
}

TEST_F(Linker, TakesFromLibrariesOnlyWhatIsMissing)
{
    assemble("first", in_code_segment("extrn _second:near\npublic _first\n_first: jmp _second"));
    assemble("second", in_code_segment("extrn _abs:near\npublic _second\n_second: jmp _abs"));
    assemble("unused", in_code_segment("extrn _nowhere:near\npublic _unused\n_unused: jmp _nowhere"));
    assemble("own", in_code_segment("public _abs\n_abs: mov eax,7\nret"));
    ASSERT_EQ(run("vlink32 --library m.lib second.obj unused.obj first.obj").status, 0);
    // Comments ask for library "m" and object "own".
    EXPECT_EQ(build_and_run(as_main("extrn _first:near\njmp _first\n?debug C 9F6D\n?debug C FB086F776E00")).status, 7);
}

TEST_F(Linker, StartupAndExitFunctionsRunByPriority)
{
    const auto module_with = [](std::initializer_list<std::pair<int, char>> entries) {
        std::string code = "extrn _putchar:near\n", table;
        for (auto [priority, letter] : entries) {
            code += std::string{letter} + ": push '" + letter + "'\ncall _putchar\npop ecx\nret\n";
            table += "db 0," + std::to_string(priority) + "\ndd " + letter + "\n";
        }
        return "_INIT_ segment word public use32 'INITDATA'\n" + table + "_INIT_ ends\n" +
               "_EXIT_ segment word public use32 'EXITDATA'\n" + table + "_EXIT_ ends\n" + in_code_segment(code);
    };
    assemble("a", module_with({{100, 'c'}, {255, 'e'}, {31, 'b'}}));
    assemble("b", module_with({{100, 'd'}, {0, 'a'}}));
    assemble("t", as_main("extrn _exit:near\npush 5\ncall _exit"));
    const Outcome outcome = link_and_run("a.obj t.obj b.obj");
    EXPECT_EQ(outcome.output, "abcdeedcba");
    EXPECT_EQ(outcome.status, 5);
}

// Such a DLL links and loads, but a program that links with it would fail on unresolved externals. Exports of library
// modules, like those of the run time for its debugger, are none of its own.
TEST_F(Linker, ADllThatExportsNothingOfItsOwnIsSaidSo)
{
    assemble("plain", in_code_segment("public _twice\n_twice: mov eax,2\nret"));
    assemble("exporting", in_code_segment("publicdll _twice\n_twice: mov eax,2\nret"));
    assemble("using", in_code_segment("extrn _hook:near\npublic _twice\n_twice: jmp _hook"));
    assemble("member", in_code_segment("publicdll _hook\n_hook: ret"));
    ASSERT_EQ(run("vlink32 --library hooks.lib member.obj").status, 0);
    write("d.def", "EXPORTS\r\n  _twice\r\n");
    const std::string warning = "Warning: 'd.dll' exports nothing of its own: mark its functions "
                                "__declspec(dllexport), or list them under EXPORTS in a module-definition file\n";
    const struct {
        const char *objects, *libraries, *definitions;
        bool warns;
    } cases[] = {
        {"plain.obj", "", "", true},
        {"using.obj", "hooks.lib", "", true},
        {"exporting.obj", "", "", false},
        {"plain.obj", "", "d.def", false},
    };
    for (const auto& each : cases) {
        run("rm -f d.dll");
        const Outcome outcome = link(each.objects, "d.dll", "", each.libraries, each.definitions);
        EXPECT_EQ(outcome.output, each.warns ? warning : "") << each.objects << ' ' << each.definitions;
        EXPECT_EQ(outcome.status, 0) << each.objects;
        EXPECT_TRUE(has("d.dll")) << each.objects;
    }
}

TEST_F(Linker, FailuresNameTheirCauseAndLeaveNoImage)
{
    assemble("t", as_main("ret"));
    assemble("twin", as_main("ret"));
    assemble("needy", in_code_segment("extrn _a:near, _b:near\ncall _a\ncall _b"));
    write("junk.obj", "junk");
    const std::pair<const char*, const char*> cases[] = {
        {"t.obj twin.obj", "Error: Public symbol '_main' is defined in both t.obj and twin.obj\n"},
        {"t.obj needy.obj", "Error: Unresolved external '_a' referenced from needy.obj\n"
                            "Error: Unresolved external '_b' referenced from needy.obj\n"},
        {"t.obj junk.obj", "Error: junk.obj: not an object module\n"},
        {"absent", "Error: Unable to open file 'absent.obj'\n"},
    };
    for (auto [objects, message] : cases) {
        write("t.exe", "older");
        const Outcome outcome = link(objects, "t.exe");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.output, message);
        EXPECT_FALSE(has("t.exe"));
    }
    EXPECT_EQ(link("t.obj", "no\\dir.exe").output, "Error: Unable to write file 'no\\dir.exe'\n");
}

} // namespace
} // namespace qz::test
