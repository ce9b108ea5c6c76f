// The process model: exceptions, threads, protections, and the events that its owner sees.
#include "support/win32/process.h"
#include "tests/support/guest.h"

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

} // namespace
} // namespace qz::test
