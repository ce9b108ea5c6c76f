// The debugging session and the road of a debug event to the client's thread.
//
// The session IDbk is the root of the kernel. It owns the hidden synchronization window, through which all work
// reaches the client's thread, the API guard that serializes every operation, the processes, the last-error record
// and the debug-event thread. That thread creates or attaches the debuggees, waits for their events and applies the
// continue decisions that the client side queues in ContinueParms; each event reaches the client thread as a message
// to the window, or directly while the client thread waits for the next event inside a handler (ApiThreadBlocked).
#pragma once

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/dbkcom.h"
#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/handlers/evhndlr.h"
#include "debugger/win32src/orb_ole/olerpc.h"
#include "debugger/win32src/process/crossproc.h"
#include "debugger/win32src/process/wmhooks.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/synchmsg.h"
#include "platform/message_queue.h"
#include "platform/sync.h"

#include <atomic>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace qz::dbk {

class IDbk;
class IProc;
class OrbEvThread;
class PsHelper;
class RemoteHosts;
class W32Proc;
class W32Thread;
class Eval32;
class W32EvThread;
enum class StartMode : uint32_t;

// The password that an OLE RPC attach to a remote host gives its connection: the setting "RpcAttachPassword" of the
// current user's key "Software\Vestrio\Debugger", else the product's placeholder.
std::string rpcAttachPassword();

// How the debug-event thread hands the next event straight to a client thread that waits for it.
class ApiThreadBlocked {
public:
    bool exchangeBlocked(bool blocked);
    // Leaves the section that doEvent entered and, when enabled, waits for the next event's OS process id (0: none).
    uint32_t block(const std::atomic<bool>& eventThreadAlive);
    void wake(uint32_t osProcessId);
    void setEnabled(bool enabled);
    platform::CriticalSection& section() { return section_; }
    const platform::CriticalSection& section() const { return section_; }

private:
    platform::Event event_{platform::Event::Reset::automatic};
    std::atomic<uint32_t> result_{0};
    platform::CriticalSection section_;
    std::mutex flags_;
    bool enabled_ = false;
    bool blocked_ = false;
};

class W32EvThread;

// The continue decisions that the client side makes and the event thread applies.
class ContinueParms {
public:
    static constexpr size_t maxProcsPendingApply = 10;

    explicit ContinueParms(IDbk* session) : session_(session) {}
    void set(ContVal value, IProc* process);
    void setNoContinue(W32Thread* thread);
    // Continues the event that holds the process, unless no event holds it or a continue of it is queued already.
    // With the queue full, it first waits for the event thread to apply what is queued, while that thread lives.
    void letHeldEventGo(IProc* process, const std::atomic<bool>* eventThreadAlive);
    // The session ends: no stop is reported any more, so only decisions that the event thread carries out stay
    // queued, and the queue drains.
    void dropStops();
    void addIgnoredProc(W32EvThread* thread, uint32_t osProcessId, uint32_t osThreadId);
    // Runs on the event thread.
    void apply(W32EvThread* thread);
    // Waits until the event thread has applied what was queued; false when the event thread is gone.
    bool WaitOnApply(const std::atomic<bool>& eventThreadAlive);
    // When no decision waits that only the event thread can carry out (every queued one keeps its program frozen),
    // counts the stopped threads as apply() would and returns true: the client need not wait for the event thread.
    bool settleWithoutEventThread();
    // True while the thread's stop is queued and not yet reported: no handler of the same event lets it go again.
    bool stopQueued(const W32Thread* thread);
    void doStoppedCallBacks();
    // Drops every decision about a process that is going away.
    void forget(IProc* process);
    // Set whenever a decision is queued, so that an event thread with nothing to wait for wakes at once.
    platform::Event& queued() { return queued_; }

private:
    struct Pending {
        ContVal value;
        IProc* process;
        W32Thread* thread;
    };
    void push(Pending entry);

