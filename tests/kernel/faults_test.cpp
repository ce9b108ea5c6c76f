// A debuggee killed from outside, and a client that lets go of everything, at each stage of a statement step, of a
// call made by an evaluation and of an evaluation: nothing hangs, the kernel keeps no reference, and no operation that
// was still pending reports a success that did not happen. A program that steps to its own end is the same normal
// event for the kernel: none of these paths raises the kernel's assertion box.
#include "tests/kernel/source_lines.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <memory>
#include <thread>

namespace qz::test {
namespace {

using namespace std::chrono_literals;

// Where the session stands when the fault comes.
enum class Stage {
    stoppedAtALine,    // stopped at a line, nothing pending
    stepIssued,        // a statement step over a call, just issued
    stepInsideTheCall, // that step, while the thread runs in the function that it steps over
    stepDone,          // a step that has completed
    callIssued,        // an evaluation that calls a function, just issued
    callInside,        // that evaluation, while the function runs
    callDone,          // an evaluation whose call has returned
    evaluationDone,    // an evaluation without a call
};

// How the program goes: killed from outside, let go by a client that ends its session, or run by statement steps to
// its own end.
enum class Fault { killed, letGo, endsItself };

struct Case {
    Stage stage;
    Fault fault;
};

std::string case_name(const testing::TestParamInfo<Case>& info)
{
    static const char* const stages[] = {"StoppedAtALine", "StepIssued", "StepInsideTheCall", "StepDone",
                                         "CallIssued",     "CallInside", "CallDone",          "EvaluationDone"};
    static const char* const faults[] = {"Killed", "LetGo", "EndsItself"};
    return std::string(faults[static_cast<int>(info.param.fault)]) + stages[static_cast<int>(info.param.stage)];
}

// Whether a process of this machine has ended (gone, or only waiting to be reaped).
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    return !(stat >> id >> name >> state) || state == "Z" || state == "X";
}

class Faults : public KernelSession, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        // A program that dies under the debugger, or a client that lets go, is a normal event: the kernel answers the
        // operations with their errors and shows no assertion box, whose text would come on the error stream.
        testing::internal::CaptureStderr();
        capturing_ = true;
        KernelSession::SetUp();
        write("held.c", input_source("held"));
        const Outcome built = run("qzc32 -q -v held.c");
        ASSERT_EQ(built.status, 0) << built.output;
        client_ = std::make_unique<LinesClient>();
        // The client hands over the compiler library itself, whatever an earlier session read from the environment.
        client_->libraryToGive = dlopen(built_file("bin/libqzcomp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(client_->libraryToGive, nullptr) << dlerror();
        ASSERT_TRUE(client_->create(path("held.exe")).isOk());
        ASSERT_TRUE(client_->waitForStop());
        DbkRet_t ret;
        uint32_t handle = 0, base = 0;
        client_->proc()->procOsInfo(&handle, &osProcess_, &base, &ret);
        ASSERT_TRUE(ret.isOk());
        bkPt_ = std::make_unique<ScriptedBkPtClient>("held.c", lineOf("/* before */"));
        bkPt_->answers = {1};
        IDbkSrcBkPt* bkPt = nullptr;
        client_->proc()->newSrcBkPt(bkPt_.get(), 0, &bkPt);
        ASSERT_NE(bkPt, nullptr);
        bkPt->Release();
        client_->proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
        ASSERT_TRUE(client_->waitForStop());
        thread_ = client_->mainThread();
    }

    void TearDown() override
    {
        client_.reset();
        if (capturing_) {
            EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::Not(testing::HasSubstr("Assertion failure")));
        }
    }

    static uint32_t lineOf(const std::string& text) { return input_line_of("held", text); }

    uint32_t line()
    {
        uint32_t start = 0, size = 0;
        DbkCodePos position;
        client_->proc()->findSourceLine(client_->eip(thread_), &start, &size, &position);
        return position.line;
    }

    // Evaluates at the stop: the outcome, with the text when it came at once.
    DbkRet_t evaluate(const std::string& text, std::string* result = nullptr)
    {
        char buffer[256] = {};
        uint32_t editable = 0, location = 0, size = 0;
        int32_t status = 0;
        DbkRet_t ret;
        thread_->evaluate(text.c_str(), buffer, sizeof buffer, &editable, 1, 0, 0, 0, nullptr, &location, &size,
                          &status, &ret);
        if (result)
            *result = buffer;
        return ret;
    }

    DbkRet_t stepOver()
    {
        DbkRet_t ret;
        thread_->stmtStepOver(1, &ret);
        EXPECT_TRUE(ret.isDeferred()) << ret.word;
        return ret;
    }

    bool completed(const DbkRet_t& pending, DbkErrInfo* info = nullptr)
    {
        for (const DbkErrInfo& done : client_->completions)
            if (done.deferredNumber == pending.deferredNumber()) {
                if (info)
                    *info = done;
                return true;
            }
        return false;
    }

    // Until the program says that it is inside `hold`, which then never returns.
    void waitUntilInside()
    {
        bool inside = false;
        ASSERT_TRUE(client_->waitFor(
            [&] {
                for (;;) {
                    DbkLogEvent event;
                    uint32_t more = 0;
                    client_->proc()->getNextEvent(&event, &more);
                    if (!more)
                        return inside;
                    inside |= event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING &&
                              std::string(reinterpret_cast<const char*>(event.body)) == "inside";
                }
            },
            "the program's word from inside the held call"));
    }

