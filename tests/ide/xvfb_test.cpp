// The real program: ksb on an X server of its own shows exactly the frame that the headless host renders, and a
// running ksb answers a second program's DDE conversations.
#include "ide/dde/dde.h"
#include "ide/host/image_io.h"
#include "tests/harness/workspace.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib's macros (None, Bool, True) would meet GoogleTest's names: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        std::string candidate = directories.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

// A child process with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int output = -1;
    Child() = default;
    Child(Child&& other) noexcept : pid(other.pid), output(other.output) { other.pid = -1, other.output = -1; }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            close(output);
        pid = -1, output = -1;
    }
    // A line of its output, waiting at most `timeout_ms`; empty when none came.
    std::string read_line(int timeout_ms)
    {
        std::string line;
        while (true) {
            pollfd descriptor{output, POLLIN, 0};
            if (poll(&descriptor, 1, timeout_ms) <= 0)
                return "";
            char c;
            if (read(output, &c, 1) != 1)
                return "";
            if (c == '\n')
                return line;
            line += c;
        }
    }
};

Child start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            int output_fd_in_child)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        if (fds[0] != output_fd_in_child)
            close(fds[0]);
        dup2(fds[1], output_fd_in_child);
        if (fds[1] != output_fd_in_child)
            close(fds[1]);
        for (const std::string& setting : environment)
            putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    child.output = fds[0];
    return child;
}

