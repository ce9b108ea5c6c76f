// Statement steps and the run to the first source line, through the kernel's interfaces, on a program compiled with
// line information: each step is deferred, completes through apiComplete with its deferred number and leaves the
// thread at the first address of a line.
#include "tests/kernel/host_family.h"
#include "tests/kernel/source_lines.h"

#include <deque>

namespace qz::test {
namespace {

// On both families: the old host's steps over the jumps of import thunks go their own way.
class StatementSteps : public HostFamily, public LinesSession {
protected:
    enum class Step { into, over };

    // Starts the program and stops it the first time it reaches the line that holds the text.
    void startAt(const std::string& text)
    {
        startStopped(compileWithLines("lines"));
        thread_ = client_.mainThread();
        stopAt(text, 1);
    }

    // Runs on to a line; the breakpoint stops `stops` times and then only counts its hits.
    void stopAt(const std::string& text, size_t stops) { stopAtLine("lines.c", lineOf("lines", text), stops); }

    void stopAtLine(const std::string& file, uint32_t number, size_t stops)
    {
        ScriptedBkPtClient& ops = breaks_.emplace_back(file, number);
        ops.answers.assign(stops, 1);
        IDbkSrcBkPt* bkPt = nullptr;
        client_.proc()->newSrcBkPt(&ops, 0, &bkPt);
        ASSERT_NE(bkPt, nullptr);
        bkPts_.push_back(bkPt);
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
        ASSERT_TRUE(client_.waitForStop());
        ASSERT_EQ(line(), number);
    }

    // Starts a program of the test's own and stops its main thread the first time it reaches file:number.
    void startAtLine(const std::string& exe, const std::string& file, uint32_t number)
    {
        startStopped(exe);
        thread_ = client_.mainThread();
        stopAtLine(file, number, 1);
    }

    void TearDown() override
    {
        for (IDbkSrcBkPt* bkPt : bkPts_)
            bkPt->Release();
        LinesSession::TearDown();
    }

    // One statement step, followed to its completion; the thread then stands at the start of a line.
    uint32_t step(Step kind, uint32_t runToFirstSource = 1)
    {
        DbkRet_t ret;
        if (kind == Step::into)
            thread_->stmtStep(runToFirstSource, &ret);
        else
            thread_->stmtStepOver(runToFirstSource, &ret);
        EXPECT_TRUE(ret.isDeferred()) << ret.word;
        EXPECT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
        EXPECT_TRUE(client_.waitForStop());
        EXPECT_EQ(client_.whyStopped(thread_), static_cast<uint32_t>(DbkTStop::STEP_DONE));
        EXPECT_EQ(lineStart(), client_.eip(thread_)) << "a step ends where a line begins";
        return line();
    }

    uint32_t line() { return lineAt(client_.eip(thread_)); }
    uint32_t lineStart()
    {
        uint32_t start = 0, size = 0;
        DbkCodePos position;
        client_.proc()->findSourceLine(client_.eip(thread_), &start, &size, &position);
        return start;
    }
    static bool between(uint32_t line, const std::string& first, const std::string& last)
    {
        return line >= lineOf("lines", first) && line <= lineOf("lines", last);
    }

    uint32_t esp() { return client_.esp(thread_); }

