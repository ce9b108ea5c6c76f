// qzrun program.exe [arguments]: runs a 32-bit Windows console program with the caller's streams and returns its exit
// code. The DLLs of the process model are in "system32" beside the directory of this program. The program can be
// debugged through its debugging port; a debugger that starts it names its connected socket in the environment, and a
// starter that gives the program an environment of its own names the file that holds it.
#include "platform/debug_port.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/win32/debug_server.h"
#include "support/win32/process.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>

namespace qz::qzrun {
namespace {

using namespace win32;

constexpr int cannot_run = 126;
constexpr int abnormal_end = 255;

constexpr const char* usage =
    "usage: qzrun program.exe [arguments]\n"
    "Runs a 32-bit Windows console program with this terminal's streams. Its exit code is the low byte of the\n"
    "program's own, or:\n"
    "  126  the program cannot be run (no such file, not a program, a DLL that it needs is missing)\n"
    "  255  it ended on an unhandled exception, every thread waited for ever, or its own code was a nonzero\n"
    "       multiple of 256, which would read as 0 here\n"
    "The environment variable QZRUN_HOST set to 95 or 98 makes the program see a Windows 95 or 98 host: the version\n"
    "query answers that system, the process, thread and module lists come through snapshots, and the system DLLs\n"
    "lie in the arena that those systems shared above 0xBF000000. A debugger learns the host from the program's\n"
    "debugging port and debugs it as that system's debuggers did. Unset, or any other value, the host is Windows\n"
    "NT 4.0.\n";

void report_unhandled(const Exception& exception)
{
    std::fprintf(stderr, "qzrun: unhandled exception %08X at %08X", static_cast<unsigned>(exception.code),
                 exception.address);
    if (exception.code == ExceptionCode::access_violation && exception.parameters.size() == 2)
        std::fprintf(stderr, " (%s %08X)", exception.parameters[0] ? "writing" : "reading", exception.parameters[1]);
    std::fputc('\n', stderr);
}

// The host keeps only the low byte of an exit code, and a failure must not look like success.
int host_exit_code(uint32_t code)
{
    return code != 0 && code % 256 == 0 ? abnormal_end : static_cast<int>(code % 256);
}

// The socket of the debugger that started this program, which its own children must not inherit.
debug_port::Debugger take_debugger()
{
    const char* value = std::getenv(debug_port::descriptor_variable);
    if (!value)
        return {};
    const debug_port::Debugger debugger = debug_port::parse_descriptor_setting(value);
    unsetenv(debug_port::descriptor_variable);
    if (debugger.socket >= 0)
        fcntl(debugger.socket, F_SETFD, FD_CLOEXEC);
    return debugger;
}

int run(Process& process, DebugServer& server)
{
    for (;;) {
        const Event event = server.run();
        if (event.kind == EventKind::exited)
            return host_exit_code(process.exit_code());
        if (event.kind != EventKind::second_chance && event.kind != EventKind::deadlock)
            continue;
        process.end(abnormal_end);
        if (event.kind == EventKind::deadlock)
            std::fputs("qzrun: every thread is waiting for ever\n", stderr);
        else
            report_unhandled(event.exception);
    }
}

} // namespace
} // namespace qz::qzrun

int main(int argc, char** argv)
{
    using namespace qz;
    if (argc < 2 || std::string_view(argv[1]) == "--help") {
        std::fputs(qzrun::usage, argc < 2 ? stderr : stdout);
        return argc < 2 ? qzrun::cannot_run : 0;
    }
    win32::DebugServer server(qzrun::take_debugger());
    try {
        const std::string own_path = platform::program_path();
        win32::Process process({.arguments = {argv + 1, argv + argc},
                                .system_directory = std::string(platform::directory_of(own_path)) + "../system32",
                                .environment = debug_port::take_program_environment()});
        server.watch(process);
        // The server lets the process go however the run ends, before the process itself ends.
        struct StopWatching {
            win32::DebugServer& server;
            ~StopWatching() { server.stop(); }
        } stop_watching{server};
        return qzrun::run(process, server);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qzrun: %s\n", error.what());
        return qzrun::cannot_run;
    }
}
