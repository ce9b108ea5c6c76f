// Drives a program through the kernel's interfaces for scripts/bench_kernel.py and prints what it timed, in seconds.
//
//     kernel_bench steps N PROGRAM ARGUMENTS   instruction steps from the program's first int3 on, each to its stop
//     kernel_bench getmem N PROGRAM ARGUMENTS  getMem calls of 4 bytes at the first int3, each from another 1 KB
//                                              page of the image in turn, so that every one goes to the program
//     kernel_bench run N PROGRAM ARGUMENTS     N instruction steps from the first int3, then a run to the end
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkintf.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

using namespace qz::dbk;
using Clock = std::chrono::steady_clock;

namespace {

class Client final : public IDbkSessionClntOps, public IDbkProcClntOps, public IDbkThreadClntOps {
public:
    HResult QueryInterface(const Guid&, void** out) override
    {
        *out = nullptr;
        return qz::platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }

    HResult apiComplete(const DbkErrInfo*) override { return 0; }
    HResult getDbEval32(DbkEval, DbEval32ClntOps*, IDbEval32** evaluator) override
    {
        *evaluator = nullptr;
        return 0;
    }
    HResult evalDllHInst(DbkEval, void** module) override
    {
        *module = nullptr;
        return 0;
    }
    HResult procSpawn(IDbkProc*, IDbkProcClntOps** ops) override
    {
        *ops = nullptr;
        return 0;
    }
    HResult ntfyProcObjectDeleted(IDbkProc*) override
    {
        gone = true;
        return 0;
    }
    HResult ntfyHostDisconnected(DbkHostId_t) override { return 0; }
    HResult logFileHandle(int* handle) override
    {
        *handle = -1;
        return 0;
    }
    HResult osProcIter(const char*, uint32_t, uint32_t* go_on) override
    {
        *go_on = 0;
        return 0;
    }
    HResult ntfyNewEventLogData() override { return 0; }
    HResult ntfyProcGone() override { return 0; }
    HResult ntfyThreadGone(DbkThreadId_t) override { return 0; }
    HResult ntfyNewThread(DbkThreadId_t id, IDbkThreadClntOps** ops) override
    {
        if (!mainThread)
            mainThread = id;
        *ops = this;
        return 0;
    }
    HResult stopOnFirstAddr(DbkTargetAddr, IDbkThread*, uint32_t* answer) override
    {
        *answer = 0; // on to the program's own int3
        return 0;
    }
    HResult addrToString(uint32_t, uint32_t, uint32_t, char*, uint32_t, uint32_t* handled) override
    {
        *handled = 0;
        return 0;
    }
    HResult ntfyEvaluatorDelta(DbkEval, uint32_t, IDbkEvaluatorClntOps** ops) override
    {
        *ops = nullptr;
        return 0;
    }
    HResult findLineCodesIter(DbkTargetAddr, uint32_t* result) override
    {
        *result = 0;
        return 0;
    }
    HResult getSrcLinesIter(uint32_t, uint32_t, uint32_t* result) override
    {
        *result = 0;
        return 0;
    }
    HResult ntfyThread(DbkThreadEv event) override
    {
        stops += event == DbkThreadEv::STOP;
        return 0;
    }
    HResult ntfy1stChanceException(uint32_t* answer) override
    {
        *answer = 0;
        return 0;
    }
    HResult javaEvaluateFcn() override { return 0; }
    HResult scopeIter(uintptr_t, uintptr_t) override { return 0; }
    HResult varInfoIter(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) override
    {
        return 0;
    }

    long stops = 0;
    bool gone = false;
    DbkThreadId_t mainThread = 0;
};

bool wait_for_stop(IDbkSession* session, Client& client, long wanted)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (client.stops < wanted && !client.gone) {
        if (Clock::now() > deadline)
            return false;
        uint32_t completed = 0;
        session->waitForNextCallback(1000, &completed);
    }
    return client.stops >= wanted;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: kernel_bench steps|getmem|run N PROGRAM [ARGUMENTS]\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    const long count = std::atol(argv[2]);
    std::string arguments;
    for (int i = 4; i < argc; ++i)
        arguments += std::string(i == 4 ? "" : " ") + argv[i];

    const std::string self = argv[0];
    const std::string library = self.substr(0, self.find_last_of('/') + 1) + "../bin/libVTRdbk41.so";
    void* kernel = dlopen(library.c_str(), RTLD_NOW);
    auto get_class =
        kernel ? reinterpret_cast<HResult (*)(const Guid&, const Guid&, void**)>(dlsym(kernel, "DllGetClassObject"))
               : nullptr;
    if (!get_class) {
        std::fprintf(stderr, "kernel_bench: cannot load %s\n", library.c_str());
        return 1;
    }
    qz::platform::IClassFactory* factory = nullptr;
    IDbkSession* session = nullptr;
    get_class(CLSID_DbkSession, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    factory->CreateInstance(nullptr, IID_IDbkSession, reinterpret_cast<void**>(&session));
    factory->Release();
    Client client;
    session->start(&client);

    DbkProcId_t id = 0;
    DbkRet_t ret;
    session->createProcess(&id, &client, 0, argv[3], arguments.empty() ? nullptr : arguments.c_str(), nullptr, nullptr,
                           &ret);
    IDbkProc* proc = nullptr;
    session->getProc(id, &proc, &ret);
    if (!proc || !wait_for_stop(session, client, 1)) {
        std::fputs("kernel_bench: the program did not stop at its int3\n", stderr);
        return 1;
    }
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
        uint32_t word = 0;
        const auto start = Clock::now();
        for (long i = 0; i < count; ++i)
            proc->getMem(base + static_cast<uint32_t>(i % pages) * 1024, 4, reinterpret_cast<uint8_t*>(&word), &read,
                         &ret);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::printf("%s %ld %.6f s\n", mode.c_str(), count, seconds);
    thread->Release();
    proc->Release();
    session->destruct(&ret);
    session->Release();
    return 0;
}