TEST(RealWindow, AScreenshotEqualsTheHeadlessFrame)
{
    std::string xvfb = find_program("Xvfb");
    if (xvfb.empty())
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the real window cannot be tested";
    qz::test::Workspace workspace;
    std::string ksb = qz::test::built_file("bin/ksb");
    std::string settings = "XDG_CONFIG_HOME=" + workspace.path("config");

    // The headless frame first.
    std::string frame_file = workspace.path("frame.png");
    {
        Child headless = start({ksb}, {settings, "DISPLAY=", "KSB_FRAME_OUT=" + frame_file, "KSB_SCREEN=1024x768x24"},
                               STDOUT_FILENO);
        int status = 0;
        waitpid(headless.pid, &status, 0);
        headless.pid = -1;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ide::host::Bitmap frame;
    ASSERT_TRUE(ide::host::read_png(frame_file, frame));
    ASSERT_EQ(frame.width, 1024);

    // An X server of our own, on a display number that it picks and tells when it is ready.
    Child server = start({xvfb, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, 3);
    std::string number = server.read_line(20000);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    std::string display = ":" + number;

    Child real = start({ksb}, {settings, "DISPLAY=" + display, "KSB_ANNOUNCE=1"}, STDOUT_FILENO);
    std::string painted = real.read_line(20000);
    ASSERT_TRUE(painted.starts_with("painted")) << painted;

    Display* connection = XOpenDisplay(display.c_str());
    ASSERT_NE(connection, nullptr);
    XImage* shot = XGetImage(connection, DefaultRootWindow(connection), 0, 0, unsigned(frame.width),
                             unsigned(frame.height), AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    int differing = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            differing += (XGetPixel(shot, x, y) & 0xFFFFFF) != frame.at(x, y);
    if (differing) {
        ide::host::Bitmap picture;
        picture.resize(frame.width, frame.height);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                picture.pixels[std::size_t(y * frame.width + x)] = std::uint32_t(XGetPixel(shot, x, y) & 0xFFFFFF);
        ide::host::write_png(workspace.path("screenshot.png"), picture);
    }
    XDestroyImage(shot);
    XCloseDisplay(connection);
    EXPECT_EQ(differing, 0) << "pixels differ; the screenshot is in " << workspace.path("screenshot.png");
    real.stop();
    server.stop();
}

TEST(RealProgram, AnswersTwoDdeConversationsFromAnotherProgram)
{
    qz::test::Workspace workspace;
    // The service is the program's file name: a name of this test's own keeps it apart from any other IDE.
    std::string service = "ksbdde" + std::to_string(getpid());
    std::string program = workspace.path(service);
    std::filesystem::create_symlink(qz::test::built_file("bin/ksb"), program);
    Child running =
        start({program}, {"XDG_CONFIG_HOME=" + workspace.path("config"), "DISPLAY=", "KSB_ANNOUNCE=1"}, STDOUT_FILENO);
    ASSERT_TRUE(running.read_line(20000).starts_with("painted"));
    for (const char* file : {"one.cpp", "two.cpp"}) {
        ide::dde::DdeClient client;
        ASSERT_TRUE(client.connect(service));
        ASSERT_TRUE(client.initiate(service, "System", 5000)) << file;
        auto ack = client.execute(std::string("[open(\"") + file + "\")]", 5000);
        ASSERT_TRUE(ack) << file;
        std::uint32_t status, handle;
        ide::dde::UnpackDDElParam(0x3E4, ack->lparam, status, handle);
        EXPECT_EQ(status, 0x8000u);
        EXPECT_TRUE(client.terminate(5000));
    }
    ide::dde::DdeClient stranger;
    ASSERT_TRUE(stranger.connect(service));
    EXPECT_FALSE(stranger.initiate("other", "System", 300)) << "another service gets no answer";
    // The IDE is still there to answer.
    ide::dde::DdeClient again;
    ASSERT_TRUE(again.connect(service));
    EXPECT_TRUE(again.initiate(service, "System", 5000));
    int status = 0;
    EXPECT_EQ(waitpid(running.pid, &status, WNOHANG), 0) << "the IDE ended";
}

TEST(RealProgram, HeadlessItSaysWhatABoxWouldOnStandardErrorAndFailsWhenItCannotWriteItsFrame)
{
    qz::test::Workspace workspace;
    std::string service = "ksbbad" + std::to_string(getpid());
    std::string program = workspace.path(service);
    std::filesystem::create_symlink(qz::test::built_file("bin/ksb"), program);
    std::string settings = "XDG_CONFIG_HOME=" + workspace.path("config");
    {
        // A command that the DDE server does not know: nobody can see a box, so its text goes to standard error.
        std::string errors_file = workspace.path("errors.txt");
        Child running = start({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", program, errors_file},
                              {settings, "DISPLAY=", "KSB_ANNOUNCE=1"}, STDOUT_FILENO);
        ASSERT_TRUE(running.read_line(20000).starts_with("painted"));
        ide::dde::DdeClient client;
        ASSERT_TRUE(client.connect(service));
        ASSERT_TRUE(client.initiate(service, "System", 5000));
        ASSERT_TRUE(client.execute("[print(\"one.cpp\")]", 5000));
        ASSERT_TRUE(client.terminate(5000));
        running.stop();
        EXPECT_NE(workspace.read("errors.txt").find(service + ": Cannot process the DDE command: [print(\"one.cpp\")]"),
                  std::string::npos)
            << workspace.read("errors.txt");
    }
    // The frame it was asked for cannot be written: the run failed.
    Child headless = start({program}, {settings, "DISPLAY=", "KSB_FRAME_OUT=" + workspace.path("no/such/folder/f.png")},
                           STDERR_FILENO);
    std::string said = headless.read_line(20000);
    int status = 0;
    waitpid(headless.pid, &status, 0);
    headless.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(said, "ksb: cannot write " + workspace.path("no/such/folder/f.png"));
}

// A display that is named but cannot be reached leaves the program headless, where nobody sees it: it says so at once
// on standard error, and goes on running.
TEST(RealProgram, ADisplayThatCannotBeReachedIsSaidAndTheProgramRunsWithoutAWindow)
{
    qz::test::Workspace workspace;
    int number = 6000 + int(getpid() % 1000);
    while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0)
        ++number;
    std::string display = ":" + std::to_string(number);
    Child running = start({qz::test::built_file("bin/ksb"), "-NS"},
                          {"XDG_CONFIG_HOME=" + workspace.path("config"), "DISPLAY=" + display}, STDERR_FILENO);
    EXPECT_EQ(running.read_line(20000), "ksb: the display " + display + " cannot be reached; running without a window");
    EXPECT_EQ(waitpid(running.pid, nullptr, WNOHANG), 0) << "the program ended";
}

} // namespace
