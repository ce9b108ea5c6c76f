// Drives a program through the kernel's interfaces for scripts/bench_kernel.py and prints what it timed, in seconds.
//
//     kernel_bench steps N PROGRAM ARGUMENTS   instruction steps from the program's first int3 on, each to its stop
//     kernel_bench getmem N PROGRAM ARGUMENTS  getMem calls of 4 bytes at the first int3, each at another 1 KB page
//                                              of the image in turn and behind a setMem of the same bytes, which
//                                              drops what the debugger kept of the page: every read goes to the
//                                              program, and only the reads are timed
//     kernel_bench cached N PROGRAM ARGUMENTS  the reads without the writes, which after the first round the debugger
//                                              answers from the pages that it keeps while the program is stopped
//     kernel_bench run N PROGRAM ARGUMENTS     N instruction steps from the first int3, then a run to the end
//     kernel_bench evaluate N PROGRAM ARGUMENTS
//                                              N evaluations through the main thread's evaluate at the first int3 of
//                                              the expression that BENCH_EXPRESSION names, with the evaluator of the
//                                              compiler library that COMPILERDLL names; the value goes to stderr
#include "debugger/win32src/bench/bench_client.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qz::dbk;
using namespace qz::dbk::bench;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: kernel_bench steps|run|getmem|cached|evaluate N PROGRAM [ARGUMENTS]\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    const long count = std::atol(argv[2]);
    std::string arguments;
    for (int i = 4; i < argc; ++i)
        arguments += std::string(i == 4 ? "" : " ") + argv[i];

    Client client;
    IDbkSession* session = open_session(argv[0], "kernel_bench", client);
    if (!session)
        return 1;
    IDbkProc* proc = start_program(session, client, argv[3], arguments);
    if (!proc) {
        std::fputs("kernel_bench: the program did not stop at its int3\n", stderr);
        return 1;
    }
    DbkRet_t ret;
    IDbkThread* thread = nullptr;
    proc->getThread(client.mainThread, &thread);

    double seconds = 0;
    if (mode == "steps" || mode == "run") {
        const auto start = Clock::now();
        for (long i = 0; i < count; ++i) {
            thread->instrStep(&ret);
            if (!wait_for_stop(session, client, client.stops + 1)) {
                std::fprintf(stderr, "kernel_bench: step %ld did not end\n", i);
                return 1;
            }
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (mode == "run") {
            proc->run(&ret);
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (!client.gone && Clock::now() < deadline) {
                uint32_t completed = 0;
                session->waitForNextCallback(20, &completed);
            }
        }
    } else if (mode == "evaluate") {
        const char* expression = std::getenv("BENCH_EXPRESSION");
        if (!expression) {
            std::fputs("kernel_bench: BENCH_EXPRESSION names no expression\n", stderr);
            return 2;
        }
        char text[256] = {};
        uint32_t editable = 0, location = 0, size = 0;
        int32_t status = 0;
        const auto start = Clock::now();
        for (long i = 0; i < count; ++i) {
            thread->evaluate(expression, text, sizeof text, &editable, 0, 0, 0, 0, nullptr, &location, &size, &status,
                             &ret);
            if (!ret.isOk()) {
                std::fprintf(stderr, "kernel_bench: %s did not evaluate: %s\n", expression, text);
                return 1;
            }
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::fprintf(stderr, "%s\n", text);
    } else {
        uint32_t handle = 0, pid = 0, base = 0, read = 0;
        proc->procOsInfo(&handle, &pid, &base, &ret);
        uint8_t header[512] = {};
        proc->getMem(base, sizeof header, header, &read, &ret);
        const uint32_t nt = header[60] | header[61] << 8;
        uint32_t image_size = 0;
        if (nt + 84 <= sizeof header)
            image_size = header[nt + 80] | header[nt + 81] << 8 | header[nt + 82] << 16;
        const uint32_t pages = image_size / 1024 > 21 ? image_size / 1024 : 21;
        // The words written are those that the image holds, so the program is left as it was.
        std::vector<uint32_t> words(pages);
        for (uint32_t page = 0; page < pages; ++page)
            proc->getMem(base + page * 1024, 4, reinterpret_cast<uint8_t*>(&words[page]), &read, &ret);
        const bool writes = mode == "getmem";
        uint32_t word = 0, written = 0;
        for (long i = 0; i < count; ++i) {
            const uint32_t page = static_cast<uint32_t>(i % pages);
            if (writes)
                proc->setMem(base + page * 1024, 4, reinterpret_cast<const uint8_t*>(&words[page]), &written, &ret);
            const auto start = Clock::now();
            proc->getMem(base + page * 1024, 4, reinterpret_cast<uint8_t*>(&word), &read, &ret);
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    std::printf("%s %ld %.6f s\n", mode.c_str(), count, seconds);
    thread->Release();
    proc->Release();
    session->destruct(&ret);
    session->Release();
    return 0;
}
