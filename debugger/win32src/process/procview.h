// What the parts of a debuggee see of the process and the thread that own them. The handlers, breakpoints,
// evaluators, remote-call handlers, event log and disassembly cursor hold a process as a ProcView or W32ProcView and
// a thread as a W32ThreadView; the process and its threads implement the views, and the parts reach nothing else of
// them.
#pragma once

#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/dbktypes.h"
#include "platform/debugging.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::dbk {

// How a process came under the kernel.
enum class StartMode : uint32_t { SPAWNED = 0, CREATED = 1, ATTACHED = 2, RPC_ATTACHED = 4 };

class BkPtSet;
class EvHndlr;
class EvHndlrs;
class Eval32;
class IAddrBkPt;
class IEvaluatorBase;
class IProc;
class ILinkUnit;
class LogEvMgr;
class PEFile;
struct ProcRpcTrace;
class ReturnFromFunctionHndlr;
class RunHndlr;
class SessionView;
class W32EvThread;
class W32TContext;
class W32ThreadView;
struct DbgEvent;
struct LineAt;
enum class ContVal : uint32_t;

// The exit code of a program that the kernel terminates.
inline constexpr uint32_t terminate_exit_code = 99;

enum class ProcType : uint32_t { UNKNOWN = 0, GUI = 1, CONSOLE = 2, ORB = 4 };
// The state that procState reports: a program runs from its create event to its exit event. No process of this kernel
// enters HELD; a process in it keeps its breakpoints as they are while its modules come and go.
enum class ProcState : uint32_t { NOT_RUNNING = 0, RUNNING = 1, HELD = 2 };
// Whether a page protection of the kernel is put on or taken off, and which code pages a stop protects.
enum class Protect : uint32_t { OFF, ON };
enum class ProtectedPages : uint32_t { ALL_CODE, WITH_LINE_STARTS };
// What a debug-event routine of W32Proc did with the event: decided its continue value, or reduced it to another
// handler, which decides.
enum class EventOutcome : uint32_t { DECIDED = 1, REDUCED = 2 };

// The options that the client sets on a process.
struct ProcOpts {
    bool stopOnDllLoad = false;
    bool stopOnDllUnload = false;
    std::vector<DbkExceptRange> firstChanceRanges;
    bool onResumeSetHandled = false;
    uint32_t tracedEventsMask = 0x1F3FF;
    uint32_t variableViewMask = 0;
    std::string disasmHexConst;
    bool hexConstSet = false;
    bool restrictToDefaultEvaluator = false;
    bool stopOnThreadExit = false;
    std::vector<std::pair<DbkEvalOptKind, std::string>> evaluatorOptions;
};

// A process as its parts use it: its session and client, its options, its program and its memory.
class ProcView {
public:
    virtual SessionView* session() const = 0;
    // The process as the client sees it.
    virtual IDbkProc* asInterface() = 0;
    // The process as the session keeps it.
    virtual IProc* asProc() = 0;
    virtual DbkProcId_t id() const = 0;
    virtual ProcState processState() const = 0;
    virtual ProcType type() const = 0;
    virtual DbkEval defaultEvaluatorKind() const = 0;
    // The handlers of the process, the newest first.
    virtual EvHndlrs& hndlrs() = 0;
    // An event of the thread holds the process; a continue lets it go.
    virtual void suspendedByEvent(uint32_t osThreadId) = 0;
    virtual void resumeFromEvent(ContVal value) = 0;
    // The program stands still and stays so: no event holds it (one that will let it go on), no thread runs, and
    // none is held only by the user, which a stop would let run into its protected code.
    virtual bool standsStill() const = 0;
    virtual void procExitCleanup() = 0;
    virtual ILinkUnit* linkUnitById(DbkLinkUnitId_t id) = 0;
    // The client's call-back object of the process; none once the client let it go.
    virtual IDbkProcClntOps* clntOps() const = 0;
    virtual uint32_t osProcId() = 0;
    virtual ProcOpts& opts() = 0;
    // The path of the program file; empty for a process that has none.
    virtual const std::string& programPath() const = 0;
    // Memory, with the kernel's own int3 bytes hidden on reads.
    virtual bool readMemoryNoPatch(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* read,
                                   uint32_t* osError) = 0;
    virtual DbkRet_t getMemory(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* read) = 0;
    // The modules of the program, and the one that holds an address (none when no module does).
    virtual const std::vector<PEFile*>& modules() const = 0;
    virtual PEFile* peFileMap(uint32_t address) const = 0;
    // Numbers link units process-wide: the id of (evaluator, index), made when asked to.
    virtual DbkLinkUnitId_t linkUnitIdFor(const void* evaluator, uint32_t index, bool create) = 0;

protected:
    ~ProcView() = default;
};

