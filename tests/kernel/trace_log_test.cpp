// The trace log of a session: with "log.dbk" beside the program that loads the kernel, the log file holds the lines
// of the operations and of the categories that the settings enable, and none of the others.
#include "tests/kernel/client.h"

#include "platform/files.h"

#include <dirent.h>
#include <filesystem>

namespace qz::test {
namespace {

using testing::HasSubstr;
using testing::Not;

class SessionTraceLog : public KernelSession {
protected:
    // Runs a copy of the measuring driver from a directory of its own, where the settings lie, and returns the log
    // file's text, or nothing when there is none.
    std::string sessionLog(const std::string& settings)
    {
        std::filesystem::remove_all(path("run"));
        std::filesystem::create_directories(path("run/tests"));
        std::filesystem::create_directory_symlink(built_file("bin"), path("run/bin"));
        std::filesystem::copy_file(built_file("tests/kernel_bench"), path("run/tests/kernel_bench"));
        write("run/tests/log.dbk", settings);
        const Outcome outcome = run("run/tests/kernel_bench run 2 " + program_);
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        for (const auto& entry : std::filesystem::directory_iterator(path("run/tests")))
            if (entry.path().filename().string().starts_with("dbk_"))
                return platform::read_text_file(entry.path().string()).value_or("");
        return {}; // no log file
    }

    void SetUp() override
    {
        KernelSession::SetUp();
        write("loop.c", "void start(void)\n{\n    asm int 3;\n}\nint main(void)\n{\n    start();\n    return 5;\n}\n");
        const Outcome outcome = run("qzc32 -q -eloop.exe loop.c");
        ASSERT_EQ(outcome.status, 0) << outcome.output;
        program_ = path("loop.exe");
    }

    std::string program_;
};

TEST_F(SessionTraceLog, HoldsTheOperationsAndTheCategoriesThatAreOn)
{
    const std::string all = sessionLog("[options]\r\nEnabled=1\r\n");
    // Each pattern is a regular expression that some line of the log must hold.
    const char* const lines[] = {
        "\\[API-> IDbk::createProcess",
        "<-API\\] W32Thread::instrStep",
        "ComImpl::Unknown::AddRef",
        "ComImpl::Unknown::QueryInterface: 761a7586-4dca-11d2-8800-00c04fb17199 \\[IID_IDbkSession\\]: 0x",
        "CreateProcess\\(",
        "W32Proc::applyContinue -> DBG_CONTINUE",
        "exit code 5", // the program ran to its end
        // Each event under its number, the exception with its kind and address, and what it did to the threads.
        "EV num [0-9]+ CREATE_PROCESS_DEBUG_EVENT\\(3\\) pId 0x",
        "EV num [0-9]+ EXCEPTION_DEBUG_EVENT\\(1\\) pId 0x",
        "BREAKPOINT exception at 0x",
        "lastExAddr isSet 1 addr 0x",
        "uniRC [0-9]+ strCount [1-9][0-9]* imageName",
        "W32Proc::peFileMap\\(0x[0-9a-f]+\\)-> loop.exe",
        "IThread::markSuspended osId 0x",
        "threadOsId 0x[0-9a-f]+ -> EVENT_REPORTED",
        "IProc::resumeFromEvent CONTINUE\\(0x0\\) suspThreadId 0x",
        "resumeFromEvent osThreadId 0x",
        "EvHndlrs::addHndlr ",
        // While the client thread waits in a handler for the next event, the event thread hands it over directly.
        "OK wasBlocked 1",
        "ApiThreadBlocked::block\\(\\)->[1-9]",
        // The breakpoint at the entry point: found on its page, its callback called, the event reduced to a handler.
        "IDbk::findAddrBreakHndlr addr 0x",
        "AddrBreakPgSummary::find\\(0x",
        "callback 0x",
        "REDUCE old 0x",
        // Moving the thread back over the int3 changes its registers, and the change is traced as it is written back.
        "getting fs0 0x",
        "Eip 0x[0-9a-f]+ orig 0x[0-9a-f]+",
    };
    for (const char* line : lines)
        EXPECT_THAT(all, testing::ContainsRegex(line));

    const std::string without_counts = sessionLog("[options]\r\nEnabled=1\r\n[categories]\r\nCOM=0\r\n");
    EXPECT_THAT(without_counts, HasSubstr("[API-> W32Thread::instrStep"));
    EXPECT_THAT(without_counts, Not(HasSubstr("ComImpl::Unknown::AddRef")));

    EXPECT_EQ(sessionLog("[options]\r\nEnabled=0\r\n"), "");
}

} // namespace
} // namespace qz::test
