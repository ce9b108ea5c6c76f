// Processes of a debugging session. IProc keeps what every target shares: ids, state, options, threads, the
// handler stack, the client's call-back object, the link-unit numbering and the evaluators. W32Proc is a local Win32
// debuggee: it is created or attached on the debug-event thread, handles each of its debug events, reads and writes
// its memory through a small page cache, and turns the commands run, stop, terminate and restart into handlers.
#pragma once

#include "debugger/win32src/dbkcom.h"
#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/handlers/evhndlr.h"
#include "debugger/win32src/orb_ole/rpctrace.h"
#include "debugger/win32src/process/pages.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/thread32.h"
#include "platform/debugging.h"
#include "platform/sync.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qz::dbk {

class W32EvThread;
class IDisasm;
class PEFile;
class IEvaluatorBase;
class ILinkUnit;
class RunHndlr;
class DefW32Hndlr;
class BkPtSet;
class DataBkPtSummary;
class LogEvMgr;
class ReturnFromFunctionHndlr;
class FCallHndlr;
class Eval32;

// Recently read 1024-byte pages of the debuggee, emptied before every write and every continue.
class MemCache {
public:
    static constexpr uint32_t pageSize = 1024;
    static constexpr size_t capacity = 20;

    explicit MemCache(debugging::HANDLE process) : process_(process) {}
    ~MemCache();
    MemCache(const MemCache&) = delete;
    MemCache& operator=(const MemCache&) = delete;
    // False for a read of a page size or more, or when a page cannot be filled.
    bool read(uint32_t address, uint8_t* buffer, uint32_t length);
    void flushCache();

private:
    struct Slot {
        uint32_t base;
        std::array<uint8_t, pageSize> bytes;
    };
    const Slot* findPage(uint32_t address);

    debugging::HANDLE process_;
    std::vector<std::unique_ptr<Slot>> slots_; // the most recently used first
    std::vector<std::unique_ptr<Slot>> spare_; // emptied by a flush, for the pages read next
};

class IProc : public DbkObject<IDbkProc>, public virtual ProcView {
public:
    IProc(SessionView* session, DbkProcId_t id, IDbkProcClntOps* clntOps);

    HResult procType(uint32_t* kind, uint32_t* subKind) override;
    HResult procState(uint32_t* state) override;
    HResult dbkProcId(DbkProcId_t* procId) override;
    HResult dbkHostId(DbkHostId_t* hostId) override;
    HResult getThreadIds(DbkThreadId_t* ids, uint32_t capacity, uint32_t* count, DbkRet_t* ret) override;
    HResult getThread(DbkThreadId_t threadId, IDbkThread** thread) override;
    HResult getDisasm(IDbkDisasm** disasm) override;
    HResult getOpt(DbkOption* option, DbkRet_t* ret) override;
    HResult setOpt(const DbkOption* option, DbkRet_t* ret) override;
    HResult getLinkUnit(DbkLinkUnitId_t linkUnitId, IDbkLinkUnit** linkUnit) override;
    HResult setClntOps(IDbkProcClntOps* clntOps) override;
    InterfaceIds interface_ids() const override;
    void DbkRelease() override;

    DbkProcId_t id() const override { return id_; }
    SessionView* session() const override { return session_; }
    IDbkProc* asInterface() override { return this; }
    IProc* asProc() override { return this; }
    IDbkProcClntOps* clntOps() const override { return clntOps_.get(); }
    void dropClntOps() { clntOps_ = nullptr; }
    ProcState processState() const override { return state_; }
    ProcType type() const override { return type_; }
    void setHostId(DbkHostId_t host) { hostId_ = host; }
    EvHndlrs& hndlrs() override { return hndlrs_; }
    ProcOpts& opts() override { return opts_; }
    DbkEval defaultEvaluatorKind() const override { return defaultEvalKind_; }

