// A stop of a windowed program whose thread waits for a message: it runs no code, so protected code pages alone would
// never stop it; the stop wakes it with an empty message to each of its windows, and it stops where it waits.
#include "tests/kernel/client.h"

#include <cstdio>
#include <string>

namespace qz::test {
namespace {

class MessageWaitStop : public KernelSession {
protected:
    // The debug strings logged since the last call.
    std::vector<std::string> debugStrings()
    {
        std::vector<std::string> strings;
        for (const DbkLogEvent& event : client_.drainLog())
            if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
                strings.emplace_back(reinterpret_cast<const char*>(event.body));
        return strings;
    }

    KernelClient client_;
};

TEST_F(MessageWaitStop, AThreadWaitingForAMessageStopsWhereItWaitsAndRunsOnToItsEnd)
{
    ASSERT_TRUE(client_.create(compile("waiting", "-tW")).isOk());
    ASSERT_TRUE(client_.waitForStop());
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_FALSE(ret.isErr()) << ret.word;
    unsigned long getMessage = 0, finish = 0;
    ASSERT_TRUE(client_.waitFor(
        [&] {
            for (const std::string& text : debugStrings())
                std::sscanf(text.c_str(), "GetMessageA=%lx finish=%lx", &getMessage, &finish);
            return finish != 0;
        },
        "the program to make its window"));

    // The program tells its addresses just before it waits; a stop that comes sooner finds it on its way there, and
    // the next one finds it waiting.
    IDbkThread* thread = client_.mainThread();
    for (int stop = 0; stop < 3; ++stop) {
        client_.proc()->stop(&ret);
        ASSERT_TRUE(ret.isDeferred()) << ret.word;
        ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
        ASSERT_TRUE(client_.waitForStop());
        if (client_.eip(thread) == getMessage)
            break;
        client_.proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
    }
    EXPECT_EQ(client_.eip(thread), getMessage);
    EXPECT_EQ(client_.whyStopped(thread), static_cast<uint32_t>(DbkTStop::STEP_DONE));

    // Stopped, the program can be looked at and changed: its code is readable again, and it is told to end.
    uint8_t code[8] = {};
    uint32_t count = 0;
    client_.proc()->getMem(getMessage, sizeof code, code, &count, &ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;
    EXPECT_EQ(count, sizeof code);
    const uint32_t one = 1;
    client_.proc()->setMem(finish, sizeof one, reinterpret_cast<const uint8_t*>(&one), &count, &ret);
    ASSERT_TRUE(ret.isOk()) << ret.word;

    // Run on, it takes the empty message that woke it, finds the flag, and ends.
    client_.proc()->run(&ret);
    ASSERT_FALSE(ret.isErr()) << ret.word;
    int emptyMessages = -1;
    ASSERT_TRUE(client_.waitFor(
        [&] {
            for (const std::string& text : debugStrings())
                std::sscanf(text.c_str(), "empty messages %d", &emptyMessages);
            return emptyMessages >= 0;
        },
        "the program to leave its message loop"));
    EXPECT_GE(emptyMessages, 1);
    ASSERT_TRUE(client_.waitForProcessEnd());
}

} // namespace
} // namespace qz::test
