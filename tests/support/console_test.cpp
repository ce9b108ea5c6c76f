// The console of a program under qzrun: a standard stream that goes to a terminal shows the text attributes in the
// terminal's colours, and one that goes elsewhere is refused as a redirected handle is. The terminal is a
// pseudo-terminal of `script`, which turns each line end into "\r\n".
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

// For each stream: its size and attribute, then a word in each of a few colours, each time back to the attribute that
// it found; or why it is not a console.
constexpr const char* colouring_program = R"(
    #include <stdio.h>
    #include <windows.h>
    static void show(FILE *stream, DWORD which)
    {
        static const WORD colours[] = {
            FOREGROUND_RED | FOREGROUND_INTENSITY,
            FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE,
            BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE | BACKGROUND_INTENSITY,
            FOREGROUND_BLUE | FOREGROUND_GREEN | FOREGROUND_RED | FOREGROUND_INTENSITY,
        };
        HANDLE handle = GetStdHandle(which);
        CONSOLE_SCREEN_BUFFER_INFO found, changed;
        int i;
        if (!GetConsoleScreenBufferInfo(handle, &found)) {
            fprintf(stream, "%s %lu", SetConsoleTextAttribute(handle, colours[0]) ? "set" : "refused", GetLastError());
            fprintf(stream, " %lu\n", GetLastError() == ERROR_INVALID_HANDLE ? 0 : GetLastError());
            return;
        }
        fprintf(stream, "%dx%d %d,%d-%d,%d %dx%d %d:", found.dwSize.X, found.dwSize.Y, found.srWindow.Left,
                found.srWindow.Top, found.srWindow.Right, found.srWindow.Bottom, found.dwMaximumWindowSize.X,
                found.dwMaximumWindowSize.Y, found.wAttributes);
        for (i = 0; i < sizeof colours / sizeof colours[0]; i++) {
            SetConsoleTextAttribute(handle, colours[i]);
            GetConsoleScreenBufferInfo(handle, &changed);
            fprintf(stream, " %X", changed.wAttributes);
            SetConsoleTextAttribute(handle, found.wAttributes);
        }
        fprintf(stream, "\n");
    }
    int main(void)
    {
        CONSOLE_SCREEN_BUFFER_INFO info;
        show(stdout, STD_OUTPUT_HANDLE);
        show(stderr, STD_ERROR_HANDLE);
        return GetConsoleScreenBufferInfo(GetStdHandle(STD_INPUT_HANDLE), &info) ||
               GetConsoleScreenBufferInfo((HANDLE)99, &info) || GetLastError() != ERROR_INVALID_HANDLE;
    }
)";

// The terminal's own colours stand for grey on black, the console's first attribute.
constexpr const char* coloured_line = "100x30 0,0-99,29 100x30 7:"
                                      "\x1b[91;49m C\x1b[39;49m"
                                      "\x1b[93;44m 1E\x1b[39;49m"
                                      "\x1b[30;107m F0\x1b[39;49m"
                                      "\x1b[97;49m F\x1b[39;49m\r\n";
constexpr const char* refused_line = "refused 6 0\n";

TEST(Console, AttributesShowAsTheTerminalsColoursAndOtherStreamsAreNoConsole)
{
    Workspace workspace;
    workspace.write("t.c", colouring_program);
    ASSERT_EQ(workspace.run("qzc32 -q -w- t.c").status, 0);
    const auto on_terminal = [&](const std::string& command) {
        return workspace.run("script -qec 'stty cols 100 rows 30; " + command + "' /dev/null");
    };

    const Outcome both = on_terminal("qzrun t.exe");
    EXPECT_EQ(both.output, std::string(coloured_line) + coloured_line);
    EXPECT_EQ(both.status, 0);

    const Outcome errors_only = on_terminal("qzrun t.exe >out.txt");
    EXPECT_EQ(errors_only.output, coloured_line);
    EXPECT_EQ(workspace.read("out.txt"), refused_line);
    EXPECT_EQ(errors_only.status, 0);

    const Outcome neither = workspace.run("qzrun t.exe 2>&1 | cat");
    EXPECT_EQ(neither.output, std::string(refused_line) + refused_line);
    EXPECT_EQ(neither.status, 0);
}

} // namespace
} // namespace qz::test
