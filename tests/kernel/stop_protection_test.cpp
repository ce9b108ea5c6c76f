// A stop by protecting the code pages: every thread faults when it next runs code of a module, and the first to
// fault stops the program where it stands.
#include "tests/kernel/host_family.h"
#include "tests/kernel/source_lines.h"

#include <algorithm>
#include <map>

namespace qz::test {
namespace {

class CodePageStop : public HostFamily, public LinesSession {
protected:
    size_t debugStrings()
    {
        size_t count = 0;
        for (const DbkLogEvent& event : client_.drainLog())
            count += event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING;
        return count;
    }

    std::vector<IDbkThread*> threads()
    {
        DbkThreadId_t ids[8] = {};
        uint32_t count = 0;
        DbkRet_t ret;
        client_.proc()->getThreadIds(ids, 8, &count, &ret);
        std::vector<IDbkThread*> all;
        for (uint32_t i = 0; i < count; ++i)
            all.push_back(client_.thread(ids[i]));
        return all;
    }
};

TEST_P(CodePageStop, AStopOfThreadsSpinningInSourceEndsInTheLinesOfTheirLoop)
{
    startStopped(compileWithLines("spinlines"));
    const uint32_t firstLine = lineOf("spinlines", "for (;;)");
    const uint32_t lastLine = lineOf("spinlines", "OutputDebugStringA");
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_FALSE(ret.isErr()) << ret.word;
    size_t spinning = 0;
    ASSERT_TRUE(client_.waitFor([&] { return (spinning += debugStrings()) == 2; }, "both threads to spin"));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        client_.proc()->stop(&ret);
        ASSERT_TRUE(ret.isDeferred()) << ret.word;
        ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
        ASSERT_TRUE(client_.waitForStop());
        const std::vector<IDbkThread*> all = threads();
        ASSERT_EQ(all.size(), 2u);
        size_t stopping = 0;
        for (IDbkThread* thread : all) {
            const uint32_t line = lineAt(client_.eip(thread));
            EXPECT_GE(line, firstLine);
            EXPECT_LE(line, lastLine);
            stopping += client_.whyStopped(thread) == static_cast<uint32_t>(DbkTStop::STEP_DONE);
        }
        EXPECT_EQ(stopping, 1u) << "the thread that faulted first stops the program";

        // The code is readable again: the stop gave its pages back.
        uint8_t code[16] = {};
        uint32_t read = 0;
        client_.proc()->getMem(client_.eip(all[0]), sizeof code, code, &read, &ret);
        EXPECT_TRUE(ret.isOk()) << ret.word;
        EXPECT_EQ(read, sizeof code);
        client_.proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
    }
    client_.proc()->terminate(0, &ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
}

TEST_P(CodePageStop, AStopDuringARunToSourceEndsTheRunAndGivesEveryPageBack)
{
    startStopped(compile("spin")); // no lines anywhere: the run to source would wait for ever
    DbkRet_t ret;
    client_.proc()->runToFirstSource(&ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    const uint32_t runToSource = ret.deferredNumber();
    client_.proc()->stop(&ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    const uint32_t stop = ret.deferredNumber();
    ASSERT_TRUE(client_.waitForCompletion(stop));
    ASSERT_TRUE(client_.waitForStop());
    std::map<uint32_t, DbkErrInfo> done;
    for (const DbkErrInfo& completion : client_.completions)
        done[completion.deferredNumber] = completion;
    ASSERT_TRUE(done.contains(runToSource));
    EXPECT_EQ(done[runToSource].errCode, DbkErr::threadGone) << "the stop cancels the run";
    EXPECT_EQ(done[stop].status, DbkStatus::OK);
    uint8_t code[16] = {};
    uint32_t read = 0;
    client_.proc()->getMem(client_.eip(client_.mainThread()), sizeof code, code, &read, &ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;
    client_.proc()->run(&ret);
    ASSERT_FALSE(ret.isErr()) << ret.word;
    client_.proc()->terminate(0, &ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
}

// A stop while the program's only thread sleeps in the system's code, which it entered from a breakpoint there: the
// stop makes the code of every module inaccessible and waits for a thread to run into it, but the old host's system
// DLLs, which lie in the upper half of the address space and have no source, keep their code readable. The program's
// own code is kept from running on both. On NT the thread may still have been on its way into Sleep when the stop
// began: then it stops there, in the system's code.
TEST_P(CodePageStop, TheOldHostsSystemDllsInTheUpperHalfAreNeverProtected)
{
    startStopped(assemble("parked"));
    const uint32_t ownCode = client_.firstAddress;
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop()) << "at DebugBreak";
    IDbkThread* thread = client_.mainThread();
    const uint32_t systemCode = client_.eip(thread);
    EXPECT_EQ(systemCode >= 0x80000000u, !onNT()) << std::hex << systemCode;

    client_.proc()->run(&ret);
    ASSERT_FALSE(ret.isErr()) << ret.word;
    client_.proc()->stop(&ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    const uint32_t stop = ret.deferredNumber();
    const auto readable = [&](uint32_t address) {
        uint8_t byte = 0;
        uint32_t read = 0;
        DbkRet_t got;
        client_.proc()->getMem(address, 1, &byte, &read, &got);
        return got.isOk();
    };
    const bool systemReadable = readable(systemCode);
    const bool ownReadable = readable(ownCode);
    if (onNT() && systemReadable) {
        ASSERT_TRUE(client_.waitForCompletion(stop)) << "a thread ran into the system's protected code";
        EXPECT_EQ(client_.whyStopped(thread), static_cast<uint32_t>(DbkTStop::STEP_DONE));
        EXPECT_LT(client_.eip(thread), 0x80000000u);
        EXPECT_GT(client_.eip(thread), ownCode + 0x1000000u) << "not in the program's own code";
    } else {
        EXPECT_EQ(systemReadable, !onNT());
        EXPECT_FALSE(ownReadable);
        EXPECT_FALSE(std::ranges::any_of(client_.completions, [&](const DbkErrInfo& done) {
            return done.deferredNumber == stop;
        })) << "no thread can run into the program's own code";
    }
    client_.proc()->terminate(0, &ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
}

INSTANTIATE_TEST_SUITE_P(OnEachFamily, CodePageStop, each_family(), family_name);

} // namespace
} // namespace qz::test