    void addThread(IThread* thread);
    void delThread(IThread* thread);
    IThread* firstThread() const { return firstThread_; }
    // The program stands still and stays so: no event holds it (one that will let it go on), no thread runs, and
    // none is held only by the user, which a stop would let run into its protected code.
    bool standsStill() const override;

    void pushBlockingThreadId(uint32_t osThreadId);
    void popBlockingThreadId();
    uint32_t topBlockingThreadId() const;

    void suspendedByEvent(uint32_t osThreadId) override;
    void resumeFromEvent(ContVal value) override;

    // Numbers link units process-wide: the id of (evaluator, index), made when asked to.
    DbkLinkUnitId_t linkUnitIdFor(const void* evaluator, uint32_t index, bool create) override;

    virtual void applyContinue(ContVal value) = 0;
    // Hands an evaluator option that the client set to every evaluator of the process (a process without evaluators
    // keeps it only).
    virtual void handEvaluatorOption(DbkEvalOptKind, const std::string&) {}
    // A process without a program file or memory of its own (the ORB pseudo-process) has no path and reads nothing.
    const std::string& programPath() const override;
    bool readMemoryNoPatch(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* read,
                           uint32_t* osError) override;
    DbkRet_t getMemory(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* read) override;
    const std::vector<PEFile*>& modules() const override;
    PEFile* peFileMap(uint32_t address) const override;

protected:
    SessionView* session_;
    DbkHostId_t hostId_ = 0;
    platform::ComRef<IDbkProcClntOps> clntOps_;
    EvHndlrs hndlrs_;
    std::vector<IThread*> threads_;
    IThread* firstThread_ = nullptr;
    ProcType type_ = ProcType::UNKNOWN;
    StartMode startMode_ = StartMode::CREATED;
    ProcState state_ = ProcState::NOT_RUNNING;
    DbkProcId_t id_;
    IDisasm* disasm_ = nullptr;
    std::array<uint32_t, 5> blockingIds_ = {};
    int nBlockingIds_ = 0;
    bool blockedOnEvent_ = false;
    uint32_t suspendingThreadId_ = 0; // the thread of the event that stopped the process last
    ProcOpts opts_;
    DbkEval defaultEvalKind_;
    struct CodePosEntry {
        DbkLinkUnitId_t id;
        uint32_t index;
        const void* evaluator;
    };
    std::vector<CodePosEntry> codePosMap_;
    uint32_t codePosCounter_ = 0;
};

class W32Proc final : public IProc, public W32ProcView {
public:
    W32Proc(SessionView* session, DbkProcId_t id, IDbkProcClntOps* clntOps);

