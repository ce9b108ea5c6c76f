// Drives a program through the debugging calls for scripts/bench_debugging.py and prints what it timed, in seconds.
//
//     debugging_bench breakpoints PROGRAM ARGUMENTS  continues every breakpoint; the time from the first to the end
//     debugging_bench steps N PROGRAM ARGUMENTS      single-steps N instructions from the first breakpoint on
//     debugging_bench run PROGRAM ARGUMENTS          only continues; the time from creation to the end
#include "platform/debugging.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>

using namespace qz::debugging;
using Clock = std::chrono::steady_clock;

namespace {

bool wait(DEBUG_EVENT& event)
{
    if (WaitForDebugEvent(&event, 60000))
        return true;
    std::fprintf(stderr, "debugging_bench: no event (%u)\n", GetLastError());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: debugging_bench breakpoints|steps N|run PROGRAM [ARGUMENTS]\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    long steps_left = mode == "steps" ? std::atol(argv[2]) : 0;
    int first = mode == "steps" ? 3 : 2;
    std::string command_line;
    for (int i = first; i < argc; ++i)
        command_line += std::string(i == first ? "" : " ") + argv[i];
    PROCESS_INFORMATION started = {};
    const auto start = Clock::now();
    if (!CreateProcessA(nullptr, command_line.c_str(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                        nullptr, nullptr, &started)) {
        std::fprintf(stderr, "debugging_bench: cannot start %s (%u)\n", command_line.c_str(), GetLastError());
        return 1;
    }
    std::map<DWORD, HANDLE> threads;
    auto timed_from = start;
    long breakpoints = 0, steps = 0;
    bool stepping = false, seen_loader = false;
    DEBUG_EVENT event = {};
    for (;;) {
        if (!wait(event))
            return 1;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            threads[event.dwThreadId] = event.u.CreateProcessInfo.hThread;
            CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case CREATE_THREAD_DEBUG_EVENT: threads[event.dwThreadId] = event.u.CreateThread.hThread; break;
        case LOAD_DLL_DEBUG_EVENT: CloseHandle(event.u.LoadDll.hFile); break;
        case EXCEPTION_DEBUG_EVENT: {
            const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
            if (code == EXCEPTION_BREAKPOINT && !std::exchange(seen_loader, true))
                break;
            if (code == EXCEPTION_BREAKPOINT && breakpoints++ == 0) {
                timed_from = Clock::now();
                stepping = steps_left > 0;
            }
            if (code == EXCEPTION_SINGLE_STEP)
                ++steps;
            if (stepping) {
                CONTEXT registers = {};
                registers.ContextFlags = CONTEXT_CONTROL;
                GetThreadContext(threads.at(event.dwThreadId), &registers);
                registers.EFlags |= 0x100;
                SetThreadContext(threads.at(event.dwThreadId), &registers);
                stepping = --steps_left > 0;
                if (!stepping) {
                    const double seconds = std::chrono::duration<double>(Clock::now() - timed_from).count();
                    std::printf("%.6f %ld\n", seconds, steps + 1);
                    TerminateProcess(started.hProcess, 0);
                }
            }
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT: {
            const auto end = Clock::now();
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
            if (mode != "steps") {
                const double seconds =
                    std::chrono::duration<double>(end - (mode == "run" ? start : timed_from)).count();
                std::printf("%.6f %ld\n", seconds, breakpoints);
            }
            return 0;
        }
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
    }
}