// A 32-bit word of the program's memory; false when it cannot be read whole.
inline bool read_word(ProcView* process, uint32_t address, uint32_t& value)
{
    uint32_t read = 0;
    uint8_t bytes[4] = {};
    if (!process->getMemory(address, 4, bytes, &read).isOk() || read != 4)
        return false;
    std::memcpy(&value, bytes, 4);
    return true;
}

// A Win32 process as its handlers, breakpoints, threads and evaluators use it; the process implements it, and they
// reach nothing else of it.
class W32ProcView : public virtual ProcView {
public:
    // ---- the program and its events
    virtual debugging::HANDLE processHandle() const = 0;
    virtual bool exited() const = 0;
    virtual bool hasCreationError() const = 0;
    virtual bool hasProgramPath() const = 0;
    virtual bool restarting() const = 0;
    virtual void setRestarting(bool restarting) = 0;
    // Starts the program again under this object after its end; answers the creation error.
    virtual uint32_t restart() = 0;
    virtual uint32_t loaderBreakpoint() const = 0;
    virtual W32EvThread* eventThread() const = 0;
    virtual W32ThreadView* threadByOsId(uint32_t osThreadId) const = 0;
    // The thread has exited: the process lets it go.
    virtual void dropThread(W32ThreadView* thread) = 0;
    // The threads of the program, as their parts see them.
    virtual std::vector<W32ThreadView*> w32Threads() const = 0;
    // The debug events, as the default handler hands them on.
    virtual EventOutcome HandleExcept(DbgEvent& event, ContVal& value) = 0;
    virtual ContVal HandleCreateProcess(DbgEvent& event) = 0;
    virtual EventOutcome HandleCreateThread(DbgEvent& event, ContVal& value) = 0;
    virtual EventOutcome HandleExitThread(DbgEvent& event, ContVal& value) = 0;
    virtual ContVal HandleExitProcess(DbgEvent& event) = 0;
    virtual ContVal HandleLoadDll(DbgEvent& event) = 0;
    virtual ContVal HandleUnloadDll(DbgEvent& event) = 0;
    virtual ContVal HandleOds(DbgEvent& event) = 0;
    // Whether the program is being terminated, and the old hosts' end of a program that was told to terminate.
    bool terminating = false;
    bool terminateAtContinue = false;

    // ---- handlers
    virtual RunHndlr* runHndlr() const = 0;
    // The next continue of the thread, which stands on the int3 at `address`, steps it past the breakpoint in the
    // same request. False when the debugging port cannot.
    virtual bool stepPastOnContinue(uint32_t osThreadId, uint32_t address, uint8_t original) = 0;
    virtual bool protectSource(bool on, uint32_t address) = 0;
    virtual void protectAllModules(Protect protect, ProtectedPages pages) = 0;
    virtual bool isLineStart(uint32_t address) const = 0;
    virtual bool isTextAddr(uint32_t address) const = 0;
    virtual bool isAGeneratedSourceFile(const DbkCodePos& position) const = 0;
    // Source files whose lines stepping and the stop at source pass over, while this counts any.
    uint32_t generatedFilesToSkip = 0;
    virtual std::optional<LineAt> sourceLineAt(uint32_t address) const = 0;
    virtual HResult findSourceLine(DbkTargetAddr address, uint32_t* word1, uint32_t* word2, DbkCodePos* position) = 0;
    // The stack pages that a run until return has made inaccessible, by page address.
    struct ProtectedStackPage {
        uint32_t page;
        ReturnFromFunctionHndlr* handler;
        uint32_t oldProtect;
    };
    virtual std::map<uint32_t, ProtectedStackPage>& protectedStackPages() = 0;

    // ---- breakpoints and the ORB and OLE handlers
    virtual DbkRet_t setMemory(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t* written) = 0;
    // A write of the kernel's own: a breakpoint byte or a restored instruction.
    virtual bool writeRaw(uint32_t address, const uint8_t* buffer, uint32_t count) = 0;
    virtual BkPtSet& bkPts() = 0;
    // A data breakpoint goes into the process's watch of pages and debug registers (false when it cannot be placed),
    // or out of it.
    virtual bool addDataBkPt(IAddrBkPt* bkPt) = 0;
    virtual void delDataBkPt(IAddrBkPt* bkPt) = 0;
    virtual LogEvMgr& eventLog() = 0;
    virtual ProcRpcTrace& rpcTrace() = 0;
    virtual std::vector<ILinkUnit*> linkUnits() const = 0;
    virtual HResult getSrcLines(uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId, uint32_t context,
                                DbkRet_t* ret) = 0;