    IDbk* session_;
    std::mutex mutex_;
    platform::Event applied_{platform::Event::Reset::automatic};
    platform::Event queued_{platform::Event::Reset::automatic};
    uint32_t stoppedThreads_ = 0;
    struct {
        bool pending = false;
        uint32_t pid = 0, tid = 0;
    } ignoredContinue_;
    std::deque<Pending> queue_;
};

// The one thread of a session that talks to the Win32 debuggees.
class W32EvThread {
public:
    explicit W32EvThread(IDbk* session);
    ~W32EvThread();

    // Hands a process over for creation or attach and waits until it is done.
    void waitOnInit(W32Proc* process);
    DbgEvent& current() { return current_; }
    platform::Event& handledDbgEvEv() { return handled_; }
    void ignorePid(uint32_t pid)
    {
        std::lock_guard lock(ignoredMutex_);
        ignored_.push_back(pid);
    }
    // The session ends: an event handed over that nobody will handle any more is continued by the thread itself.
    void abandonHandOver()
    {
        abandoned_ = true;
        handled_.set();
    }
    // Waits until no debuggee is left, as long as one ends within the bound of the one before; true when none is.
    bool waitUntilIdle(platform::Milliseconds bound);
    const std::atomic<bool>& alive() const { return running_; }
    // The event of a process has been continued: it can produce the next one.
    void answered(uint32_t osProcessId) { unanswered_.erase(osProcessId); }

private:
    void main();
    // Starts the program that a creator waits for, if there is one.
    void startPendingProcess();
    bool waitForEv32(uint32_t milliseconds);

    IDbk* session_;
    std::atomic<bool> alive_{true};   // cleared when the session wants the thread gone
    std::atomic<bool> running_{true}; // cleared when the thread has left its loop
    std::atomic<bool> abandoned_{false};
    std::atomic<W32Proc*> pendingInit_{nullptr};
    platform::Event wakeForInit_{platform::Event::Reset::automatic};
    platform::Event handled_{platform::Event::Reset::manual};
    DbgEvent current_;
    std::mutex ignoredMutex_;
    std::vector<uint32_t> ignored_;
    std::atomic<int> nProcsMonitored_{0};
    uint32_t messageCounter_ = 0;
    uint32_t failCount_ = 0;
    bool posted_ = false;
    std::set<uint32_t> expectedCreates_; // programs that this session started, whose creation is still to come
    std::set<uint32_t> unanswered_;      // processes frozen on an event that awaits a decision
    std::thread thread_;
};

class IDbkAuxImpl final : public DbkObject<IDbkAux> {
public:
    explicit IDbkAuxImpl(IDbk* session) : session_(session) {}
    uint32_t setBlockProcEvents(uint32_t block) override;
    InterfaceIds interface_ids() const override;
    const char* className() const override { return "IDbkAux"; }
    void forgetSession() { session_ = nullptr; }

private:
    IDbk* session_;
};

class IDbk final : public DbkObject<IDbkSession>, public SessionView {
public:
    static IDbk* createSession();
    static IDbk* moduleSession();

