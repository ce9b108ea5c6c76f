// Drives a program through the kernel's interfaces for scripts/bench_breakpoints.py and prints, in seconds, how long
// the program ran from its int3 to its end with a breakpoint whose condition `sink < 0`, evaluated by the kernel
// through the compiler library that COMPILERDLL names, is false at every hit. With --no-condition the breakpoint has
// none and goes on at every hit, so that the difference is what the kernel's evaluation of the condition costs.
//
//     breakpoint_bench [--no-condition] PROGRAM ARGUMENTS
//
// The program says where the breakpoint goes in a debug string "hit=ADDRESS" before its int3.
#include "debugger/win32src/bench/bench_client.h"

#include <cstdio>
#include <string>

using namespace qz::dbk;
using namespace qz::dbk::bench;

int main(int argc, char** argv)
{
    const bool with_condition = argc < 2 || std::string(argv[1]) != "--no-condition";
    const int first = with_condition ? 1 : 2;
    if (argc <= first) {
        std::fputs("usage: breakpoint_bench [--no-condition] PROGRAM [ARGUMENTS]\n", stderr);
        return 2;
    }
    std::string arguments;
    for (int i = first + 1; i < argc; ++i)
        arguments += std::string(i == first + 1 ? "" : " ") + argv[i];
    Client client;
    IDbkSession* session = open_session(argv[0], "breakpoint_bench", client);
    if (!session)
        return 1;
    IDbkProc* proc = start_program(session, client, argv[first], arguments);
    if (!proc) {
        std::fputs("breakpoint_bench: the program did not stop at its int3\n", stderr);
        return 1;
    }
    DbkRet_t ret;
    unsigned address = 0;
    for (uint32_t more = 1; more && !address;) {
        DbkLogEvent event;
        proc->getNextEvent(&event, &more);
        if (more && event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            std::sscanf(reinterpret_cast<const char*>(event.body), "hit=%x", &address);
    }
    if (!address) {
        std::fputs("breakpoint_bench: the program did not say where its function is\n", stderr);
        return 1;
    }
    client.condition = with_condition ? "sink < 0" : nullptr;
    IDbkAddrBkPt* bkPt = nullptr;
    proc->newAddrBkPt(&client, DbkAddr_t::flat(address), 1, DbkAccess::EXEC, &bkPt);
    const auto start = Clock::now();
    proc->run(&ret);
    const auto deadline = Clock::now() + std::chrono::seconds(600);
    while (!client.gone && Clock::now() < deadline) {
        uint32_t completed = 0;
        session->waitForNextCallback(20, &completed);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!client.gone) {
        std::fputs("breakpoint_bench: the program did not end\n", stderr);
        return 1;
    }
    if (client.conditionErrors) {
        std::fprintf(stderr, "breakpoint_bench: %ld of %ld conditions gave no truth value\n", client.conditionErrors,
                     client.hits);
        return 1;
    }
    std::printf("%.6f %ld\n", seconds, client.hits);
    return 0;
}
