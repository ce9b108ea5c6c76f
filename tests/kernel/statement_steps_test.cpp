// Statement steps and the run to the first source line, through the kernel's interfaces, on a program compiled with
// line information: each step is deferred, completes through apiComplete with its deferred number and leaves the
// thread at the first address of a line.
#include "tests/kernel/source_lines.h"

#include <deque>

namespace qz::test {
namespace {

class BreakAt : public IDbkSrcBkPtClntOps {
public:
    BreakAt(std::string file, uint32_t line, size_t stops) : file_(std::move(file)), line_(line), stops_(stops) {}
    size_t hits = 0;

    HResult QueryInterface(const Guid&, void** out) override
    {
        *out = nullptr;
        return platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HResult whenOccurs(DbkTargetAddr, IDbkThread*, uint32_t* answer) override
    {
        *answer = hits++ < stops_ ? 1 : 0;
        return platform::S_OK;
    }
    HResult onVerified(uint32_t, uint32_t) override { return platform::S_OK; }
    HResult getFn(const char** name) override
    {
        *name = file_.c_str();
        return platform::S_OK;
    }
    HResult getLn(uint32_t* number) override
    {
        *number = line_;
        return platform::S_OK;
    }

private:
    std::string file_;
    uint32_t line_;
    size_t stops_;
};

class StatementSteps : public LinesSession {
protected:
    enum class Step { into, over };

    // Starts the program and stops it the first time it reaches the line that holds the text.
    void startAt(const std::string& text)
    {
        startStopped(compileWithLines("lines"));
        thread_ = client_.mainThread();
        stopAt(text, 1);
    }

    // Runs on to a line; the breakpoint stops `stops` times and then only counts.
    void stopAt(const std::string& text, size_t stops)
    {
        BreakAt& ops = breaks_.emplace_back("lines.c", lineOf("lines", text), stops);
        IDbkSrcBkPt* bkPt = nullptr;
        client_.proc()->newSrcBkPt(&ops, 0, &bkPt);
        ASSERT_NE(bkPt, nullptr);
        bkPts_.push_back(bkPt);
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
        ASSERT_TRUE(client_.waitForStop());
        ASSERT_EQ(line(), lineOf("lines", text));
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

    uint32_t esp()
    {
        IDbkTContext* context = nullptr;
        thread_->getContext(&context);
        const DbkRegisterBlock* block = nullptr;
        context->regs(&block);
        const uint32_t value = block->Esp;
        context->Release();
        return value;
    }

    IDbkThread* thread_ = nullptr;
    std::deque<BreakAt> breaks_;
    std::vector<IDbkSrcBkPt*> bkPts_;
};

TEST_F(StatementSteps, StepOverACallStaysInTheCallerAndStepIntoEntersTheCallee)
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

TEST_F(StatementSteps, StepOverARecursiveCallEndsInTheSameFrame)
{
    startAt("/* deeper */");
    const uint32_t stack = esp();
    const uint32_t next = step(Step::over);
    // The deeper calls pass the same return address first; the step ends only in the frame it began in.
    EXPECT_TRUE(between(next, "int depth(int n)", "int main(void)")) << next;
    EXPECT_NE(next, lineOf("lines", "/* deeper */"));
    EXPECT_GE(esp(), stack);
    EXPECT_LE(esp(), stack + 64);
    EXPECT_EQ(breaks_.front().hits, 3u) << "each level above the last passed the line once";
}

TEST_F(StatementSteps, StepIntoAFunctionWithoutLinesComesOutAtTheNextLine)
{
    startAt("/* library */");
    // sprintf has no line information: the step runs through it to the next line that has some.
    const uint32_t next = step(Step::into);
    EXPECT_EQ(next, lineOf("lines", "printf(\"%s\\n\", text);"));
    EXPECT_EQ(step(Step::over), lineOf("lines", "OutputDebugStringA(text);"));
    DbkRet_t ret;
    client_.proc()->run(&ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
}

TEST_F(StatementSteps, RunToFirstSourceStopsAtTheFirstLineOfMain)
{
    startStopped(compileWithLines("lines"));
    thread_ = client_.mainThread();
    EXPECT_EQ(line(), 0u) << "the entry point is the start-up code, without lines";
    DbkRet_t ret;
    client_.proc()->runToFirstSource(&ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    ASSERT_TRUE(client_.waitForStop());
    EXPECT_TRUE(between(line(), "int main(void)", "/* end */")) << line();
    EXPECT_EQ(lineStart(), client_.eip(thread_));
    // The program runs on to its own end and result, with no page of it left protected.
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    std::string result;
    for (;;) {
        DbkLogEvent event;
        uint32_t more = 0;
        client_.proc()->getNextEvent(&event, &more);
        if (!more)
            break;
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            result = reinterpret_cast<const char*>(event.body);
    }
    EXPECT_EQ(result, "total 8");
}

} // namespace
} // namespace qz::test
