// Stopping, ending and restarting programs that run, and the stops that faults make.
#include "tests/kernel/remote_server.h"

#include <memory>
#include <optional>

namespace qz::test {
namespace {

using testing::Contains;

class Control : public SessionOnEachHost {
protected:
    void SetUp() override
    {
        SessionOnEachHost::SetUp();
        place(client_);
    }

    // Starts the program and lets it run from its entry point.
    void startRunning(const std::string& program, const std::string& args = "")
    {
        ASSERT_TRUE(client_.create(program, args).isOk());
        ASSERT_TRUE(client_.waitForStop());
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_TRUE(ret.isOk()) << ret.word;
    }

    KernelClient client_;
};

TEST_P(Control, StopASpinningProgramOfTwoThreads)
{
    startRunning(compile("spin"));
    ASSERT_TRUE(client_.waitFor([&] { return client_.count("ntfyThread(0)") == 2; }, "the second thread"));

    // A second stop finds the first one waiting and is refused, unless a debug server has finished the first before
    // the second arrives: then the program already stands still, and a stop of it is done at once. So is a stop made
    // inside the first's completion.
    DbkRet_t first, second;
    auto inside = std::make_shared<std::optional<DbkRet_t>>();
    client_.onCompletion = [this, inside](const DbkErrInfo&) {
        if (!inside->has_value())
            client_.proc()->stop(&inside->emplace());
    };
    client_.proc()->stop(&first);
    client_.proc()->stop(&second);
    ASSERT_TRUE(first.isDeferred()) << first.word;
    if (!remote() || !second.isOk()) {
        EXPECT_EQ(second.errCode(), DbkErr::busy) << second.word;
    }
    ASSERT_TRUE(client_.waitForCompletion(first.deferredNumber()));
    ASSERT_TRUE(client_.waitForStop());
    client_.onCompletion = nullptr;
    ASSERT_TRUE(inside->has_value());
    EXPECT_TRUE((*inside)->isOk()) << (*inside)->word;

    // Stopped, the program's memory stays as it is.
    uint32_t kind = 0, state = 0;
    client_.proc()->procState(&state);
    EXPECT_EQ(state, 1u);
    (void)kind;

    // Run on and stop again: the same command works as often as it is given.
    DbkRet_t ret;
    client_.proc()->run(&ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;
    client_.proc()->stop(&ret);
    ASSERT_TRUE(ret.isDeferred());
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));

