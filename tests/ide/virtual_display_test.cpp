// The screen tests' own X servers: a display ends within seconds even when its server takes no notice of the signal
// that asks it to end, so that one stuck server cannot hold a run.
#include "screen_session.h"

#include "tests/harness/workspace.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ksb::screen {
namespace {

TEST(VirtualDisplays, AServerThatDoesNotEndWhenAskedIsKilledWithinSeconds)
{
    if (!have_virtual_display())
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    // A server in front of the real one that ignores the request to end; the real one is its child, whose number it
    // leaves beside itself.
    qz::test::Workspace workspace;
    workspace.write("deaf/Xvfb", "#!/bin/sh\n"
                                 "trap '' TERM\n"
                                 "PATH=${PATH#*:}\n"
                                 "Xvfb \"$@\" &\n"
                                 "echo $! > \"$0.server\"\n"
                                 "wait\n");
    std::filesystem::permissions(workspace.path("deaf/Xvfb"), std::filesystem::perms::owner_all);
    // The display lives in a child, so that an end that waits for ever holds the child, not this test.
    pid_t child = fork();
    if (child == 0) {
        std::string path = workspace.path("deaf") + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        bool ready = VirtualDisplay().ready();
        _exit(ready ? 0 : 1);
    }
    int status = 0;
    bool ended = wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, 30000);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    pid_t server = 0;
    std::ifstream(workspace.path("deaf/Xvfb.server")) >> server;
    if (server > 0) {
        kill(server, SIGTERM);
        if (!wait_until([&] { return kill(server, 0) != 0; }, 5000))
            kill(server, SIGKILL);
    }
    ASSERT_GT(server, 0) << "the server did not start";
    EXPECT_TRUE(ended) << "the display's end waited 30 s for a server that did not end";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the display was not ready";
}

} // namespace
} // namespace ksb::screen