    HResult start(IDbkSessionClntOps* clntOps) override;
    HResult createProcess(DbkProcId_t* procId, IDbkProcClntOps* procClntOps, DbkHostId_t hostId, const char* path,
                          const char* args, const char* environment, const char* directory, DbkRet_t* ret) override;
    HResult attachProcess(DbkProcId_t* procId, IDbkProcClntOps* procClntOps, DbkHostId_t hostId, uint32_t osProcessId,
                          platform::Event* attached, DbkRet_t* ret) override;
    HResult destroyProcess(DbkProcId_t procId, DbkRet_t* ret) override;
    HResult getProcIds(DbkProcId_t* ids, uint32_t capacity, uint32_t* count, DbkRet_t* ret) override;
    HResult getProc(DbkProcId_t procId, IDbkProc** proc, DbkRet_t* ret) override;
    HResult getLastErrInfo(DbkErrInfo* info, DbkRet_t* ret) override;
    HResult destruct(DbkRet_t* ret) override;
    HResult evaluate(const char* expression, char* resultBuffer, uint32_t bufferSize, uint32_t* editable,
                     uint32_t sideEffectsAllowed, const char* format, uint32_t* location, uint32_t* size,
                     int32_t* result, DbkRet_t* ret) override;
    HResult getOpt(DbkOption* option, DbkRet_t* ret) override;
    HResult setOpt(const DbkOption* option, DbkRet_t* ret) override;
    HResult waitForNextCallback(uint32_t timeoutMilliseconds, uint32_t* completed) override;
    HResult connectToHost(const char* hostName, const char* password, DbkHostId_t* hostId, DbkRet_t* ret) override;
    HResult getConnectionInfo(DbkHostId_t hostId, const char** hostName, DbkRet_t* ret) override;
    HResult enumerateOSProcs(DbkHostId_t hostId, uint32_t* count, DbkRet_t* ret) override;
    InterfaceIds interface_ids() const override;
    const char* className() const override { return "IDbk"; }

    IDbkAuxImpl* auxObject() const { return aux_; }
    IDbkSessionClntOps* clntOps() const override { return clntOps_.get(); }
    bool isNT() const override { return isNT_; }
    // Takes the system that a program's debugging port reports with its creation: the hosts of the programs are
    // what the rules of the old hosts hang on, and the process helper follows it.
    void learnHost(uint32_t osProcessId) override;
    // A Win32 program debugged here, of the kind that the old hosts allow one of.
    bool hasNativeDebuggee() const;
    const SessionOpts& opts() const override { return opts_; }
    platform::WindowHandle synchWindow() const override { return synchWnd_; }

    // The API guard.
    platform::CriticalSection& apiSection() override { return apiSection_; }
    int& apiDepth() override { return apiDepth_; }
    bool inApi() const { return apiDepth_ > 0; }
    bool blockProcEvents() const { return blockFlag_; }
    void setBlockProcEvents(bool block) { blockFlag_ = block; }

    // The last-error record and deferred numbers.
    uint32_t nextDeferredNumber() override { return ++deferredCounter_; }
    void setLastErr(const DbkErrInfo& info) override { lastErr_ = info; }
    DbkRet_t osError(DbkErr code, uint32_t osError) override;

    DbkProcId_t nextProcId() { return ++procIdCounter_; }
    DbkThreadId_t nextThreadId() override { return ++threadIdCounter_; }
    W32Proc* findByOsPid(uint32_t osProcessId) const;
    DbkRet_t findOrConnectHost(const char* hostName, const char* password, DbkHostId_t* hostId);
    IProc* findById(DbkProcId_t id) const;
    void forgetProcess(IProc* process);
    void forgetEndedProcess(W32ProcView* process) override;
    void setCallBackDone() override { callBackDone_ = true; }

    CrossProcStepMap& crossProcStepMap() override { return stepMap_; }
    // The window-message hooks that the session's threads share.
    WMHooks& wmHooks() override { return wmHooks_; }
    PsHelper& psHelper();

    W32EvThread* eventThread() override;
    // The ORB event thread, started by the first call; none when the ORB event library cannot be loaded.
    OrbEvThread* orbEvThread() override;
    OleRpcJitHook& oleJitHook() override { return oleJitHook_; }
    W32EvThread* currentEventThread() const override { return currentEvThread_; }
    ContinueParms& continueParms() { return continueParms_; }
    ApiThreadBlocked& apiThreadBlocked() { return apiBlocked_; }
    DbgEvent& eventOf(W32EvThread* eventThread) override { return eventThread->current(); }
    void releaseEventThread(W32EvThread* eventThread, bool blocked) override;
    void settleContinues(W32EvThread* eventThread) override;
    void waitOnInit(W32Proc* process) override { eventThread()->waitOnInit(process); }
    void ignoreProcessEvents(uint32_t osProcessId) override { eventThread()->ignorePid(osProcessId); }
    bool insideEventHandling() const override { return apiBlocked_.section().held_by_this_thread(); }
    void queueContinue(ContVal value, IProc* process) override { continueParms_.set(value, process); }
    void letHeldEventGo(IProc* process) override
    {
        continueParms_.letHeldEventGo(process, evThread_ ? &evThread_->alive() : nullptr);
    }
    void queueNoContinue(W32Thread* thread) override { continueParms_.setNoContinue(thread); }
    bool stopQueued(const W32Thread* thread) override { return continueParms_.stopQueued(thread); }