    HResult procOsInfo(uint32_t* processHandle, uint32_t* osProcessId, DbkTargetAddr* imageBase,
                       DbkRet_t* ret) override;
    HResult stop(DbkRet_t* ret) override;
    HResult run(DbkRet_t* ret) override;
    HResult runToFirstSource(DbkRet_t* ret) override;
    HResult terminate(uint32_t word, DbkRet_t* ret) override;
    HResult reStart(const char* arguments, DbkRet_t* ret) override;
    HResult getMem(DbkTargetAddr address, uint32_t count, uint8_t* buffer, uint32_t* countRead, DbkRet_t* ret) override;
    HResult setMem(DbkTargetAddr address, uint32_t count, const uint8_t* buffer, uint32_t* countWritten,
                   DbkRet_t* ret) override;
    HResult getMemPAddr(DbkAddr_t address, uint32_t count, uint8_t* buffer, uint32_t* countRead,
                        DbkRet_t* ret) override;
    HResult setMemPAddr(DbkAddr_t address, uint32_t count, const uint8_t* buffer, uint32_t* countWritten,
                        DbkRet_t* ret) override;
    HResult findLineCodes(const DbkCodePos* position, uint32_t iteration1, uint32_t iteration2, DbkRet_t* ret) override;
    HResult findSourceLine(DbkTargetAddr address, uint32_t* word1, uint32_t* word2, DbkCodePos* position) override;
    HResult getSrcLines(uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId, uint32_t context,
                        DbkRet_t* ret) override;
    HResult getNearestSymName(DbkTargetAddr address, char* buffer, uint32_t bufferSize, uint32_t* result) override;
    HResult getLinkName(DbkTargetAddr address, char* buffer, uint32_t bufferSize, uint32_t* result) override;
    HResult disasmAt(DbkAddr_t address, char* text, uint32_t textSize, uint32_t* length, uint32_t* flags,
                     DbkRet_t* ret) override;
    HResult setOpt(const DbkOption* option, DbkRet_t* ret) override;
    HResult getEvaluatorIds(DbkEval* kinds, uint32_t capacity, uint32_t* count, uint32_t* reserved) override;
    HResult getEvaluator(DbkEval kind, IDbkEvaluator** evaluator) override;
    HResult newSrcBkPt(IDbkSrcBkPtClntOps* clntOps, uint32_t createDisabled, IDbkSrcBkPt** bkPt) override;
    HResult newAddrBkPt(IDbkBkPtClntOps* clntOps, DbkAddr_t address, uint32_t length, DbkAccess access,
                        IDbkAddrBkPt** bkPt) override;
    HResult setQGEvBkPt(IDbkBkPtClntOps* clntOps, IDbkQGEvBkPt** bkPt) override;
    HResult setXEvBkPt(IDbkBkPtClntOps* clntOps, IDbkXEvBkPt** bkPt) override;
    HResult setOrbEvBkPt(IDbkBkPtClntOps* clntOps, IDbkOrbEvBkPt** bkPt) override;
    HResult getNextEvent(DbkLogEvent* event, uint32_t* more) override;
    HResult clearPendingLogEvents() override;
    HResult isEvaluatorBusy(uint32_t* busy) override;
    HResult delBkPt(IDbkBkPt* bkPt) override;
    HResult delAllBkPts() override;
    HResult addrOfEnclosingProcedure(DbkTargetAddr address, DbkTargetAddr* start) override;
    const char* className() const override { return "W32Proc"; }
    void DbkRelease() override;

    uint32_t osProcId() override { return osProcessId_; }
    void applyContinue(ContVal value) override;
    // The next continue of the thread, which stands on the int3 at `address`, steps it past the breakpoint in the
    // same request. False when the debugging port cannot.
    bool stepPastOnContinue(uint32_t osThreadId, uint32_t address, uint8_t original) override;
    void procExitCleanup() override;
    ILinkUnit* linkUnitById(DbkLinkUnitId_t id) override;

    // Creation and attach, on the client thread: the event thread does the OS call in doInit.
    DbkRet_t start(const char* path, const char* args, const char* environment, const char* directory);
    // `mode` tells how the attach came: asked for by the client, or by the program's OLE run time.
    DbkRet_t attach(uint32_t osProcessId, platform::Event* attached, StartMode mode = StartMode::ATTACHED);
    // Whether this thread is the client thread inside the handling of an event, where no program can be started.
    bool insideEventHandling() const;
    uint32_t doInit();
    // Starts the program again under this object after its end; answers the creation error.
    uint32_t restart() override;
    // Ends the program when the session ends before it.
    void endWithSession();
    // A child that a debuggee started: its create event is the one being handled.
    void spawned(uint32_t osProcessId);
    platform::Event& initEvent() { return initEvent_; }
    // The event that an attach sets once it is complete, handed to the one who sets it; none when there is none.
    platform::Event* takeAttachedEvent() { return std::exchange(attachedEvent_, nullptr); }

    // The debug events, called by the default handler.
    EventOutcome HandleExcept(DbgEvent& event, ContVal& value) override;
    ContVal HandleCreateProcess(DbgEvent& event) override;
    EventOutcome HandleCreateThread(DbgEvent& event, ContVal& value) override;
    EventOutcome HandleExitThread(DbgEvent& event, ContVal& value) override;
    ContVal HandleExitProcess(DbgEvent& event) override;
    ContVal HandleLoadDll(DbgEvent& event) override;
    ContVal HandleUnloadDll(DbgEvent& event) override;
    ContVal HandleOds(DbgEvent& event) override;
    static bool firstInstrHndlr(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);