    // Brings the session to the stage; the operation still pending then, if any.
    std::optional<DbkRet_t> reach(Stage stage)
    {
        switch (stage) {
        case Stage::stoppedAtALine: return std::nullopt;
        case Stage::stepIssued: stepToHeld(); return stepOver();
        case Stage::stepInsideTheCall: {
            stepToHeld();
            const DbkRet_t pending = stepOver();
            waitUntilInside();
            EXPECT_FALSE(completed(pending)) << "a step over a call that never returns has not ended";
            return pending;
        }
        case Stage::stepDone: stepToHeld(); return std::nullopt;
        case Stage::callIssued: return evaluate("hold(1)");
        case Stage::callInside: {
            const DbkRet_t pending = evaluate("hold(1)");
            EXPECT_TRUE(pending.isDeferred()) << pending.word;
            waitUntilInside();
            EXPECT_FALSE(completed(pending));
            return pending;
        }
        case Stage::callDone: {
            const DbkRet_t pending = evaluate("twice(4)");
            EXPECT_TRUE(pending.isDeferred()) << pending.word;
            EXPECT_TRUE(client_->waitForCompletion(pending.deferredNumber()));
            DbkErrInfo done;
            EXPECT_TRUE(completed(pending, &done));
            EXPECT_STREQ(done.payload.eval.resultText, "8");
            return std::nullopt;
        }
        case Stage::evaluationDone: {
            std::string result;
            // Not r: its register holds it only from the call of twice on, and before that it is optimized away.
            EXPECT_TRUE(evaluate("released + 1", &result).isOk());
            EXPECT_EQ(result, "1");
            return std::nullopt;
        }
        }
        return std::nullopt;
    }

    void stepToHeld()
    {
        const DbkRet_t pending = stepOver();
        ASSERT_TRUE(client_->waitForCompletion(pending.deferredNumber()));
        ASSERT_TRUE(client_->waitForStop());
        DbkErrInfo done;
        ASSERT_TRUE(completed(pending, &done));
        EXPECT_EQ(done.status, DbkStatus::OK);
        ASSERT_EQ(line(), lineOf("/* held */"));
    }

    // The breakpoint's call-back object outlives the session, which calls it as it goes.
    std::unique_ptr<ScriptedBkPtClient> bkPt_;
    std::unique_ptr<LinesClient> client_;
    IDbkThread* thread_ = nullptr;
    uint32_t osProcess_ = 0;
    bool capturing_ = false;
};

TEST_P(Faults, NothingHangsLeaksOrReportsASuccessThatDidNotHappen)
{
    const std::optional<DbkRet_t> pending = reach(GetParam().stage);
    ASSERT_FALSE(HasFatalFailure());
    const pid_t program = static_cast<pid_t>(osProcess_);

    if (GetParam().fault == Fault::killed) {
        ASSERT_EQ(kill(program, SIGKILL), 0);
        // A program that stands at a stop is seen to have gone when the debugger lets it go on, as on Windows.
        DbkRet_t ret;
        if (!pending || !pending->isDeferred())
            client_->proc()->run(&ret);
        ASSERT_TRUE(client_->waitForProcessEnd());
        EXPECT_TRUE(client_->has("ntfyProcGone"));
        // What was pending ends, and not as a success.
        if (pending && pending->isDeferred()) {
            ASSERT_TRUE(client_->waitForCompletion(pending->deferredNumber()));
            DbkErrInfo done;
            ASSERT_TRUE(completed(*pending, &done));
            EXPECT_EQ(done.status, DbkStatus::ERR);
        }
        // The thread's operations now say that it has gone.
        thread_->stmtStepOver(1, &ret);
        EXPECT_TRUE(ret.isErr()) << ret.word;
        EXPECT_FALSE(evaluate("r").isOk());
        uint8_t byte = 0;
        uint32_t read = 0;
        client_->proc()->getMem(0x401000, 1, &byte, &read, &ret);
        EXPECT_TRUE(ret.isErr() || read == 0) << ret.word;
    }

    // Out of main there is no more source: the last step runs with the program to its end, which completes it, and
    // the program takes its line breakpoints and kept pages with it.
    if (GetParam().fault == Fault::endsItself) {
        std::string result;
        ASSERT_TRUE(evaluate("released = 1", &result).isOk()) << result;
        for (int steps = 0; steps < 8 && !client_->has("ntfyProcGone"); ++steps) {
            const DbkRet_t step = stepOver();
            ASSERT_TRUE(client_->waitForCompletion(step.deferredNumber()));
        }
        ASSERT_TRUE(client_->waitForProcessEnd());
    }

    // The client gives up every reference and ends its session: nothing waits for the program, which ends with it,
    // and the kernel holds nothing more. Letting go is a normal path: no invariant of the kernel breaks on it, however
    // far the event thread has got with the continue of the last request.
    client_.reset();
    EXPECT_EQ(KernelLibrary::get().canUnloadNow(), platform::S_OK);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ended(program) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended(program)) << "the program outlived its session";
    if (!ended(program))
        kill(program, SIGKILL);
}

std::vector<Case> every_case()
{
    std::vector<Case> cases;
    for (const Fault fault : {Fault::killed, Fault::letGo})
        for (int stage = 0; stage <= static_cast<int>(Stage::evaluationDone); ++stage)
            cases.push_back({static_cast<Stage>(stage), fault});
    cases.push_back({Stage::stepDone, Fault::endsItself});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AtEachStage, Faults, testing::ValuesIn(every_case()), case_name);

} // namespace
} // namespace qz::test
