// The debugging session as the processes, threads, handlers and evaluators below it use it: the session implements
// this view, and they reach nothing else of it.
#pragma once

#include "debugger/win32src/dbkintf.h"
#include "platform/message_queue.h"
#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace qz::dbk {

class CrossProcStepMap;
class IProc;
class OleRpcJitHook;
class OrbEvThread;
class W32EvThread;
class W32Proc;
class W32ProcView;
class W32Thread;
class WMHooks;
struct DbgEvent;
enum class ContVal : uint32_t;

// A guard is taken by the client thread only; the bound only keeps a fault from becoming a hang.
inline constexpr platform::Milliseconds api_section_bound = std::chrono::seconds(60);

// The session's options.
struct SessionOpts {
    uint32_t monitorSpawnedProcs = 1;
    std::string javaVmParams;
    DbkEval defaultEvaluator = DbkEval::QZC;
};

class SessionView {
public:
    // ---- the API guard and the last error
    // The section that every operation of the kernel's interfaces holds, and the depth of nested guards.
    virtual platform::CriticalSection& apiSection() = 0;
    virtual int& apiDepth() = 0;
    virtual void setLastErr(const DbkErrInfo& info) = 0;
    // Fills the last-error record with an OS error; the answer tells the client to read it.
    virtual DbkRet_t osError(DbkErr code, uint32_t osError) = 0;
    virtual uint32_t nextDeferredNumber() = 0;
    virtual void setCallBackDone() = 0;

    // ---- the client, the host and the options
    virtual IDbkSessionClntOps* clntOps() const = 0;
    virtual bool isNT() const = 0;
    // The programs' host, as a program's debugging port reports it with the program's creation.
    virtual void learnHost(uint32_t osProcessId) = 0;
    virtual const SessionOpts& opts() const = 0;
    virtual platform::WindowHandle synchWindow() const = 0;

    // ---- processes and threads
    virtual DbkThreadId_t nextThreadId() = 0;
    // A process whose program has ended and that no restart keeps: the session lets it go.
    virtual void forgetEndedProcess(W32ProcView* process) = 0;
    virtual CrossProcStepMap& crossProcStepMap() = 0;
    virtual WMHooks& wmHooks() = 0;

    // ---- the event thread and the continue decisions
    // The one thread of the session that talks to the Win32 programs, started by the first call, and the one whose
    // event is being handled.
    virtual W32EvThread* eventThread() = 0;
    virtual W32EvThread* currentEventThread() const = 0;
    // Hands the process to the event thread for creation or attach and waits until it is done.
    virtual void waitOnInit(W32Proc* process) = 0;
    // The events of a process that the session no longer follows are continued unseen.
    virtual void ignoreProcessEvents(uint32_t osProcessId) = 0;
    // The debug event that the event thread has handed over.
    virtual DbgEvent& eventOf(W32EvThread* eventThread) = 0;
    // Whether this thread is the client thread inside the handling of an event, where it waits for the next one.
    virtual bool insideEventHandling() const = 0;
    // The handlers have decided on the event: the event thread may go on, and with `blocked` the client thread first
    // takes the section in which it waits for the next event.
    virtual void releaseEventThread(W32EvThread* eventThread, bool blocked) = 0;
    // The continue decisions that the client side makes and the event thread applies: a continue value for the
    // event that holds a process, the continue of an event that holds one unless one is queued, a thread that stays
    // stopped, and whether its stop is queued and not yet reported.
    virtual void queueContinue(ContVal value, IProc* process) = 0;
    virtual void letHeldEventGo(IProc* process) = 0;
    virtual void queueNoContinue(W32Thread* thread) = 0;
    virtual bool stopQueued(const W32Thread* thread) = 0;
    // Reports the stops of the decisions made. A decision that keeps the program frozen leaves nothing for the event
    // thread to do, so the stop is reported without waiting for it; else the event thread applies them first.
    virtual void settleContinues(W32EvThread* eventThread) = 0;

    // ---- the ORB and OLE event sources
    // The ORB event thread, started by the first call; none when the ORB event library cannot be loaded.
    virtual OrbEvThread* orbEvThread() = 0;
    virtual OleRpcJitHook& oleJitHook() = 0;

    // ---- the number of the debug event at hand
    // Counts every Win32 debug event of the session and every ADVANCE event; handlers and breakpoint handlers keep
    // it to know the current event. Each session counts its own events: another session's, counted here too, would
    // make this session's current event look like an old one.
    uint32_t eventNumber() const { return eventCounter_.load(); }
    void countEvent() { ++eventCounter_; }

protected:
    ~SessionView() = default;

private:
    std::atomic<uint32_t> eventCounter_{0};
};

} // namespace qz::dbk