    IDbkThread* thread_ = nullptr;
    std::deque<ScriptedBkPtClient> breaks_;
    std::vector<IDbkSrcBkPt*> bkPts_;
};

TEST_P(StatementSteps, StepOverACallStaysInTheCallerAndStepIntoEntersTheCallee)
{
    startAt("/* loop body */");
    // Over the call of square: the loop's next line, in main, with the stack as it was.
    const uint32_t stack = esp();
    const uint32_t next = step(Step::over);
    EXPECT_NE(next, lineOf("lines", "/* loop body */"));
    EXPECT_TRUE(between(next, "int main(void)", "/* end */")) << next;
    EXPECT_EQ(esp(), stack);
    // Round on to the body again, then into square: its lines, one by one, and out at its end into main.
    while (line() != lineOf("lines", "/* loop body */"))
        step(Step::over);
    const uint32_t inside = step(Step::into);
    EXPECT_TRUE(between(inside, "int square(int x)", "return y;")) << inside;
    EXPECT_LT(esp(), stack);
    uint32_t at = inside;
    for (int steps = 0; steps < 6 && between(at, "int square(int x)", "int depth(int n)"); ++steps)
        at = step(Step::into);
    EXPECT_TRUE(between(at, "int main(void)", "/* end */")) << "out of square at its end: " << at;
    EXPECT_EQ(esp(), stack);
}

TEST_P(StatementSteps, StepOverARecursiveCallEndsInTheSameFrame)
{
    startAt("/* deeper */");
    const uint32_t stack = esp();
    const uint32_t next = step(Step::over);
    // The deeper calls pass the same return address first; the step ends only in the frame it began in.
    EXPECT_TRUE(between(next, "int depth(int n)", "int main(void)")) << next;
    EXPECT_NE(next, lineOf("lines", "/* deeper */"));
    EXPECT_GE(esp(), stack);
    EXPECT_LE(esp(), stack + 64);
    EXPECT_EQ(breaks_.front().hits.size(), 3u) << "each level above the last passed the line once";
}

// A single step of a call-like instruction that runs whole, as a loop that ends at once does, arrives at the
// instruction after it: the step goes on from there to the next line, whether it waits for source or not.
TEST_P(StatementSteps, AStepIntoPastALoopThatRunsWholeGoesOnToTheNextLine)
{
    write("loops.c", "int main(void)\n{\n    int n = 0;\n"
                     "    asm { mov ecx, 1; again: loop again; nop; nop; nop }\n    n = 5;\n    n++;\n"
                     "    return n == 6 ? 0 : 1;\n}\n");
    const Outcome built = run("qzc32 -q -v loops.c");
    ASSERT_EQ(built.status, 0) << built.output;
    startAtLine(path("loops.exe"), "loops.c", 4);
    EXPECT_EQ(step(Step::into, 0), 5u);
    EXPECT_EQ(step(Step::into, 1), 6u);
}

// The same loop with a call behind it: the step that arrives behind the loop is then waiting for that call's return,
// so without the wait for source the call runs whole and the step ends on the next line; with it the step stops in
// the callee.
TEST_P(StatementSteps, AStepIntoPastALoopThatRunsWholeWaitsForTheCallBehindIt)
{
    write("loopcall.c", "int hits;\nvoid helper(void)\n{\n    hits++;\n}\nint main(void)\n{\n    int n = 0;\n"
                        "    asm { mov ecx, 1; again: loop again; call helper }\n    n = hits;\n"
                        "    return n == 1 ? 0 : 1;\n}\n");
    const Outcome built = run("qzc32 -q -v loopcall.c");
    ASSERT_EQ(built.status, 0) << built.output;
    startAtLine(path("loopcall.exe"), "loopcall.c", 9);
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t stack = esp();
    EXPECT_EQ(step(Step::into, 0), 10u);
    EXPECT_EQ(esp(), stack);
}

TEST_P(StatementSteps, StepIntoAFunctionWithoutLinesComesOutAtTheNextLine)
{
    startAt("/* library */");
    // sprintf has no line information: the step runs through it to the next line that has some.
    const uint32_t next = step(Step::into);
    EXPECT_EQ(next, lineOf("lines", "printf(\"%s\\n\", text);"));
    EXPECT_EQ(step(Step::over), lineOf("lines", "OutputDebugStringA(text);"));
    EXPECT_EQ(step(Step::over), lineOf("lines", "/* end */"));
    EXPECT_EQ(step(Step::over), lineOf("lines", "/* end */") + 1) << "the closing brace of main";
    // Out of main there is no more source: the step runs with the program to its end, which ends the step too.
    DbkRet_t ret;
    thread_->stmtStepOver(1, &ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(lastDebugString(), "total 8");
}

TEST_P(StatementSteps, RunToFirstSourceStopsAtTheFirstLineOfMain)
{
    startStopped(compileWithLines("lines"));
    thread_ = client_.mainThread();
    EXPECT_EQ(line(), 0u) << "the entry point is the start-up code, without lines";
    DbkRet_t ret;
    client_.proc()->runToFirstSource(&ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    EXPECT_EQ(client_.completions.back().status, DbkStatus::OK);
    ASSERT_TRUE(client_.waitForStop());
    EXPECT_EQ(client_.whyStopped(thread_), static_cast<uint32_t>(DbkTStop::STEP_DONE));
    EXPECT_TRUE(between(line(), "int main(void)", "/* end */")) << line();
    EXPECT_EQ(lineStart(), client_.eip(thread_));
    // The program runs on to its own end and result, with no page of it left protected.
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(lastDebugString(), "total 8");
}

TEST_P(StatementSteps, CodeWithoutLinesReadsTheSourcePagesThatAStepKeepsFromRunning)
{
    // peek has no lines, lies pages away from main behind a long filler, and reads main's first bytes: while the
    // step waits for source, main's page is kept from being run, and the read must still see the program's bytes.
    std::string filler = "void filler(volatile int *a)\n{\n";
    for (int i = 0; i < 1200; ++i)
        filler += "    a[" + std::to_string(i % 7) + "] = " + std::to_string(i) + ";\n";
    write("peek.c", filler + "}\nint peek(const unsigned char *code)\n{\n    return code[0] + code[1];\n}\n");
    write("main.c", "int peek(const unsigned char *code);\nint main(void)\n{\n"
                    "    int sum = peek((const unsigned char *)main);\n    return sum == 0;\n}\n");
    ASSERT_EQ(run("qzc32 -q -c peek.c && qzc32 -q -v main.c peek.obj").status, 0);
    const Outcome undebugged = run("qzrun main.exe");
    startAtLine(path("main.exe"), "main.c", 4);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(step(Step::into), 5u) << "through peek to the next line of main";
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_FALSE(client_.has("ntfy1stChanceException")) << "the program never saw the kernel's protection";
    EXPECT_EQ(undebugged.status, 0);
}

TEST_P(StatementSteps, AStepWhoseThreadFaultsCompletesWithItsNumberAndThenStopsOnTheFault)
{
    write("poke.c", "int poke(volatile int *p)\n{\n    *p = 1;\n    return 0;\n}\n"
                    "int main(void)\n{\n    int k = poke(0);\n    return k;\n}\n");
    ASSERT_EQ(run("qzc32 -q -v poke.c").status, 0);
    startAtLine(path("poke.exe"), "poke.c", 8);
    ASSERT_FALSE(HasFatalFailure());
    // Over the call, whose store through null faults before the step can end: the fault's stop ends the step, which
    // completes with its own number and the error of a step cut short.
    const size_t before = client_.calls.size();
    DbkRet_t ret;
    thread_->stmtStepOver(1, &ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    ASSERT_TRUE(client_.waitForStop());
    const std::vector<std::string> calls(client_.calls.begin() + static_cast<std::ptrdiff_t>(before),
                                         client_.calls.end());
    EXPECT_EQ(std::ranges::count(calls, "apiComplete(" + std::to_string(ret.deferredNumber()) + ")"), 1);
    EXPECT_EQ(std::ranges::count(calls, "ntfyThread(2)"), 1);
    EXPECT_EQ(client_.completions.back().status, DbkStatus::ERR);
    EXPECT_EQ(client_.completions.back().errCode, DbkErr::threadGone);
    EXPECT_EQ(client_.whyStopped(thread_), static_cast<uint32_t>(DbkTStop::FAULT));
    EXPECT_EQ(line(), 3u) << "the thread stands on the faulting store";
    client_.proc()->terminate(0, &ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
}

// The comparator runs inside the C library's qsort, a system DLL, which the old hosts keep in their shared upper
// half, where they do not trace: a step there runs on until the thread comes back below it.
const char* const sorting_source = "#include <stdlib.h>\nint calls;\nint cmp(const void *a, const void *b)\n{\n"
                                   "    calls++;\n    return *(const int *)a - *(const int *)b;\n}\n"
                                   "int main(void)\n{\n    int v[4] = {3, 1, 2, 0};\n"
                                   "    qsort(v, 4, sizeof v[0], cmp);\n    calls += 100;\n"
                                   "    return v[0] == 0 && v[3] == 3 ? 0 : 1;\n}\n";

// Out of the comparator at its closing brace, without waiting for source: the step returns into qsort, where there is
// none, and lets the program run on to its end, the comparator's later calls included. On the old host the return
// into the upper half is never stepped; were it stepped, the step would come back at the comparator's next call.
TEST_P(StatementSteps, AStepOutOfACallbackIntoTheSystemsCodeLetsTheProgramRunOn)
{
    write("sorting.c", sorting_source);
    ASSERT_EQ(run("qzc32 -q -v sorting.c").status, 0);
    startAtLine(path("sorting.exe"), "sorting.c", 6);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(step(Step::over, 0), 7u);
    const size_t stops = client_.count("ntfyThread(2)");
    DbkRet_t ret;
    thread_->stmtStepOver(0, &ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(
        client_.waitFor([&] { return client_.has("ntfyProcObjectDeleted") || client_.count("ntfyThread(2)") > stops; },
                        "the end of the program, or a stop"));
    EXPECT_EQ(client_.count("ntfyThread(2)"), stops) << "stopped at line " << line();
    EXPECT_TRUE(client_.has("ntfyProcObjectDeleted"));
    EXPECT_GT(breaks_.front().hits.size(), 2u) << "the comparator ran on";
}

// Out of the comparator by run until return. On NT the return lands in qsort, the comparator's caller; on the old
// host an address in the shared upper half is never taken for a return address, so the thread comes back only where
// the program's own code runs again.
TEST_P(StatementSteps, ARunUntilReturnOutOfACallbackEndsWhereTheHostLetsItReturn)
{
    write("sorting.c", sorting_source);
    ASSERT_EQ(run("qzc32 -q -v sorting.c").status, 0);
    startAtLine(path("sorting.exe"), "sorting.c", 6);
    ASSERT_FALSE(HasFatalFailure());
    const size_t stops = client_.count("ntfyThread(2)");
    DbkRet_t ret;
    thread_->returnFromFunction(&ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(
        client_.waitFor([&] { return client_.has("ntfyProcObjectDeleted") || client_.count("ntfyThread(2)") > stops; },
                        "the end of the program, or a stop"));
    ASSERT_FALSE(client_.has("ntfyProcObjectDeleted"));
    const uint32_t at = client_.eip(thread_);
    EXPECT_LT(at, 0x80000000u);
    if (onNT())
        EXPECT_EQ(line(), 0u) << "in qsort, which has no source";
    else
        EXPECT_EQ(line(), 3u) << "at the comparator's next call";
}

// Into qsort's line without waiting for source: the call goes through the import thunk's jump into the system DLL,
// which runs whole, and the step ends on the next line of main. On the old host the thunk's target, read from its
// cell, lies in the upper half and is not stepped into; were it stepped, the step would stop in the comparator.
TEST_P(StatementSteps, AStepIntoACallOfTheSystemsCodeThroughItsThunkRunsTheCallWhole)
{
    write("sorting.c", sorting_source);
    ASSERT_EQ(run("qzc32 -q -v sorting.c").status, 0);
    startAtLine(path("sorting.exe"), "sorting.c", 11);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(step(Step::into, 0), 12u);
}

// A generated header's code has lines, yet a step takes it for code without them; from a header of another name the
// same function is stepped into. The header's lines lie below 20, main's call on line 4.
class GeneratedSteps : public StatementSteps {
protected:
    uint32_t stepIntoTallyFrom(const std::string& header)
    {
        std::string text(19, '\n');
        text += "int tally(int n)\n{\n    int sum = 0;\n    while (n > 0)\n        sum += n--;\n    return sum;\n}\n";
        write(header, text);
        write("main.c", "#include \"" + header +
                            "\"\nint main(void)\n{\n    int sum = tally(3);\n    return sum == 6 ? 0 : 1;\n}\n");
        const Outcome built = run("qzc32 -q -v main.c");
        EXPECT_EQ(built.status, 0) << built.output;
        startStopped(path("main.exe"));
        thread_ = client_.mainThread();
        ScriptedBkPtClient& call = breaks_.emplace_back("main.c", 4);
        call.answers = {1};
        IDbkSrcBkPt* bkPt = nullptr;
        client_.proc()->newSrcBkPt(&call, 0, &bkPt);
        EXPECT_NE(bkPt, nullptr);
        if (!bkPt)
            return 0;
        bkPts_.push_back(bkPt);
        DbkRet_t ret;
        client_.proc()->run(&ret);
        EXPECT_TRUE(client_.waitForStop());
        EXPECT_EQ(line(), 4u);
        return step(Step::into);
    }
};

TEST_P(GeneratedSteps, AStepIntoCodeOfAGeneratedHeaderComesOutAtTheNextLine)
{
    EXPECT_EQ(stepIntoTallyFrom("account_c.hh"), 5u);
}

TEST_P(GeneratedSteps, AStepIntoCodeOfAnOrdinaryHeaderStopsInIt)
{
    EXPECT_GE(stepIntoTallyFrom("account.h"), 20u);
}

INSTANTIATE_TEST_SUITE_P(OnEachFamily, StatementSteps, each_family(), family_name);
INSTANTIATE_TEST_SUITE_P(OnEachFamily, GeneratedSteps, each_family(), family_name);

} // namespace
} // namespace qz::test
