// Instruction steps, into and over, through the kernel's interfaces: each step is deferred, completes through
// apiComplete with its deferred number and leaves the thread stopped where the step ends.
#include "tests/kernel/remote_server.h"
#include "tests/kernel/source_lines.h"

namespace qz::test {
namespace {

class Stepping : public SessionOnEachHost {
protected:
    void SetUp() override
    {
        SessionOnEachHost::SetUp();
        place(client_);
    }

    enum class Step { into, over };

    // Starts the program and runs it to the int3 at the start of main.
    void start()
    {
        ASSERT_TRUE(client_.create(assemble("steps")).isOk());
        ASSERT_TRUE(client_.waitForStop());
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_TRUE(ret.isOk()) << ret.word;
        ASSERT_TRUE(client_.waitForStop());
        thread_ = client_.mainThread();
        EXPECT_EQ(client_.whyStopped(thread_), static_cast<uint32_t>(DbkTStop::AT_BP));
    }

    // The instruction at the thread's address: its text and length.
    std::pair<std::string, uint32_t> instruction()
    {
        char text[64] = {};
        uint32_t length = 0, flags = 0;
        DbkRet_t ret;
        client_.proc()->disasmAt(DbkAddr_t::flat(client_.eip(thread_)), text, sizeof text, &length, &flags, &ret);
        EXPECT_TRUE(ret.isOk());
        return {text, length};
    }

    // One step, followed to its completion; returns where the thread stopped.
    uint32_t step(Step kind)
    {
        DbkRet_t ret;
        if (kind == Step::into)
            thread_->instrStep(&ret);
        else
            thread_->instrStepOver(&ret);
        EXPECT_TRUE(ret.isDeferred()) << ret.word;
        // Its stop and its completion each end the client's wait: none waits out its slice.
        const size_t stops = client_.count("ntfyThread(2)");
        EXPECT_TRUE(client_.waitForCallBacksOnly(
            [&] {
                return client_.count("ntfyThread(2)") > stops &&
                       std::ranges::any_of(client_.completions, [&](const DbkErrInfo& info) {
                           return info.deferredNumber == ret.deferredNumber();
                       });
            },
            "a step's stop and completion"));
        EXPECT_TRUE(client_.waitForStop());
        EXPECT_EQ(client_.whyStopped(thread_), static_cast<uint32_t>(DbkTStop::STEP_DONE));
        return client_.eip(thread_);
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

    KernelClient client_;
    IDbkThread* thread_ = nullptr;
};

TEST_P(Stepping, IntoAndOverCallsStringMovesAndRecursion)
{
    start();
    struct Expected {
        const char* text;
        Step step;
        bool lands_behind; // else the step lands elsewhere and is checked below
    } const script[] = {
        {"push ebp", Step::into, true},
        {"mov ebp,esp", Step::into, true},
        {"call", Step::over, true},
        {"mov esi", Step::into, true},
        {"mov edi", Step::into, true},
        {"mov ecx,0x00000004", Step::into, true},
        {"rep movsb", Step::over, true},
        {"push 0x03", Step::into, true},
        {"call", Step::over, true},
        {"add esp,0x04", Step::into, true},
        // Into the recursion, and over its inner call: the deeper levels meet the return address first.
        {"push 0x03", Step::into, true},
        {"call", Step::into, false},
        {"mov eax,", Step::into, true},
        {"test eax,eax", Step::into, true},
        {"jz", Step::into, true},
        {"dec eax", Step::into, true},
        {"push eax", Step::into, true},
        {"call", Step::over, true},
        {"add esp,0x04", Step::into, true},
        {"ret", Step::into, false},
        {"add esp,0x04", Step::into, true},
    };
    for (const Expected& expected : script) {
        const auto [text, length] = instruction();
        EXPECT_THAT(text, testing::StartsWith(expected.text));
        const uint32_t from = client_.eip(thread_);
        const uint32_t before_esp = esp();
        const uint32_t to = step(expected.step);
        if (expected.lands_behind) {
            EXPECT_EQ(to, from + length) << text;
        }
        if (text.starts_with("call") && expected.step == Step::over) {
            EXPECT_EQ(esp(), before_esp) << "the call ran to its return: " << text;
        }
    }

    // The copy was done whole by one step over.
    const uint32_t source_at = [&] {
        IDbkTContext* context = nullptr;
        thread_->getContext(&context);
        const DbkRegisterBlock* block = nullptr;
        context->regs(&block);
        const uint32_t edi = block->Edi;
        context->Release();
        return edi;
    }();
    uint8_t copied[4] = {};
    uint32_t read = 0;
    DbkRet_t ret;
    client_.proc()->getMem(source_at - 4, 4, copied, &read, &ret);
    ASSERT_TRUE(ret.isOk());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copied), 4), "abcd");

