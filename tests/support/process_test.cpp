// The process model: exceptions, threads, protections, and the events that its owner sees.
#include "support/win32/process.h"
#include "tests/support/guest.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

namespace qz::test {
namespace {

using testing::HasSubstr;
using win32::EventKind;

class ProcessModel : public Guest {
protected:
    win32::ProcessOptions debugged() const
    {
        return {.arguments = {path("t.exe")}, .system_directory = built_file("system32"), .debugger_present = true};
    }
};

win32::Event next_event(win32::Process& process)
{
    win32::Event event;
    while ((event = process.run()).kind == EventKind::slice_ended) {
    }
    return event;
}

TEST_F(ProcessModel, FaultsArePreciseAndRestartable)
{
    const Outcome outcome = build_and_run(input_text("faults.asm"));
    EXPECT_EQ(outcome.output, "C0000005 0 0 10\nC0000005 0 1 20\n"
                              "C0000094 0 0 0\nC0000094 0 0 0\nC0000094 0 0 0\n"
                              "1234 0 8 0\n80000003 0 0 0\nC0000096 0 0 0\n80000004 0 0 0\n8 1\n");
    EXPECT_EQ(outcome.status, 0);
}

// qzrun looks at a file's headers before anything else and reads only what they declare: what is not a regular file
// is refused at once, and a program followed by gigabytes it never names runs in the memory of a small one.
TEST_F(ProcessModel, OnlyTheDeclaredPartsOfARegularFileAreRead)
{
    ASSERT_EQ(build_and_run(as_main("xor eax,eax\nret")).status, 0);
    Workspace::run("mkfifo pipe && mkdir folder && cp t.exe long.exe && truncate -s 3G long.exe");
    const std::pair<const char*, const char*> refused[] = {
        {"/dev/zero", "qzrun: /dev/zero: not a regular file\n"},
        {"pipe", "qzrun: pipe: not a regular file\n"},
        {"t.obj", "qzrun: t.obj: not a 32-bit Windows image\n"},
    };
    for (const auto& [file, message] : refused) {
        // A wait on the pipe would end only with the bound of this command, which then fails the test.
        const Outcome outcome = Workspace::run(std::string("timeout 60 qzrun ") + file);
        EXPECT_EQ(outcome.status, 126) << file;
        EXPECT_EQ(outcome.output, message);
    }
    EXPECT_EQ(Workspace::run("qzrun folder").status, 126);

    const std::string qzrun = built_file("bin/qzrun"), program = path("long.exe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(qzrun.c_str(), qzrun.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "kilobytes";
}

// The folder of the debugging ports lies in XDG_RUNTIME_DIR when it is set; a link planted in its place turns the
// port off, and qzrun says so while the program runs as ever.
TEST_F(ProcessModel, AnUntrustedFolderOfPortsIsNamedWithTheReason)
{
    ASSERT_EQ(build_and_run(as_main("xor eax,eax\nret")).status, 0);
    const std::string folder = "run/qzrun-" + std::to_string(::geteuid());
    Workspace::run("mkdir -m 700 run elsewhere");
    EXPECT_EQ(Workspace::run("XDG_RUNTIME_DIR=$PWD/run qzrun t.exe").output, "");
    struct stat status {};
    ASSERT_EQ(::lstat(path(folder).c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));

    Workspace::run("rmdir " + folder + " && ln -s ../elsewhere " + folder);
    const Outcome outcome = Workspace::run("XDG_RUNTIME_DIR=$PWD/run qzrun t.exe");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, path(folder) + ": not used for debugging ports, which are off: it is a symbolic link\n");
}

// The program reads platform * 1000 + major * 100 + minor from the version query, and 1 when it refuses a record
// that is too short.
TEST_F(ProcessModel, TheVersionQueryAnswersForTheHostThatTheSettingNames)
{
    assemble("t", "extrn GetVersionExA:near\n" +
                      as_main("sub esp,160\nmov dword ptr [esp],20\npush esp\ncall GetVersionExA\n"
                              "test eax,eax\nmov eax,1\njnz short over\nmov dword ptr [esp],148\npush esp\n"
                              "call GetVersionExA\nimul eax,[esp+16],1000\nimul ecx,[esp+4],100\nadd eax,ecx\n"
                              "add eax,[esp+8]\nover: add esp,160\nret"));
    ASSERT_EQ(link("t.obj", "t.exe").output, "");
    const struct {
        const char* setting;
        int answer;
    } cases[] = {{"", 2400}, {"QZRUN_HOST=NT ", 2400}, {"QZRUN_HOST=95 ", 1400}, {"QZRUN_HOST=98 ", 1410}};
    for (const auto& [setting, answer] : cases) {
        // The exit code keeps the low byte alone.
        const Outcome outcome = run(std::string("env -u QZRUN_HOST ") + setting + "qzrun t.exe");
        EXPECT_EQ(outcome.status, answer % 256) << setting << outcome.output;
    }
}

// The program finds KERNEL32 and tries to allocate in the old hosts' upper arena; it exits with the top five bits of
// KERNEL32's base, plus 1 when the allocation succeeded. Only the system DLLs are placed in the arena.
TEST_F(ProcessModel, TheOldHostsKeepTheSystemDllsInTheUpperArena)
{
    assemble("t", "extrn GetModuleHandleA:near\nextrn VirtualAlloc:near\n" +
                      as_main("push 0\npush 32334C45h\npush 4E52454Bh\npush esp\ncall GetModuleHandleA\n"
                              "add esp,12\nshr eax,27\npush eax\npush 4\npush 3000h\npush 10000h\n"
                              "push 0BF800000h\ncall VirtualAlloc\nneg eax\npop eax\nadc eax,0\nret"));
    ASSERT_EQ(link("t.obj", "t.exe").output, "");
    const struct {
        const char* setting;
        int answer;
    } cases[] = {{"", 0x77 >> 3}, {"QZRUN_HOST=95 ", 0xBF >> 3}, {"QZRUN_HOST=98 ", 0xBF >> 3}};
    for (const auto& [setting, answer] : cases) {
        const Outcome outcome = run(std::string("env -u QZRUN_HOST ") + setting + "qzrun t.exe");
        EXPECT_EQ(outcome.status, answer) << setting << outcome.output;
    }
}

TEST_F(ProcessModel, ThreadsHaveTheirOwnVariables)
{
    EXPECT_EQ(build_and_run(input_text("threads.asm")).output, "100 110 105");
}

TEST_F(ProcessModel, WhatNoHandlerTakesEndsTheProgram)
{
    const std::pair<const char*, const char*> cases[] = {
        {"mov byte ptr _main,0", "C0000005 at 00401044 (writing 00401044)"},
        {"mov eax,ds:[80000000h]", "(reading 80000000)"},
        {"xor eax,eax\njmp eax", "C0000005 at 00000000"},
        {"call _main", "C00000FD"},
        {"db 0Fh,0Bh", "C000001D"},
        {"mov eax,80000000h\ncdq\nmov ecx,-1\nidiv ecx", "C0000095"},
        {"xor edx,edx\npush edx\ndiv dword ptr [esp]", "C0000094"},
        {"push 27Bh\nfldcw [esp]\nfld1\nfldz\nfdivp st(1),st\nfwait", "C000008E"},
        {"db 0FFh,0D9h", "C000001D"},
        {"mov eax,-1\nint 2Eh", "C000001D"},
        {"mov dword ptr fs:[0],4\nxor esp,esp\npush eax", "C0000005"},
        {"extrn _strlen:near\npush 8\ncall _strlen", "(reading 00000008)"},
        {"extrn _memset:near\npush -1\npush 0\npush esp\ncall _memset", "(writing "},
        {"extrn _fclose:near\npush 77\ncall _fclose", "C0000005"},
        {"extrn _free:near\npush esp\ncall _free", "C0000374"},
        {"extrn Sleep:near\npush -1\ncall Sleep", "every thread is waiting for ever"},
        {"extrn _abort:near\ncall _abort", "Abnormal program termination"},
        {"mov eax,256\nret", ""},
    };
    for (auto [lines, message] : cases) {
        const Outcome outcome = build_and_run(as_main(lines));
        EXPECT_GT(outcome.status, 0) << lines;
        EXPECT_THAT(outcome.output, HasSubstr(message)) << lines;
    }
}

// The first overflow lifts the stack's guard page and a handler takes it; a second one finds no guard, and ends the
// program as an exception that no handler takes, although the same handler stands ready.
TEST_F(ProcessModel, ASecondStackOverflowEndsTheProgram)
{
    write("t.c", "#include <stdio.h>\n#include <windows.h>\n"
                 "static int recurse(int n)\n{\n    volatile char buffer[512];\n    buffer[0] = (char)n;\n"
                 "    return recurse(n + 1) + buffer[0];\n}\n"
                 "static void overflow(void)\n{\n    __try {\n        recurse(0);\n"
                 "    } __except (EXCEPTION_EXECUTE_HANDLER) {\n"
                 "        printf(\"caught %#lx\\n\", GetExceptionCode());\n        fflush(stdout);\n    }\n}\n"
                 "int main(void)\n{\n    overflow();\n    overflow();\n    puts(\"not reached\");\n"
                 "    return 0;\n}\n");
    const Outcome built = run("qzc32 -q t.c");
    ASSERT_EQ(built.status, 0) << built.output;
    const Outcome outcome = run("qzrun t.exe");
    EXPECT_EQ(outcome.status, 255) << outcome.output;
    EXPECT_THAT(outcome.output, testing::MatchesRegex("caught 0xc00000fd\n"
                                                      "qzrun: unhandled exception C00000FD at [0-9A-F]{8}\n"));
}

TEST_F(ProcessModel, WhatCannotBeRunIsSaidWithItsOwnExitCode)
{
    write("text.exe", "not an image\n");
    const struct {
        const char* command;
        const char* message;
        int status;
    } cases[] = {
        {"qzrun", "usage: qzrun program.exe [arguments]\n", 126},
        {"qzrun --help", "  126  the program cannot be run", 0},
        {"qzrun absent.exe", "qzrun: absent.exe: no such file\n", 126},
        {"qzrun text.exe", "qzrun: text.exe: not a 32-bit Windows image\n", 126},
    };
    for (const auto& each : cases) {
        const Outcome outcome = run(each.command);
        EXPECT_THAT(outcome.output, HasSubstr(each.message)) << each.command;
        EXPECT_EQ(outcome.status, each.status) << each.command;
    }
}

TEST_F(ProcessModel, CodeInDataCanBeChangedByGuestAndHost)
{
    const std::string data = "_DATA segment 'DATA'\ncode: mov eax,1\nret\n_DATA ends\n";
    EXPECT_EQ(build_and_run(data + as_main("extrn _memset:near\n"
                                           "mov byte ptr code+1,2\ncall code\nmov ebx,eax\n"
                                           "mov byte ptr code+1,20\ncall code\nadd ebx,eax\n"
                                           "push 1\npush 100\npush offset code+1\ncall _memset\nadd esp,12\n"
                                           "call code\nadd eax,ebx\nret"))
                  .status,
              122);
}

// The same for an instruction that straddles two pages of a heap block, changed by the host on the second: 1, then
// 10001h, whose high half is added.
TEST_F(ProcessModel, CodeAcrossTwoPagesIsTranslatedAnewWhenTheHostChangesTheSecond)
{
    EXPECT_EQ(build_and_run(as_main("extrn _malloc:near, _memset:near\n"
                                    "push ebx\npush esi\npush edi\n"
                                    "push 8192\ncall _malloc\nadd esp,4\n"
                                    "lea ebx,[eax+4099]\nand ebx,-4096\n" // a page boundary, 3 bytes into the block
                                    "mov byte ptr [ebx-3],0B8h\nmov dword ptr [ebx-2],1\nmov byte ptr [ebx+2],0C3h\n"
                                    "lea esi,[ebx-3]\ncall esi\nmov edi,eax\n"
                                    "push 1\npush 1\npush ebx\ncall _memset\nadd esp,12\n"
                                    "call esi\nshr eax,16\nadd eax,edi\n"
                                    "pop edi\npop esi\npop ebx\nret"))
                  .status,
              2);
}

TEST_F(ProcessModel, OwnerSeesBothChancesOfEachProcess)
{
    assemble("t", as_main("mov eax,5\nmov ecx,ds:[0]\nret"));
    ASSERT_EQ(link("t.obj", "t.exe").output, "");
    win32::Process mended(debugged()), left_alone(debugged());
    for (win32::Process* process : {&mended, &left_alone}) {
        const win32::Event breakpoint = next_event(*process);
        EXPECT_EQ(breakpoint.exception.code, win32::ExceptionCode::breakpoint);
        EXPECT_EQ(process->memory.region_of(breakpoint.exception.address)->start, process->loader.find("ntdll")->base);
        EXPECT_EQ(process->thread().registers.eip, breakpoint.exception.address + 1); // as Windows leaves it
        process->dismiss_exception();
        EXPECT_EQ(next_event(*process).kind, EventKind::first_chance);
    }
    mended.thread().registers.eip += 6;
    mended.dismiss_exception();

    EXPECT_EQ(next_event(left_alone).kind, EventKind::second_chance);
    EXPECT_EQ(next_event(mended).kind, EventKind::exited);
    EXPECT_EQ(next_event(left_alone).kind, EventKind::exited);
    EXPECT_EQ(mended.exit_code(), 5);
    EXPECT_EQ(left_alone.exit_code(), 0xC0000005);
}

// A debugger's stops come from another thread at any moment. Each lands between two instructions: the program, stopped
// and run on thousands of times, counts as it does alone.
TEST_F(ProcessModel, ADebuggedProcessStopsBetweenInstructions)
{
    assemble("t", input_text("counting.asm"));
    ASSERT_EQ(link("t.obj", "t.exe").output, "");
    ASSERT_EQ(Workspace::run("qzrun t.exe").status, 0);
    win32::Process process(debugged());
    std::atomic<bool> done = false;
    std::thread stopper([&] {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> pause(0, 200);
        while (!done) {
            usleep(pause(random));
            process.interrupt();
        }
    });
    int stops = 0;
    win32::Event event;
    while ((event = process.run()).kind != EventKind::exited) {
        stops += event.kind == EventKind::slice_ended;
        if (event.kind == EventKind::first_chance && event.exception.code == win32::ExceptionCode::breakpoint)
            process.dismiss_exception();
        else if (event.kind != EventKind::slice_ended)
            break;
    }
    done = true;
    stopper.join();
    ASSERT_EQ(event.kind, EventKind::exited);
    EXPECT_EQ(process.exit_code(), 0u) << "after " << stops << " stops";
    EXPECT_GT(stops, 0);
}
} // namespace
} // namespace qz::test