    platform::LResult synchWndProc(uint32_t message, platform::WParam wparam, platform::LParam lparam);

private:
    IDbk();
    ~IDbk() override;
    // The window's messages, each handled from its record (synchwnd.cpp).
    platform::LResult handleMessage(const synch_message::Message& message);
    platform::LResult handleHookReport(const platform::CopyData& data);
    void handleSocketEvent(const synch_message::SocketEvent& socket);
    void handleWin32Event(W32EvThread* thread);
    void handleAdvance(DbgEvent* posted, W32EvThread* eventThread);
    void handleJavaEvent(DbgEvent* posted, W32EvThread* thread);
    void handleWin16Event(W32EvThread* thread);
    void handleProcCreate(W32EvThread* thread);
    void continueUnclaimed(W32EvThread* thread);
    void handleOrbEvent(OrbEvThread* thread);
    // Tells the client of a process that the session made by itself, and takes the call-backs it hands back.
    void announceSpawned(IProc* process);
    // Messages 1822 and 1824: 1 when a process object was made.
    platform::LResult handleRpcAttach(const synch_message::RpcAttach& attach);

    DbkRet_t createRemoteProcess(DbkProcId_t* procId, IDbkProcClntOps* procClntOps, DbkHostId_t hostId,
                                 const char* path, const char* args, const char* environment, const char* directory);
    DbkRet_t attachRemoteProcess(DbkProcId_t* procId, IDbkProcClntOps* procClntOps, DbkHostId_t hostId,
                                 uint32_t osProcessId);

    IDbkAuxImpl* aux_;
    std::unique_ptr<RemoteHosts> hosts_; // the connections to debug servers and their processes
    std::unique_ptr<PsHelper> psHelper_;
    CrossProcStepMap stepMap_;
    WMHooks wmHooks_;
    std::vector<IProc*> processes_;
    std::unique_ptr<W32EvThread> evThread_;
    std::unique_ptr<OrbEvThread> orbEvThread_;
    bool orbEvThreadTried_ = false;
    std::vector<std::shared_ptr<platform::Event>> rpcAttachEvents_; // kept while their processes may set them
    OleRpcJitHook oleJitHook_;
    W32EvThread* currentEvThread_ = nullptr;
    ContinueParms continueParms_{this};
    ApiThreadBlocked apiBlocked_;
    uint32_t deferredCounter_ = 0;
    platform::ComRef<IDbkSessionClntOps> clntOps_;
    bool callBackDone_ = false;
    platform::WindowHandle synchWnd_ = 0;
    bool timerRunning_ = false;
    DbkErrInfo lastErr_;
    SessionOpts opts_;
    bool blockFlag_ = false;
    DbkProcId_t procIdCounter_ = 0;
    DbkThreadId_t threadIdCounter_ = 0;
    platform::CriticalSection apiSection_;
    int apiDepth_ = 0;
    bool inHandler_ = false;
    uint32_t blockCount_ = 0;
    std::deque<platform::Message> queued_;
    bool started_ = false;
    bool isNT_ = hostIsNT(); // from the version query, until a program's port tells
    static bool hostIsNT();
    Eval32* constantEvaluator_ = nullptr; // made by the first evaluate of a constant
};

} // namespace qz::dbk