    // A step into a call lands on the first instruction of the function.
    const auto [call, length] = instruction();
    ASSERT_THAT(call, testing::StartsWith("call"));
    const uint32_t at = client_.eip(thread_);
    const uint32_t into = step(Step::into);
    EXPECT_NE(into, at + length);
    EXPECT_EQ(instruction().first, "nop ");
}

// Without line information a statement step has no line to end at: it lets the program run, here to its end.
TEST_P(Stepping, AStatementStepWithoutLinesRunsOn)
{
    start();
    DbkRet_t ret;
    thread_->stmtStepOver(0, &ret);
    EXPECT_TRUE(ret.isDeferred()) << ret.word;
    EXPECT_TRUE(client_.waitForProcessEnd());
}

// A breakpoint that stops every thread that meets it, and remembers the last one.
class EveryThreadStops : public ScriptedBkPtClient {
public:
    using ScriptedBkPtClient::ScriptedBkPtClient;
    DbkThreadId_t lastThread = 0;

    HResult whenOccurs(DbkTargetAddr, IDbkThread* thread, uint32_t* answer) override
    {
        thread->dbkThreadId(&lastThread);
        *answer = 1;
        return 0;
    }
};

TEST_P(Stepping, AStatementStepOverALineThatOtherThreadsMeetEnds)
{
    // Eight threads run through the loop's line, where each of them stops; one of them steps over it meanwhile.
    write("crowd.c", input_source("crowd"));
    ASSERT_EQ(run("qzc32 -q -v crowd.c").status, 0);
    ASSERT_TRUE(client_.create(path("crowd.exe")).isOk());
    ASSERT_TRUE(client_.waitForStop());
    EveryThreadStops line("crowd.c", input_line_of("crowd", "for (i = 0; i < (int)count; ++i) {"));
    IDbkSrcBkPt* bkPt = nullptr;
    client_.proc()->newSrcBkPt(&line, 0, &bkPt);
    ASSERT_NE(bkPt, nullptr);
    DbkRet_t ret;
    while (line.lastThread == 0) {
        client_.proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
        ASSERT_TRUE(client_.waitForStop());
    }
    IDbkThread* stepping = client_.thread(line.lastThread);
    ASSERT_NE(stepping, nullptr);
    // The step ends, with its own number: at a line of its thread, or cut short when the thread meets the
    // breakpoint again on its way round the loop, which stops it there.
    stepping->stmtStepOver(1, &ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    ASSERT_TRUE(client_.waitForStop());
    const DbkErrInfo done = client_.completions.back();
    if (done.status == DbkStatus::OK) {
        EXPECT_EQ(client_.whyStopped(stepping), static_cast<uint32_t>(DbkTStop::STEP_DONE));
    } else {
        EXPECT_EQ(done.errCode, DbkErr::threadGone) << "a step cut short says so";
    }
    // Without the breakpoint the program runs to its own end.
    client_.proc()->delBkPt(bkPt);
    bkPt->Release();
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, Stepping, each_host(), host_name);

} // namespace
} // namespace qz::test
