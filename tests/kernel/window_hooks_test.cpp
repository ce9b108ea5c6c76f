// The debuggee event log with the window-message hooks: the kernel's hook procedures run in the program and report
// each message sent to its window, and each taken from its queue, to the session's synchronization window.
#include "tests/kernel/client.h"

#include <cstring>

namespace qz::test {
namespace {

class WindowHooks : public KernelSession {
protected:
    std::vector<DbkLogEvent> drainLog()
    {
        std::vector<DbkLogEvent> events;
        for (;;) {
            DbkLogEvent event;
            uint32_t more = 0;
            client_.proc()->getNextEvent(&event, &more);
            if (!more)
                return events;
            events.push_back(event);
        }
    }

    void traceEvents(uint32_t mask)
    {
        DbkOption option{sizeof(DbkOption), DbkProcOpt::TRACED_EVENTS_MASK, reinterpret_cast<uintptr_t>(&mask)};
        DbkRet_t ret;
        client_.proc()->setOpt(&option, &ret);
        ASSERT_TRUE(ret.isOk()) << ret.word;
    }

    struct Message {
        uint32_t window, message, wParam, lParam;
    };
    static Message message(const DbkLogEvent& event)
    {
        uint32_t words[5] = {};
        std::memcpy(words, event.body, sizeof words);
        return {words[1], words[2], words[3], words[4]};
    }

    KernelClient client_;
};

constexpr uint32_t user_message = 0x400;
constexpr uint32_t both_hooks = DbkLogEvent::WINDOW_MESSAGE_SENT | DbkLogEvent::WINDOW_MESSAGE_POSTED;

TEST_F(WindowHooks, TheLogHoldsTheProgramItsModulesItsStringAndItsMessagesInOrder)
{
    ASSERT_TRUE(client_.create(compile("hooked")).isOk());
    ASSERT_TRUE(client_.waitForStop());
    traceEvents(0x1F3FF | both_hooks);
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(ret.isOk()) << ret.word;
    ASSERT_TRUE(client_.waitForStop()); // at the break before the end

    std::vector<uint32_t> kinds;
    std::vector<DbkLogEvent> messages;
    std::string string;
    for (const DbkLogEvent& event : drainLog()) {
        if (kinds.empty() || kinds.back() != event.kind)
            kinds.push_back(event.kind);
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            string = reinterpret_cast<const char*>(event.body);
        if (event.kind == DbkLogEvent::WINDOW_MESSAGE_SENT || event.kind == DbkLogEvent::WINDOW_MESSAGE_POSTED)
            messages.push_back(event);
    }
    EXPECT_EQ(kinds, (std::vector<uint32_t>{DbkLogEvent::PROCESS_STARTED, DbkLogEvent::MODULE_LOADED,
                                            DbkLogEvent::OUTPUT_DEBUG_STRING, DbkLogEvent::WINDOW_MESSAGE_SENT,
                                            DbkLogEvent::WINDOW_MESSAGE_POSTED}));
    EXPECT_EQ(string, std::string(255, 'x')) << "300 characters are cut to 255";
    ASSERT_EQ(messages.size(), 2u) << "the quit message has no window and is not reported";
    const Message sent = message(messages[0]), posted = message(messages[1]);
    EXPECT_NE(sent.window, 0u);
    EXPECT_EQ(posted.window, sent.window);
    EXPECT_EQ(sent.message, user_message + 1);
    EXPECT_EQ(sent.wParam, 11u);
    EXPECT_EQ(sent.lParam, 12u);
    EXPECT_EQ(posted.message, user_message + 2);
    EXPECT_EQ(posted.wParam, 21u);
    EXPECT_EQ(posted.lParam, 22u);
    EXPECT_EQ(messages[0].osThreadId, messages[1].osThreadId);
    EXPECT_NE(messages[0].osThreadId, 0u);

    // Without the two kinds the thread gives the hooks back, the last user removes them, and the second round of
    // messages goes unreported.
    traceEvents(0x1F3FF);
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop());
    for (const DbkLogEvent& event : drainLog()) {
        EXPECT_NE(event.kind, DbkLogEvent::WINDOW_MESSAGE_SENT);
        EXPECT_NE(event.kind, DbkLogEvent::WINDOW_MESSAGE_POSTED);
    }
    client_.proc()->run(&ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
}

TEST_F(WindowHooks, OnlyTheSentKindIsReportedWhenOnlyItIsTraced)
{
    ASSERT_TRUE(client_.create(compile("hooked")).isOk());
    ASSERT_TRUE(client_.waitForStop());
    traceEvents(0x1F3FF | DbkLogEvent::WINDOW_MESSAGE_SENT);
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop());
    std::vector<uint32_t> kinds;
    for (const DbkLogEvent& event : drainLog())
        if (event.kind == DbkLogEvent::WINDOW_MESSAGE_SENT || event.kind == DbkLogEvent::WINDOW_MESSAGE_POSTED)
            kinds.push_back(event.kind);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{DbkLogEvent::WINDOW_MESSAGE_SENT}));
    client_.proc()->terminate(0, &ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
}

} // namespace
} // namespace qz::test