    // Memory, with the kernel's own int3 bytes hidden on reads.
    bool readMemoryNoPatch(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* read,
                           uint32_t* osError) override;
    DbkRet_t getMemory(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* read) override;
    DbkRet_t setMemory(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t* written) override;
    // A write of the kernel's own: a breakpoint byte or a restored instruction.
    bool writeRaw(uint32_t address, const uint8_t* buffer, uint32_t count) override;
    bool writeRetried(uint32_t address, const uint8_t* buffer, uint32_t count, uint32_t* written, uint32_t* error);
    // Keeps the code pages with line starts from running (on, no address) or lets them all go again (off); with an
    // address, lets the page of a fault go with a breakpoint at each of its line starts. False when no module holds
    // the address.
    bool protectSource(bool on, uint32_t address) override;
    // Whether a line's code begins at the address.
    bool isLineStart(uint32_t address) const override;
    // Keeps every code page of every module from running (ON) or lets them go again (OFF), for a stop; with
    // WITH_LINE_STARTS only the pages with line starts, as protectSource does.
    void protectAllModules(Protect protect, ProtectedPages pages) override;
    // Whether a stop has made the page of the address inaccessible.
    bool isStopProtected(uint32_t address) const { return stopPages_.contains(page_of(address)); }
    // Whether the position lies in a source file that a tool generated, whose lines stepping passes by.
    bool isAGeneratedSourceFile(const DbkCodePos& position) const override;
    // Takes the breakpoints of a module's pages of source out before the module goes.
    void releaseSourcePages(PEFile& module);
    // Makes the module's page records and its line starts, on first use.
    void buildPageInfo(PEFile& module);
    // Protects (on) every page of the module, or only those with fragments, or gives each protected page its
    // protection back.
    void toggleAccessProtect(PEFile& module, Protect protect, ProtectedPages pages);
    // Whether the address lies in a page of source that protectSource keeps from being run or read.
    bool isProtectedSourcePage(uint32_t address) const;

    W32Thread* threadByOsId(uint32_t osThreadId) const override;
    std::vector<W32ThreadView*> w32Threads() const override;
    void dropThread(W32ThreadView* thread) override;
    debugging::HANDLE processHandle() const override { return createInfo_.hProcess; }
    bool exited() const override { return exited_; }
    bool hasCreationError() const override { return createErr_ != 0; }
    bool restarting() const override { return restarting_; }
    void setRestarting(bool restarting) override { restarting_ = restarting; }
    bool hasProgramPath() const override { return !path_.empty(); }
    RunHndlr* runHndlr() const override { return runHndlr_; }
    uint32_t loaderBreakpoint() const override { return loaderBkpt_; }
    // The page of the kernel's own in the program, once it is ready; 0 before.
    uint32_t safeCallPage() const override
    {
        return safePage_.state == SafePage::State::pageReady ? safePage_.page : 0;
    }
    W32EvThread* eventThread() const override { return evThread_; }
    const std::vector<PEFile*>& modules() const override { return modules_; }
    PEFile* peFileMap(uint32_t address) const override;
    // The evaluator that answers for code at `address`: the one of its module's debug information, else the
    // assembler's; none made here. A process that has neither breaks the kernel's rules: every module comes with
    // an evaluator of its kind or the assembler's.
    IEvaluatorBase* evaluatorAtAddr(uint32_t address) override;
    // The addresses of RtlUnwind and VirtualAlloc in the program, looked up once per run of it; 0 when not there.
    uint32_t rtlUnwindAddr() override;
    uint32_t virtualAllocAddr();
    // The number of the next event of the program: the memory checker's counter while its breakpoint stands, else
    // the process's own.
    uint32_t nextEvCounter();
    void setEvCounter(uint32_t value);
    bool isTextAddr(uint32_t address) const override;
    const std::string& programPath() const override { return path_; }
    // The source line of a code address, from the link units of its module.
    std::optional<LineAt> sourceLineAt(uint32_t address) const override;
    // The unit that answers for an address: its module's unit with debug information, else its first.
    ILinkUnit* unitOfAddress(uint32_t address) const;
    // The module and export that an address lies in ("module.export + 0xN"), for code without debug information.
    bool exportSymbolName(uint32_t address, char* buffer, uint32_t size) const override;
    // The link units of every module, of every evaluator.
    std::vector<ILinkUnit*> linkUnits() const override;