    // ---- evaluation
    // The page of the program's own that calls into it use: obtained once per run of the program, then its code and
    // the argument stack that grows down from its end. Every evaluator of the process shares it.
    struct SafePage {
        // The page is asked for at the loader's breakpoint: a thread calls VirtualAlloc and returns onto that
        // breakpoint, runs the stub written at the page's start, and gets its registers and stack words back.
        enum class State : uint32_t {
            notBegun,    // before the loader's breakpoint
            allocating,  // the thread is in VirtualAlloc
            stubWritten, // the thread runs the stub at the page's start
            stubRan,     // the stub's int3 was hit; the thread is about to be restored
            pageReady,   // the page is there for calls
            unavailable, // no VirtualAlloc, or it gave no page
        };
        State state = State::notBegun;
        uint32_t page = 0;
        // VirtualAlloc's return address and arguments: anywhere, one page, committed, readable, writable and runnable.
        std::array<uint32_t, 5> callWords = {0, 0, 4096, 0x1000, 0x40};
        std::array<uint32_t, 5> savedWords = {};
        DbkRegisterBlock savedRegs = {};
        uint32_t code = 0;   // the safe-call code, at the start of the page once it is written
        uint32_t nAlloc = 0; // bytes given out as argument stack
        uint32_t nAvail = 0; // bytes that may be given out
    };
    virtual SafePage& safePage() = 0;
    // The page of the kernel's own in the program, once it is ready; 0 before.
    virtual uint32_t safeCallPage() const = 0;
    virtual uint32_t rtlUnwindAddr() = 0;
    virtual IEvaluatorBase* evaluatorAtAddr(uint32_t address) = 0;
    virtual IEvaluatorBase* findEvaluator(DbkEval kind) = 0;
    virtual const std::vector<IEvaluatorBase*>& evaluators() const = 0;
    // The return address of the call into the program that an evaluator of the process has running, if one has.
    virtual std::optional<uint32_t> runningCallReturn() const = 0;
    virtual Eval32* busyEvaluator() const = 0;
    virtual void resetEvaluators() = 0;
    virtual HResult isEvaluatorBusy(uint32_t* busy) = 0;
    virtual bool exportSymbolName(uint32_t address, char* buffer, uint32_t size) const = 0;

protected:
    ~W32ProcView() = default;
};

// A thread of a process as its parts use it.
class ThreadView {
public:
    // The operating system's id of the thread, 0 for a thread that has none.
    virtual uint32_t osThreadId() const = 0;
    virtual DbkThreadId_t id() const = 0;
    // The thread as the client sees it.
    virtual IDbkThread* asInterface() = 0;
    virtual DbkTState state() const = 0;
    virtual void setState(DbkTState state) = 0;
    virtual bool isStopped() const = 0;
    virtual bool userSuspended() const = 0;
    virtual Flags<DbkTStop> whyStopped() const = 0;
    virtual void changeWhyStopped(Flags<DbkTStop> reasons) = 0;
    virtual IDbkThreadClntOps* clntOps() const = 0;
    // A call into the program runs in this thread. When it has ended, or the thread runs on without it, the client
    // is told once, with ntfyThread(FCALL_DONE).
    virtual void functionCallBegun() = 0;
    virtual void functionCallEnded() = 0;

protected:
    ~ThreadView() = default;
};

// A Win32 thread as its handlers, breakpoints and evaluators use it.
class W32ThreadView : public virtual ThreadView {
public:
    virtual W32ProcView* procView() const = 0;
    virtual W32TContext* context() = 0;
    // The registers as the thread's context holds them.
    virtual const DbkRegisterBlock& registers() = 0;
    virtual debugging::HANDLE handle() const = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // The evaluator that serves the thread now, when it is still one of the process's.
    virtual Eval32* currEvaluator() const = 0;
    virtual void setCurrEvaluator(IEvaluatorBase* evaluator) = 0;
    // Writes the safe-call code of the thread's evaluator into the program, for a call that the kernel makes.
    virtual void prepareSafeCall() = 0;

    // The handler whose single step the thread is executing.
    EvHndlr* stepHandler = nullptr;
    uint32_t lastBreakpointAddress = 0;
    bool stopReported = false;
    struct RepeatRecord {
        uint32_t lastAddress = 0;
        bool isSet = false;
        uint32_t count = 0;
    } firstChanceRepeat;
    // The last exception that the program met, whether it stopped the thread or not, and the event that brought it.
    struct LastException {
        debugging::EXCEPTION_RECORD record = {};
        bool haveRecord = false;
        int64_t eventNumber = -1;
    } lastException;
    DbkExceptionInfo exceptionInfo = {};
    // The run-time library's record of the C++ exception event at which the thread last stopped.
    std::array<uint8_t, 120> xevRecord = {};

protected:
    ~W32ThreadView() = default;
};

} // namespace qz::dbk
