// Drives a program through the kernel's interfaces for scripts/bench_breakpoints.py and scripts/bench_watches.py and
// prints, in seconds, how long the program ran from its int3 to its end, and the hits. By default the breakpoint's
// condition `sink < 0`, evaluated by the kernel through the compiler library that COMPILERDLL names, is false at every
// hit. With --no-condition the breakpoint has none and goes on at every hit, so that the difference is what the
// kernel's evaluation of the condition costs. With --watch it is a watch of the writes of 4 bytes, which goes on at
// every hit.
//
//     breakpoint_bench [--no-condition | --watch] PROGRAM ARGUMENTS
//
// The program says where the breakpoint goes in a debug string "hit=ADDRESS" before its int3, or for a watch
// "watch=ADDRESS", where 0 asks for none.
#include "debugger/win32src/bench/bench_client.h"

#include <cstdio>
#include <string>

using namespace qz::dbk;
using namespace qz::dbk::bench;

int main(int argc, char** argv)
{
    const std::string option = argc > 1 ? argv[1] : "";
    const bool watch = option == "--watch", with_condition = !watch && option != "--no-condition";
    const int first = option.starts_with("--") ? 2 : 1;
    if (argc <= first) {
        std::fputs("usage: breakpoint_bench [--no-condition | --watch] PROGRAM [ARGUMENTS]\n", stderr);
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
    bool said = false;
    for (uint32_t more = 1; more && !said;) {
        DbkLogEvent event;
        proc->getNextEvent(&event, &more);
        if (more && event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            said = std::sscanf(reinterpret_cast<const char*>(event.body), watch ? "watch=%x" : "hit=%x", &address) == 1;
    }
    if (!said || (!watch && !address)) {
        std::fputs("breakpoint_bench: the program did not say where its breakpoint goes\n", stderr);
        return 1;
    }
    client.condition = with_condition ? "sink < 0" : nullptr;
    IDbkAddrBkPt* bkPt = nullptr;
    if (address)
        proc->newAddrBkPt(&client, DbkAddr_t::flat(address), watch ? 4 : 1, watch ? DbkAccess::WRITE : DbkAccess::EXEC,
                          &bkPt);
    const auto start = Clock::now();
    proc->run(&ret);
    const auto deadline = Clock::now() + std::chrono::seconds(600);
    while (!client.gone && Clock::now() < deadline) {
        uint32_t completed = 0;
        session->waitForNextCallback(20, &completed);
    }
    const double seconds = std::chrono::duration<double>(client.ended - start).count();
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