    SafePage& safePage() override { return safePage_; }
    // The process's evaluator of that kind, without making one.
    IEvaluatorBase* findEvaluator(DbkEval kind) override { return evaluatorOfKind(kind, EvaluatorLookup::FIND); }
    // The call into the program that an evaluator of the process has running, or none.
    FCallHndlr* runningCall() const;
    std::optional<uint32_t> runningCallReturn() const override;
    // The evaluator whose request is under way, which calls into the program while its threads run; none else.
    Eval32* busyEvaluator() const override;
    // A thread is about to run: every compiler evaluator ends the evaluation that it began at the stop. Not while a
    // request is under way, whose evaluator thread is inside the evaluator.
    void resetEvaluators() override;
    const std::vector<IEvaluatorBase*>& evaluators() const override { return evaluators_; }

    // Breakpoints, data breakpoints and the event log.
    BkPtSet& bkPts() override { return *bkPts_; }
    DataBkPtSummary& dataBkPts() { return *dataBkPts_; }
    bool addDataBkPt(IAddrBkPt* bkPt) override;
    void delDataBkPt(IAddrBkPt* bkPt) override;
    LogEvMgr& eventLog() override { return *eventLog_; }
    // The OLE and ORB libraries of the program and the handlers that follow their calls.
    ProcRpcTrace& rpcTrace() override { return rpcTrace_; }
    void makeBkPtParts();
    void releaseBkPtParts();
    void bkPtsProcGone();
    // A module came or is about to go: its link units re-verify the breakpoints.
    void reVerifyBkPts(PEFile* module, UnitChange change);

    std::map<uint32_t, ProtectedStackPage>& protectedStackPages() override { return protectedStackPages_; }

private:
    // The steps of HandleExcept: the repeat limit of a first-chance exception, the int3, the single step and the other
    // kinds that a handler may claim, the faults that the kernel causes, the stop on an unhandled exception, the
    // safe-call page at the loader's breakpoint, and the first-chance decision.
    bool repeatsWithoutEnd(W32Thread* thread, const debugging::EXCEPTION_RECORD& record);
    EventOutcome handleBreakpointException(DbgEvent& event, W32Thread* thread,
                                           const debugging::EXCEPTION_DEBUG_INFO& info, ContVal& value);
    EventOutcome handleSingleStep(DbgEvent& event, W32Thread* thread);
    std::optional<EventOutcome> handleKnownException(DbgEvent& event, W32Thread* thread,
                                                     const debugging::EXCEPTION_DEBUG_INFO& info, ContVal& value);
    bool reduceAccessViolation(DbgEvent& event, W32Thread* thread, const debugging::EXCEPTION_RECORD& record);
    void stopOnUnhandled(W32Thread* thread, const debugging::EXCEPTION_DEBUG_INFO& info);
    void beginSafePage(uint32_t address, W32Thread* thread, ContVal& value);
    bool advanceSafePage(uint32_t address, W32Thread* thread, ContVal& value);
    ContVal firstChanceDecision(W32Thread* thread, const debugging::EXCEPTION_DEBUG_INFO& info);

