// The socket's watcher announces input by one message to its window, and again only once armed: input that was
// there and unread when it was armed is announced at once, or its owner would wait for it for ever, and so is a
// peer that closes; an unarmed watcher stays silent, so that its owner is not flooded while it serves.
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

TEST(SocketWatcher, AnnouncesInputOnceForEachArmingAndAPeerThatCloses)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const platform::WindowHandle window = platform::create_window(
        "watched", "", [](platform::WindowHandle, uint32_t, platform::WParam, platform::LParam) { return 0; });
    {
        SocketWatcher watcher(ends[0], window, inputMessage, readEvent);
        ASSERT_EQ(::write(ends[1], "a", 1), 1);
        const platform::Message first = next_message(window);
        EXPECT_EQ(first.message, inputMessage);
        EXPECT_EQ(first.wparam, static_cast<platform::WParam>(ends[0]));
        EXPECT_EQ(first.lparam, readEvent);

        // The byte stays unread: the arming alone brings the next message.
        watcher.arm();
        EXPECT_EQ(next_message(window).message, inputMessage);

        char byte = 0;
        ASSERT_EQ(::read(ends[0], &byte, 1), 1);
        ::close(ends[1]);
        watcher.arm();
        EXPECT_EQ(next_message(window).message, inputMessage) << "the close of the peer";
        EXPECT_EQ(::read(ends[0], &byte, 1), 0);
        // Unarmed, it announced nothing more, however long the input waited.
        platform::Message extra;
        EXPECT_FALSE(platform::peek_message(extra, window, platform::PeekMode::remove));
    }
    platform::destroy_window(window);
    ::close(ends[0]);
}

} // namespace
} // namespace qz::dbk::remote
