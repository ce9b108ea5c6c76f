// Drives a program through the kernel's interfaces for scripts/bench_breakpoints.py and prints, in seconds, how long
// the program ran from its int3 to its end with a breakpoint whose condition is false at every hit.
//
//     breakpoint_bench PROGRAM ARGUMENTS
//
// The program says where the breakpoint goes in a debug string "hit=ADDRESS" before its int3.
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkintf.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

using namespace qz::dbk;
using Clock = std::chrono::steady_clock;

namespace {

class Client final : public IDbkSessionClntOps,
                     public IDbkProcClntOps,
                     public IDbkThreadClntOps,
                     public IDbkBkPtClntOps {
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

    // The breakpoint's condition, false at every hit.
    HResult whenOccurs(DbkTargetAddr, IDbkThread*, uint32_t* answer) override
    {
        ++hits;
        *answer = 0;
        return 0;
    }
    HResult onVerified(uint32_t, uint32_t) override { return 0; }

    long hits = 0;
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
    if (argc < 2) {
        std::fputs("usage: breakpoint_bench PROGRAM [ARGUMENTS]\n", stderr);
        return 2;
    }
    std::string arguments;
    for (int i = 2; i < argc; ++i)
        arguments += std::string(i == 2 ? "" : " ") + argv[i];
    const std::string self = argv[0];
    const std::string library = self.substr(0, self.find_last_of('/') + 1) + "../bin/libVTRdbk41.so";
    void* kernel = dlopen(library.c_str(), RTLD_NOW);
    auto get_class =
        kernel ? reinterpret_cast<HResult (*)(const Guid&, const Guid&, void**)>(dlsym(kernel, "DllGetClassObject"))
               : nullptr;
    if (!get_class) {
        std::fprintf(stderr, "breakpoint_bench: cannot load %s\n", library.c_str());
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
    session->createProcess(&id, &client, 0, argv[1], arguments.empty() ? nullptr : arguments.c_str(), nullptr, nullptr,
                           &ret);
    IDbkProc* proc = nullptr;
    session->getProc(id, &proc, &ret);
    if (!proc || !wait_for_stop(session, client, 1)) {
        std::fputs("breakpoint_bench: the program did not stop at its int3\n", stderr);
        return 1;
    }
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
    IDbkAddrBkPt* bkPt = nullptr;
    proc->newAddrBkPt(&client, DbkAddr_t::flat(address), 1, DbkAccess::EXECUTE, &bkPt);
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
    std::printf("%.6f %ld\n", seconds, client.hits);
    return 0;
}
