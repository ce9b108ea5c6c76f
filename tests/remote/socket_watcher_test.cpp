// The socket's watcher announces each arrival of input by one message to its window, and so a peer that closes:
// input that was there before it watched is announced at once, or its owner would wait for it for ever, and input
// that was announced and is still unread brings nothing more, so that its owner is not flooded while it serves.
#include "debugger/win32src/remote/rcomm.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qz::dbk::remote {
namespace {

constexpr uint32_t inputMessage = platform::window_message::first_private + 7;
constexpr platform::LParam readEvent = 3;

// The next message for the window, or one of number 0 when none came within five seconds.
platform::Message next_message(platform::WindowHandle window)
{
    platform::Message message;
    if (platform::get_message(message, window, Milliseconds{5000}) != platform::GetResult::message)
        return {};
    return message;
}

TEST(SocketWatcher, AnnouncesEachArrivalOfInputOnceAndAPeerThatCloses)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const platform::WindowHandle window = platform::create_window(
        "watched", "", [](platform::WindowHandle, uint32_t, platform::WParam, platform::LParam) { return 0; });
    {
        ASSERT_EQ(::write(ends[1], "a", 1), 1);
        SocketWatcher watcher(ends[0], window, inputMessage, readEvent);
        const platform::Message first = next_message(window);
        EXPECT_EQ(first.message, inputMessage) << "input that came before the watcher";
        EXPECT_EQ(first.wparam, static_cast<platform::WParam>(ends[0]));
        EXPECT_EQ(first.lparam, readEvent);

        // The first byte stays unread: only the second one's arrival brings the next message.
        ASSERT_EQ(::write(ends[1], "b", 1), 1);
        EXPECT_EQ(next_message(window).message, inputMessage);

        char bytes[2] = {};
        ASSERT_EQ(::read(ends[0], bytes, 2), 2);
        ::close(ends[1]);
        EXPECT_EQ(next_message(window).message, inputMessage) << "the close of the peer";
        EXPECT_EQ(::read(ends[0], bytes, 1), 0);
    }
    // Gone with its watcher: it announced nothing more, however long the input waited unread.
    platform::Message extra;
    EXPECT_FALSE(platform::peek_message(extra, window, platform::PeekMode::remove));
    platform::destroy_window(window);
    ::close(ends[0]);
}

} // namespace
} // namespace qz::dbk::remote
