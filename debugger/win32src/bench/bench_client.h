// What the kernel's bench drivers share: the answering client with a breakpoint (whose condition is false at every
// hit), the kernel beside the drivers, and a program started under it up to its first stop.
#pragma once

#include "debugger/win32src/client/answering_client.h"

#include <string>

namespace qz::dbk::bench {

using client::Clock;
using client::wait_for_stop;

class Client final : public client::AnsweringClient, public IDbkBkPtClntOps {
public:
    HResult QueryInterface(const Guid& id, void** out) override { return AnsweringClient::QueryInterface(id, out); }
    uint32_t AddRef() override { return AnsweringClient::AddRef(); }
    uint32_t Release() override { return AnsweringClient::Release(); }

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
    // The wait that delivers this goes on to the end of its time-out, so the time is taken here.
    HResult ntfyProcObjectDeleted(IDbkProc* proc) override
    {
        ended = Clock::now();
        return AnsweringClient::ntfyProcObjectDeleted(proc);
    }

    const char* condition = nullptr;
    long conditionErrors = 0;
    long hits = 0;
    Clock::time_point ended; // when the process object went
};

// The session of the kernel beside the driver (`self` is its argv[0]), started with `client`; null when it cannot
// be loaded.
inline IDbkSession* open_session(const std::string& self, const char* tool, Client& client)
{
    return client::open_session(self.substr(0, self.find_last_of('/') + 1) + "../bin/libVTRdbk41.so", tool, client);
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
