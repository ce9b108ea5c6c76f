// The debugging session as the processes, threads, handlers and evaluators below it use it: the session implements
// this view, and they reach nothing else of it.
#pragma once

#include "debugger/win32src/dbkintf.h"
#include "platform/message_queue.h"
#include "platform/sync.h"

#include <cstdint>

namespace qz::dbk {

class ApiThreadBlocked;
class ContinueParms;
class CrossProcStepMap;
class OleRpcJitHook;
class OrbEvThread;
class W32EvThread;
class W32ProcView;
class WMHooks;
struct DbgEvent;
struct SessionOpts;

// A guard is taken by the client thread only; the bound only keeps a fault from becoming a hang.
inline constexpr platform::Milliseconds api_section_bound = std::chrono::seconds(60);

class SessionView {
public:
    // ---- the API guard and the last error
    virtual platform::CriticalSection& apiSection() = 0;
    virtual int& apiDepth() = 0;
    virtual bool inApi() const = 0;
    virtual void setLastErr(const DbkErrInfo& info) = 0;
    virtual uint32_t nextDeferredNumber() = 0;
    virtual void setCallBackDone() = 0;

    // ---- the client, the host and the options
    virtual IDbkSessionClntOps* clntOps() const = 0;
    virtual bool isNT() const = 0;
    virtual const SessionOpts& opts() const = 0;
    virtual platform::WindowHandle synchWindow() const = 0;

    // ---- processes and threads
    virtual DbkThreadId_t nextThreadId() = 0;
    // A process whose program has ended and that no restart keeps: the session lets it go.
    virtual void forgetEndedProcess(W32ProcView* process) = 0;
    virtual ContinueParms& continueParms() = 0;
    virtual ApiThreadBlocked& apiThreadBlocked() = 0;
    virtual W32EvThread* currentEventThread() const = 0;
    // The debug event that the event thread has handed over.
    virtual DbgEvent& eventOf(W32EvThread* eventThread) = 0;
    // The handlers have decided on the event: the event thread may go on, and with `blocked` the client thread first
    // takes the section in which it waits for the next event.
    virtual void releaseEventThread(W32EvThread* eventThread, bool blocked) = 0;
    // Reports the stops of the decisions made. A decision that keeps the program frozen leaves nothing for the event
    // thread to do, so the stop is reported without waiting for it; else the event thread applies them first.
    virtual void settleContinues(W32EvThread* eventThread) = 0;
    virtual CrossProcStepMap& crossProcStepMap() = 0;
    virtual WMHooks& wmHooks() = 0;

    // ---- the ORB and OLE event sources
    // The ORB event thread, started by the first call; none when the ORB event library cannot be loaded.
    virtual OrbEvThread* orbEvThread() = 0;
    virtual OleRpcJitHook& oleJitHook() = 0;

protected:
    ~SessionView() = default;
};

} // namespace qz::dbk