    struct PartsDeleter {
        void operator()(BkPtSet* set) const;
        void operator()(DataBkPtSummary* summary) const;
        void operator()(LogEvMgr* log) const;
    };
    std::unique_ptr<BkPtSet, PartsDeleter> bkPts_;
    std::unique_ptr<DataBkPtSummary, PartsDeleter> dataBkPts_;
    std::unique_ptr<LogEvMgr, PartsDeleter> eventLog_;
    std::map<uint32_t, ProtectedStackPage> protectedStackPages_;
    std::map<uint32_t, uint32_t> stopPages_; // the pages that a stop protects, with the protection each had

    // Takes the module's segments from `segments` when it has some, else from the image's section table.
    void addPEFile(int fileHandle, uint32_t imageBase, const std::string& name,
                   std::span<const PEFile::Segment> segments = {});
    // A program whose start block carries the image mark: the first stop address and the code segments that the
    // block names, read at the program's start address; false for any other program.
    bool readStartBlock(uint32_t startAddress, uint32_t& firstStop);
    void addStartBlockModule();
    void delPEFile(PEFile* module);
    IEvaluatorBase* evaluatorOfKind(DbkEval kind, EvaluatorLookup lookup);
    bool addEvaluator(IEvaluatorBase* evaluator);
    void handEvaluatorOption(DbkEvalOptKind kind, const std::string& value) override;
    void setProcType();
    void startEventThread();
    std::string commandLine() const;
    std::string readImageName(uint32_t pointerAddress, bool unicode);

    ProcRpcTrace rpcTrace_;
    W32EvThread* evThread_ = nullptr;
    platform::Event initEvent_{platform::Event::Reset::manual};
    uint32_t createErr_ = 0;
    std::string path_, args_, directory_;
    std::vector<char> environment_; // the caller's block, copied: a restart uses it again
    bool hasEnvironment_ = false;
    uint32_t osProcessId_ = 0;
    platform::Event* attachedEvent_ = nullptr;
    bool initialStopPending_ = false;
    // The start block of a marked program; its module is made at the first stop.
    bool startBlockFlag_ = false;
    std::array<uint8_t, 68> startBlock_ = {};
    int startBlockFile_ = -1;
    uint32_t rtlUnwind_ = 0;    // 0 not looked up yet, 1 looked up and not found
    uint32_t virtualAlloc_ = 0; // the same
    uint32_t evCounter_ = 0;
    PEFile* addedPEFile_ = nullptr; // the module that addPEFile is adding, while it does
    // The modules by address, for the lookup of the module of an address.
    struct PEItem {
        PEFile* module;
        uint32_t start; // the image base
        uint32_t end;   // the image base + the image size
    };
    std::vector<PEItem> peItems_; // sorted by start
    std::unique_ptr<MemCache> memCache_;
    struct StepPast {
        uint32_t osThreadId;
        uint32_t address;
        uint8_t original;
    };
    std::optional<StepPast> stepPast_; // set by the client thread before it queues the continue that takes it
    std::string imageFileName_;
    // Whether each source file (by link unit and file index) is generated, while the session's list of generated
    // files keeps the length it had.
    mutable std::map<std::pair<DbkLinkUnitId_t, uint32_t>, bool> generatedFiles_;
    mutable size_t generatedListLength_ = 0;
    debugging::PROCESS_INFORMATION procInfo_ = {};
    debugging::CREATE_PROCESS_DEBUG_INFO createInfo_ = {};
    W32Thread* mainThread_ = nullptr;
    W32Thread* exitThread_ = nullptr;
    bool exited_ = false;
    uint32_t exitCode_ = 0;
    bool restarting_ = false;
    uint32_t loaderBkpt_ = 0;
    std::vector<PEFile*> modules_;
    std::vector<IEvaluatorBase*> evaluators_;
    IEvaluatorBase* asmEvaluator_ = nullptr;
    DefW32Hndlr* defHndlr_ = nullptr;
    RunHndlr* runHndlr_ = nullptr;
    SafePage safePage_;
};

} // namespace qz::dbk
