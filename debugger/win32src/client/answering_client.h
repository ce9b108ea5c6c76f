// What the kernel's own client programs share: a client that answers every call-back of the session, the process
// and its threads, counts the stops, keeps the completions of deferred operations, and the kernel loaded as a client
// loads it.
#pragma once

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkintf.h"

#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace qz::dbk::client {

using Clock = std::chrono::steady_clock;

class AnsweringClient : public IDbkSessionClntOps, public IDbkProcClntOps, public IDbkThreadClntOps {
public:
    // The client's call-back objects live as long as the program that holds them: they answer no interface and
    // count no references.
    HResult QueryInterface(const Guid& iid, void** out) override
    {
        using namespace qz::platform;
        return answer_interface(find_interface<IDbkSessionClntOps>(this, iid, {}), out);
    }
    uint32_t AddRef() override { return qz::platform::Uncounted::add_reference(); }
    uint32_t Release() override { return qz::platform::Uncounted::release_reference(); }

    HResult apiComplete(const DbkErrInfo* info) override
    {
        if (info)
            completions.push_back(*info);
        return 0;
    }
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
        *answer = stopAtFirstAddress ? 1 : 0;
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

    // The completion of a deferred operation, once it came; null before.
    const DbkErrInfo* completion(uint32_t deferredNumber) const
    {
        for (const DbkErrInfo& info : completions)
            if (info.deferredNumber == deferredNumber)
                return &info;
        return nullptr;
    }

    bool stopAtFirstAddress = false; // else the program runs on to its own int3
    long stops = 0;
    bool gone = false;
    DbkThreadId_t mainThread = 0;
    std::vector<DbkErrInfo> completions;
};

// Pumps the session until `done` holds, the process is gone or `patience` ends; whether `done` came to hold.
template <class Done>
bool pump_until(IDbkSession* session, const AnsweringClient& client, std::chrono::milliseconds patience, Done done)
{
    const auto deadline = Clock::now() + patience;
    while (!done()) {
        if (client.gone || Clock::now() > deadline)
            return false;
        uint32_t completed = 0;
        session->waitForNextCallback(100, &completed);
    }
    return true;
}

inline bool wait_for_stop(IDbkSession* session, AnsweringClient& client, long wanted,
                          std::chrono::milliseconds patience = std::chrono::seconds(60))
{
    return pump_until(session, client, patience, [&] { return client.stops >= wanted; });
}

// Pumps until the process object is gone; whether it went within `patience`.
inline bool wait_for_end(IDbkSession* session, AnsweringClient& client, std::chrono::milliseconds patience)
{
    const auto deadline = Clock::now() + patience;
    while (!client.gone && Clock::now() < deadline) {
        uint32_t completed = 0;
        session->waitForNextCallback(20, &completed);
    }
    return client.gone;
}

// A session of the kernel library at `library`, started with `client`; null, with a line on standard error, when the
// library cannot be loaded.
inline IDbkSession* open_session(const std::string& library, const char* tool, AnsweringClient& client)
{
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

} // namespace qz::dbk::client
