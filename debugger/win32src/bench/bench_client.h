// What the kernel's bench drivers share: a client that answers every call-back of the session, the process, its
// threads and a breakpoint (whose condition is false at every hit), the kernel loaded as a client loads it, and a
// program started under it up to its first stop.
#pragma once

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkintf.h"

#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace qz::dbk::bench {

using Clock = std::chrono::steady_clock;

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
    HResult scopeIter(uintptr_t, uintptr_t, uint32_t*) override { return 0; }
    HResult varInfoIter(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                        uint32_t*) override
    {
        return 0;
    }

    // The breakpoint goes on at every hit; with a condition, the kernel evaluates it there and a true one stops.
    HResult whenOccurs(DbkTargetAddr, IDbkThread* thread, uint32_t* answer) override
    {
        ++hits;
        *answer = 0;
        if (!condition)
            return 0;
        char text[256] = {};
        int32_t result = 0;
        DbkRet_t ret;
        thread->evalCondition(condition, text, sizeof text, &result, &ret);
        constexpr int32_t condition_true = -1;
        if (!ret.isOk() || (result != 0 && result != condition_true))
            ++conditionErrors;
        *answer = ret.isOk() && result == condition_true;
        return 0;
    }
    HResult onVerified(uint32_t, uint32_t) override { return 0; }

    const char* condition = nullptr;
    long conditionErrors = 0;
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

// The session of the kernel beside the driver (`self` is its argv[0]), started with `client`; null when it cannot
// be loaded.
inline IDbkSession* open_session(const std::string& self, const char* tool, Client& client)
{
    const std::string library = self.substr(0, self.find_last_of('/') + 1) + "../bin/libVTRdbk41.so";
    void* kernel = dlopen(library.c_str(), RTLD_NOW);
    auto get_class =
        kernel ? reinterpret_cast<HResult (*)(const Guid&, const Guid&, void**)>(dlsym(kernel, "DllGetClassObject"))
               : nullptr;
    if (!get_class) {
        std::fprintf(stderr, "%s: cannot load %s\n", tool, library.c_str());
        return nullptr;
    }
    qz::platform::IClassFactory* factory = nullptr;
    IDbkSession* session = nullptr;
    get_class(CLSID_DbkSession, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    factory->CreateInstance(nullptr, IID_IDbkSession, reinterpret_cast<void**>(&session));
    factory->Release();
    session->start(&client);
    return session;
}

// The program started under the session and stopped at its first int3; null when it does not get there.
inline IDbkProc* start_program(IDbkSession* session, Client& client, const char* path, const std::string& arguments)
{
    DbkProcId_t id = 0;
    DbkRet_t ret;
    session->createProcess(&id, &client, 0, path, arguments.empty() ? nullptr : arguments.c_str(), nullptr, nullptr,
                           &ret);
    IDbkProc* proc = nullptr;
    session->getProc(id, &proc, &ret);
    return proc && wait_for_stop(session, client, 1) ? proc : nullptr;
}

} // namespace qz::dbk::bench