    // Terminate while stopped: the process ends and its object goes.
    client_.proc()->terminate(0, &ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_THAT(client_.calls, Contains("ntfyProcGone"));
}

TEST_P(Control, AStopBeforeTheFirstRunIsDoneAtOnceAndTheProgramRunsOn)
{
    ASSERT_TRUE(client_.create(compile("spin")).isOk());
    ASSERT_TRUE(client_.waitForStop());
    DbkRet_t ret;
    client_.proc()->stop(&ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;
    // Nothing of the stop is left behind to catch the program when it runs.
    client_.proc()->run(&ret);
    ASSERT_TRUE(ret.isOk()) << ret.word;
    ASSERT_TRUE(client_.waitFor([&] { return client_.count("ntfyThread(0)") == 2; }, "the second thread"));
    client_.proc()->stop(&ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    client_.proc()->terminate(0, &ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
}

TEST_P(Control, TerminateWhileRunningAndBeforeRunning)
{
    startRunning(compile("spin"));
    DbkRet_t ret;
    client_.proc()->terminate(0, &ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    DbkRet_t again;
    client_.proc()->terminate(0, &again);
    // A local session stands still until its client waits for a call-back. A debug server's session runs on by
    // itself, so it may have seen the program end between the two calls; then the thread's end was announced first.
    if (remote() && again.errCode() == DbkErr::wrongState)
        EXPECT_TRUE(client_.has("ntfyThreadGone(" + std::to_string(client_.firstThreadId) + ")"))
            << "the process was not running, and nobody said so";
    else
        EXPECT_EQ(again.errCode(), DbkErr::busy);
    ASSERT_TRUE(client_.waitForProcessEnd());
    uint32_t state = 1;
    client_.proc()->procState(&state);
    EXPECT_EQ(state, 0u);
    client_.proc()->terminate(0, &again);
    EXPECT_EQ(again.errCode(), DbkErr::wrongState);
}

TEST_P(Control, RestartWhileRunning)
{
    startRunning(compile("spin"));
    DbkRet_t ret;
    client_.proc()->reStart(nullptr, &ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    // The program ends and starts again under the same process object, which stops at its entry point again.
    ASSERT_TRUE(client_.waitFor([&] { return client_.count("stopOnFirstAddr") == 2; }, "the second start"));
    EXPECT_TRUE(client_.has("ntfyProcGone"));
    EXPECT_FALSE(client_.has("ntfyProcObjectDeleted"));
    uint32_t state = 0;
    client_.proc()->procState(&state);
    EXPECT_EQ(state, 1u);
    client_.proc()->terminate(0, &ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
}

TEST_P(Control, AStoreThroughNullStopsTheThread)
{
    startRunning(compile("faults"), "unhandled");
    ASSERT_TRUE(client_.waitForStop());
    IDbkThread* thread = client_.mainThread();
    EXPECT_EQ(client_.whyStopped(thread), static_cast<uint32_t>(DbkTStop::FAULT));
    const std::string text = client_.faultText(thread);
    EXPECT_THAT(text, testing::MatchesRegex("access violation at 0x[0-9a-f]{8}: write of address 0x00000000"));
    DbkRet_t ret;
    client_.proc()->terminate(0, &ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
}

TEST_P(Control, AFirstChanceExceptionInARangeStopsAndTheHandlerRunsOnResume)
{
    ASSERT_TRUE(client_.create(compile("faults")).isOk());
    ASSERT_TRUE(client_.waitForStop());
    ASSERT_TRUE(client_.interceptFirstChance(0xC0000005, 0xC0000005).isOk());
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop());
    EXPECT_TRUE(client_.has("ntfy1stChanceException"));
    EXPECT_EQ(client_.whyStopped(client_.mainThread()), static_cast<uint32_t>(DbkTStop::FIRST_CHANCE));
    // Continued, the program's own handler takes the exception and the program ends normally.
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(client_.count("ntfy1stChanceException"), 1u);
}

// A stack overflow is an exception like any other for the debugger: its first chance stops the thread before the
// program's handler runs, on the room that the guard page left, and the handler takes it when the thread goes on.
TEST_P(Control, AStackOverflowStopsAtItsFirstChanceBeforeTheHandlerRuns)
{
    ASSERT_TRUE(client_.create(compile("overflow")).isOk());
    ASSERT_TRUE(client_.waitForStop());
    ASSERT_TRUE(client_.interceptFirstChance(0xC00000FD, 0xC00000FD).isOk());
    const auto debug_strings = [this] {
        std::vector<std::string> strings;
        for (const DbkLogEvent& event : client_.drainLog())
            if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
                strings.emplace_back(reinterpret_cast<const char*>(event.body));
        return strings;
    };
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop());
    IDbkThread* thread = client_.mainThread();
    EXPECT_TRUE(client_.has("ntfy1stChanceException"));
    EXPECT_EQ(client_.whyStopped(thread), static_cast<uint32_t>(DbkTStop::FIRST_CHANCE));
    DbkThreadOsInfo info{};
    thread->threadOsInfo(&info, &ret);
    ASSERT_NE(info.threadExceptInfo, nullptr);
    EXPECT_EQ(info.threadExceptInfo->exceptionCode, 0xC00000FDu);
    EXPECT_EQ(info.threadExceptInfo->firstChance, 1u);
    EXPECT_THAT(debug_strings(), testing::IsEmpty());

    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_THAT(debug_strings(), testing::ElementsAre("handled"));
    EXPECT_EQ(client_.count("ntfy1stChanceException"), 1u);
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, Control, each_host(), host_name);

} // namespace
} // namespace qz::test
