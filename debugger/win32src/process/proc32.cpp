// The local Win32 debuggee: its creation and attach, its commands, options and memory. The base that every
// process shares is procbase.cpp.
#include "debugger/win32src/process/proc32.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/evaluation/eval32.h"
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/handlers/hndlr32.h"
#include "debugger/win32src/orb_ole/olerpc.h"
#include "debugger/win32src/orb_ole/orbhndlr.h"
#include "debugger/win32src/process/crossproc.h"
#include "debugger/win32src/process/disasm32.h"
#include "debugger/win32src/process/pages.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <utility>

namespace qz::dbk {
namespace {

// Switches the tracing of each kind as the client wants it, once its library is there.
void toggleRpcTracing(W32Proc* process, Flags<RpcKind> kinds)
{
    if (kinds.has(RpcKind::OLE))
        toggleOleTracing(process);
    if (kinds.has(RpcKind::ORB))
        toggleOrbTracing(process);
}

// A module brought a remote-call library: the ORB handler breaks in the debug interface's notification, an attach
// that the ORB asked for is complete, and tracing is switched on where the client asked for it before.
void followRpcLibraries(W32Proc* process, const RpcModuleScan& scan)
{
    if (scan.orbInterfaceFound) {
        if (OrbRpcHndlr* handler = process->rpcTrace().orbRpcHndlr)
            handler->setNotifyBkPt();
        if (platform::Event* attached = process->takeAttachedEvent()) {
            attached->set();
            dbkTrace(" OrbRpcTraceInfo AeDebug SetEvent rc %d", 1);
        }
    }
    toggleRpcTracing(process, scan.available);
}

namespace dbg = debugging;

// A module goes: its link units, which may outlive it, are told first.
void forget_module(PEFile* module)
{
    for (ILinkUnit* unit : module->linkUnits)
        unit->forgetModule();
    delete module;
}

// Whether the evaluators go with the process object, or because the program has ended, which each compiled
// evaluator is told before it goes.
enum class EvaluatorsEnd { with_object, with_program };

// Frees the evaluators' link units and then the evaluators. The call-backs of the first step may let a client make
// inspectors, which hold the evaluator, so the threads' inspectors go before each evaluator does.
void release_evaluators(std::vector<IEvaluatorBase*>& evaluators, const std::vector<IThread*>& threads,
                        EvaluatorsEnd end)
{
    for (IEvaluatorBase* evaluator : evaluators) {
        if (end == EvaluatorsEnd::with_program)
            if (auto* compiled = dynamic_cast<Eval32*>(evaluator))
                compiled->processGone();
        evaluator->freeAllLinkUnits();
        for (IThread* thread : threads)
            static_cast<W32Thread*>(thread)->releaseInspectors();
        evaluator->DbkRelease();
    }
    evaluators.clear();
}

} // namespace

W32Proc::W32Proc(SessionView* session, DbkProcId_t id, IDbkProcClntOps* clntOps) : IProc(session, id, clntOps)
{
    hndlrs_.setProcess(this);
    disasm_ = new IDisasm(this, nullptr);
    defHndlr_ = new DefW32Hndlr(this);
    hndlrs_.addHndlr(defHndlr_);
    runHndlr_ = new RunHndlr(this);
    hndlrs_.addHndlr(runHndlr_);
    makeBkPtParts();
}

void W32Proc::DbkRelease()
{
    dbkTrace(" W32Proc::DbkRelease()");
    // The steps that started here end with the process.
    if (session_)
        session_->crossProcStepMap().dropProcess(this);
    for (IEvaluatorBase* evaluator : evaluators_)
        if (auto* compiled = dynamic_cast<Eval32*>(evaluator))
            compiled->abortPendingCalls();
    releaseBkPtParts();
    hndlrs_.clear();
    defHndlr_ = nullptr;
    runHndlr_ = nullptr;
    memCache_.reset();
    if (createErr_ == 0 && procInfo_.hProcess) {
        const dbg::BOOL thread = dbg::CloseHandle(procInfo_.hThread);
        const dbg::BOOL process = dbg::CloseHandle(procInfo_.hProcess);
        dbkTrace("W32Proc::DbkRelease() : CloseHandle-> hThread 0x%x->%d hProc 0x%x->%d", procInfo_.hThread, thread,
                 procInfo_.hProcess, process);
    }
    for (IThread* thread : threads_)
        static_cast<W32Thread*>(thread)->releaseInspectors();
    for (IThread* thread : threads_) {
        static_cast<W32Thread*>(thread)->setState(DbkTState::EXITED);
        thread->DbkRelease();
    }
    threads_.clear();
    for (PEFile* module : modules_)
        forget_module(module);
    modules_.clear();
    release_evaluators(evaluators_, threads_, EvaluatorsEnd::with_object);
    asmEvaluator_ = nullptr;
    IProc::DbkRelease();
}

void W32Proc::startEventThread()
{
    evThread_ = session_->eventThread();
}

std::string W32Proc::commandLine() const
{
    if (args_.empty())
        return {};
    std::vector<char> line(path_.size() + args_.size() + 4);
    std::snprintf(line.data(), line.size(), "%c%s%c %s", '"', path_.c_str(), '"', args_.c_str());
    return line.data();
}

// A program is started or attached by the event thread, which waits for the section that the client thread holds
// while it handles an event. Asked from inside that handling (a call-back's client that creates or attaches), the
// wait would never end: the request is refused instead.
bool W32Proc::insideEventHandling() const
{
    return session_->insideEventHandling();
}

DbkRet_t W32Proc::start(const char* path, const char* args, const char* environment, const char* directory)
{
    if (insideEventHandling())
        return DbkRet_t::err(DbkErr::busy);
    path_ = path ? path : "";
    args_ = args ? args : "";
    directory_ = directory ? directory : "";
    hasEnvironment_ = environment != nullptr;
    environment_.clear();
    if (environment) {
        const char* end = environment;
        while (*end)
            end += std::strlen(end) + 1;
        environment_.assign(environment, end + 1);
    }
    const size_t slash = path_.find_last_of("\\/");
    imageFileName_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    startMode_ = StartMode::CREATED;
    startEventThread();
    session_->waitOnInit(this);
    if (createErr_ != 0)
        return session_->osError(DbkErr::osRefused, createErr_);
    return DbkRet_t::ok();
}

DbkRet_t W32Proc::attach(uint32_t osProcessId, platform::Event* attached, StartMode mode)
{
    if (insideEventHandling())
        return DbkRet_t::err(DbkErr::busy);
    osProcessId_ = osProcessId;
    attachedEvent_ = attached;
    startMode_ = mode;
    startEventThread();
    session_->waitOnInit(this);
    if (createErr_ != 0)
        return session_->osError(DbkErr::osRefused, createErr_);
    if (const dbg::HANDLE handle = dbg::OpenProcess(dbg::PROCESS_QUERY_INFORMATION, dbg::FALSE, osProcessId)) {
        char name[261] = {};
        dbg::GetModuleFileNameExA(handle, 0, name, sizeof name - 1);
        path_ = name;
        dbg::CloseHandle(handle);
    }
    return DbkRet_t::ok();
}

uint32_t W32Proc::restart()
{
    TraceScope trace(trace_class::plain, "W32Proc::restart");
    state_ = ProcState::NOT_RUNNING;
    exited_ = false;
    restarting_ = false;
    terminating = false;
    createInfo_ = {};
    procInfo_ = {};
    osProcessId_ = 0;
    nBlockingIds_ = 0;
    session_->waitOnInit(this);
    return createErr_;
}

void W32Proc::endWithSession()
{
    if (state_ != ProcState::RUNNING || !evThread_)
        return;
    session_->ignoreProcessEvents(osProcessId_);
    dbg::TerminateProcess(createInfo_.hProcess, 0);
    // The event it stands still on, if any, is continued so that it can end. A run or a step just issued may have
    // queued that continue already, and the event thread may be applying it now; a second one would continue an
    // event that is no longer held.
    session_->letHeldEventGo(this);
}

void W32Proc::spawned(uint32_t osProcessId)
{
    osProcessId_ = osProcessId;
    startMode_ = StartMode::SPAWNED;
    startEventThread();
}

uint32_t W32Proc::doInit()
{
    TraceScope trace(trace_class::plain, "W32Proc::doInit attachPid 0x%x path %s args %s", osProcessId_, path_.c_str(),
                     args_.c_str());
    dbg::BOOL done = dbg::FALSE;
    const bool attaching = startMode_ == StartMode::ATTACHED || startMode_ == StartMode::RPC_ATTACHED;
    if (!path_.empty() && !attaching) {
        const std::string line = commandLine();
        dbg::STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = 0x81;
        startup.wShowWindow = 9;
        dbg::DWORD flags = dbg::NORMAL_PRIORITY_CLASS | dbg::CREATE_NEW_CONSOLE | dbg::DEBUG_PROCESS;
        if (!session_->opts().monitorSpawnedProcs)
            flags |= dbg::DEBUG_ONLY_THIS_PROCESS;
        TraceScope creating(trace_class::plain, "CreateProcess(%s)", path_.substr(0, 64).c_str());
        done = dbg::CreateProcessA(path_.c_str(), line.empty() ? nullptr : line.c_str(), nullptr, nullptr, dbg::TRUE,
                                   flags, hasEnvironment_ ? environment_.data() : nullptr,
                                   directory_.empty() ? nullptr : directory_.c_str(), &startup, &procInfo_);
        if (done)
            osProcessId_ = procInfo_.dwProcessId;
    } else {
        done = dbg::DebugActiveProcess(osProcessId_);
    }
    createErr_ = done ? 0 : dbg::GetLastError();
    if (createErr_ == 0 && attaching)
        initialStopPending_ = true;
    dbkTrace("W32Proc::doInit createErr %d", createErr_);
    // The waiting client thread may release a process that could not start as soon as it wakes.
    const uint32_t error = createErr_;
    initEvent_.set();
    return error;
}

HResult W32Proc::procOsInfo(uint32_t* processHandle, uint32_t* osProcessId, DbkTargetAddr* imageBase, DbkRet_t* ret)
{
    const bool running = state_ == ProcState::RUNNING;
    if (running) {
        if (processHandle)
            *processHandle = createInfo_.hProcess;
        if (osProcessId)
            *osProcessId = osProcessId_;
        if (imageBase)
            *imageBase = createInfo_.lpBaseOfImage;
    }
    if (ret)
        *ret = running ? DbkRet_t::ok() : DbkRet_t::err(DbkErr::wrongState);
    return platform::S_OK;
}

HResult W32Proc::stop(DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Proc::stop");
    const DbkRet_t result = hndlrs_.addHndlr(new StopHndlr(this));
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult W32Proc::run(DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Proc::run");
    forgetCrossProcEntries(this); // a function that a cross-process step entered now runs as any other
    const DbkRet_t result = hndlrs_.addHndlr(new RunCmdHndlr(this, RunTo::NEXT_STOP));
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult W32Proc::runToFirstSource(DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Proc::runToFirstSource");
    forgetCrossProcEntries(this);
    const DbkRet_t result = hndlrs_.addHndlr(new RunCmdHndlr(this, RunTo::FIRST_SOURCE));
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult W32Proc::terminate(uint32_t, DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Proc::terminate");
    const DbkRet_t result = state_ == ProcState::RUNNING
                                ? hndlrs_.addHndlr(new TerminateHndlr(this, AfterTerminate::END))
                                : DbkRet_t::err(DbkErr::wrongState);
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult W32Proc::reStart(const char*, DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Proc::reStart");
    const DbkRet_t result = hndlrs_.addHndlr(new TerminateHndlr(this, AfterTerminate::RESTART));
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult W32Proc::disasmAt(DbkAddr_t address, char* text, uint32_t textSize, uint32_t* length, uint32_t* flags,
                          DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Proc::disasmAt");
    if (!disasm_) {
        // The disassembler goes with the process object's release; a late request is refused.
        if (length)
            *length = 0;
        if (text && textSize)
            text[0] = 0;
        if (ret)
            *ret = DbkRet_t::err(DbkErr::wrongState);
        return platform::S_OK;
    }
    uint32_t size = 0, bits = flags ? *flags : 0;
    const debugger::DisasmError error = debugger::disasm_at(disasm_->decoder(), IDisasm::toCode(address),
                                                            std::span<char>(text, text ? textSize : 0), size, bits);
    if (length)
        *length = size;
    if (flags)
        *flags = bits;
    dbkTrace("W32Proc::disasmAt(0x%x)->%s size %d %s", address.offset, text && textSize ? text : "",
             static_cast<int>(size), bits & 1 ? "ISCALL" : "");
    if (ret)
        *ret = error == debugger::DisasmError::none ? DbkRet_t::ok() : DbkRet_t::err(DbkErr::badArgument);
    return platform::S_OK;
}

HResult W32Proc::setOpt(const DbkOption* option, DbkRet_t* ret)
{
    if (!option || option->structSize != sizeof(DbkOption)) {
        if (ret)
            *ret = DbkRet_t::err(DbkErr::badOption);
        return platform::S_OK;
    }
    Flags<RpcKind> changed;
    if (setRpcTracingOpt(this, *option, ret, &changed)) {
        toggleRpcTracing(this, changed);
        return platform::S_OK;
    }
    return IProc::setOpt(option, ret);
}

HResult W32Proc::getEvaluatorIds(DbkEval* kinds, uint32_t capacity, uint32_t* count, uint32_t*)
{
    ApiScope scope(session_, "W32Proc::getEvaluatorIds");
    uint32_t n = 0;
    for (IEvaluatorBase* evaluator : evaluators_) {
        if (n == capacity) {
            ++n;
            break;
        }
        if (kinds)
            kinds[n] = evaluator->kind();
        ++n;
    }
    if (count)
        *count = n;
    return platform::S_OK;
}

HResult W32Proc::getEvaluator(DbkEval kind, IDbkEvaluator** evaluator)
{
    ApiScope scope(session_, "W32Proc::getEvaluators");
    IEvaluatorBase* found = evaluatorOfKind(kind, EvaluatorLookup::FIND);
    return give_counted(evaluator, found);
}

HResult W32Proc::isEvaluatorBusy(uint32_t* busy)
{
    ApiScope scope(session_, "W32Proc::isEvaluatorBusy");
    bool any = false;
    for (IEvaluatorBase* evaluator : evaluators_)
        if (auto* compiled = dynamic_cast<Eval32*>(evaluator))
            any |= compiled->args().busy.load();
    if (busy)
        *busy = any;
    return platform::S_OK;
}

void W32Proc::applyContinue(ContVal value)
{
    if (value != ContVal::CONTINUE && value != ContVal::EXCPT_CONTINUE)
        return;
    const uint32_t status = value == ContVal::CONTINUE ? dbg::DBG_CONTINUE : dbg::DBG_EXCEPTION_NOT_HANDLED;
    const uint32_t thread = topBlockingThreadId();
    dbkTrace(value == ContVal::CONTINUE ? "W32Proc::applyContinue -> DBG_CONTINUE for pId 0x%x tId 0x%x "
                                        : "W32Proc::applyContinue -> DBG_EXCEPTION_NOT_HANDLED for pId 0x%x tId 0x%x ",
             osProcessId_, thread);
    if (memCache_)
        memCache_->flushCache();
    // A step past a breakpoint belongs to the continue of its own thread only.
    std::optional<StepPast> past = std::exchange(stepPast_, std::nullopt);
    if (past && past->osThreadId != thread)
        past.reset();
    // The end is asked for while the program still stands at the event, so that no other thread runs on between
    // the continue and the end.
    if (!session_->isNT() && terminating && terminateAtContinue) {
        const dbg::BOOL ended = dbg::TerminateProcess(procInfo_.hProcess, terminate_exit_code);
        dbkTrace("TerminateProcess -> %d", ended);
    }
    const dbg::BOOL continued =
        past ? dbg::ContinueDebugEventPastBreakpoint(osProcessId_, thread, status, past->address, past->original)
             : dbg::ContinueDebugEvent(osProcessId_, thread, status);
    if (!continued)
        dbkTrace("W32Proc::applyContinue : ContinueDebugEvent(procId = 0x%x, threadId = 0x%x) FAILED err %d",
                 osProcessId_, thread, dbg::GetLastError());
    popBlockingThreadId();
}

bool W32Proc::stepPastOnContinue(uint32_t osThreadId, uint32_t address, uint8_t original)
{
    if (!createInfo_.hProcess)
        return false;
    stepPast_ = StepPast{osThreadId, address, original};
    return true;
}

void W32Proc::procExitCleanup()
{
    TraceScope trace(trace_class::plain, "IProc::procExitCleanup");
    bkPtsProcGone();
    hndlrs_.procGone();
    for (IThread* thread : threads_)
        static_cast<W32Thread*>(thread)->releaseInspectors();
    for (PEFile* module : std::vector<PEFile*>(modules_))
        delPEFile(module);
    release_evaluators(evaluators_, threads_, EvaluatorsEnd::with_program);
    asmEvaluator_ = nullptr;
    for (IThread* thread : std::vector<IThread*>(threads_))
        delThread(thread);
    mainThread_ = nullptr;
    exitThread_ = nullptr;
    loaderBkpt_ = 0;
    rtlUnwind_ = 0;
    virtualAlloc_ = 0;
    safePage_ = {};
    memCache_.reset();
    // A marked program that ended before its first stop never made its module.
    startBlockFlag_ = false;
    if (startBlockFile_ >= 0)
        ::close(std::exchange(startBlockFile_, -1));
}

ILinkUnit* W32Proc::linkUnitById(DbkLinkUnitId_t id)
{
    for (IEvaluatorBase* evaluator : evaluators_)
        if (ILinkUnit* unit = evaluator->linkUnitById(id))
            return unit;
    return nullptr;
}

W32Thread* W32Proc::threadByOsId(uint32_t osThreadId) const
{
    for (IThread* thread : threads_)
        if (static_cast<W32Thread*>(thread)->osThreadId() == osThreadId)
            return static_cast<W32Thread*>(thread);
    return nullptr;
}

void W32Proc::dropThread(W32ThreadView* thread)
{
    delThread(static_cast<W32Thread*>(thread));
}

std::vector<W32ThreadView*> W32Proc::w32Threads() const
{
    std::vector<W32ThreadView*> threads;
    threads.reserve(threads_.size());
    for (IThread* thread : threads_)
        threads.push_back(static_cast<W32Thread*>(thread));
    return threads;
}

PEFile* W32Proc::peFileMap(uint32_t address) const
{
    PEFile* found = nullptr;
    const auto after = std::ranges::upper_bound(peItems_, address, {}, &PEItem::start);
    if (after != peItems_.begin() && address < std::prev(after)->end)
        found = std::prev(after)->module;
    dbkTrace("W32Proc::peFileMap(0x%x)-> %s", address, found ? found->name().c_str() : "NONE");
    return found;
}

bool W32Proc::isTextAddr(uint32_t address) const
{
    for (PEFile* module : modules_)
        for (const PEFile::TextSegment& segment : module->textSegments())
            if (address >= segment.start && address - segment.start < segment.length)
                return true;
    return false;
}

IEvaluatorBase* W32Proc::evaluatorAtAddr(uint32_t address)
{
    IEvaluatorBase* found = nullptr;
    if (PEFile* module = peFileMap(address))
        found = evaluatorOfKind(module->debugInfoKind(), EvaluatorLookup::FIND);
    if (!found)
        found = evaluatorOfKind(DbkEval::ASM, EvaluatorLookup::FIND);
    dbkCheck(found != nullptr, "(\"W32Proc::evaluatorAtAddr\", eval)");
    return found;
}

IEvaluatorBase* W32Proc::evaluatorOfKind(DbkEval kind, EvaluatorLookup lookup)
{
    for (IEvaluatorBase* evaluator : evaluators_)
        if (evaluator->kind() == kind)
            return evaluator;
    if (lookup == EvaluatorLookup::FIND)
        return nullptr;
    if (kind != DbkEval::ASM && opts_.restrictToDefaultEvaluator && kind != defaultEvalKind_)
        return nullptr;
    IEvaluatorBase* made = nullptr;
    switch (kind) {
    case DbkEval::ASM:
        made = new EvalAsm(this);
        asmEvaluator_ = made;
        break;
    case DbkEval::OSTREL:
    case DbkEval::QZC: made = new Eval32(this, kind); break;
    case DbkEval::MS_C:
    case DbkEval::JAVA: dbkCheck(false, "(!\"UNIMPLEMENTED evaluator\")"); return nullptr;
    default: dbkCheck(false, "!\"unknown evaluator type\""); return nullptr;
    }
    if (!addEvaluator(made)) {
        made->DbkRelease();
        if (made == asmEvaluator_)
            asmEvaluator_ = nullptr;
        return nullptr;
    }
    return made;
}

void W32Proc::handEvaluatorOption(DbkEvalOptKind kind, const std::string& value)
{
    for (IEvaluatorBase* evaluator : evaluators_)
        evaluator->handOption(kind, value);
}

bool W32Proc::addEvaluator(IEvaluatorBase* evaluator)
{
    dbkTrace("W32Proc::addEvaluator(%s)", enumText(TextTable::evaluatorKind, static_cast<uint32_t>(evaluator->kind())));
    if (!evaluator->load())
        return false;
    evaluators_.push_back(evaluator);
    for (const auto& [kind, value] : opts_.evaluatorOptions)
        evaluator->handOption(kind, value);
    if (clntOps_) {
        TraceScope trace(trace_class::plain, "ntfyEvaluatorDelta");
        clntOps_->ntfyEvaluatorDelta(evaluator->kind(), 1, evaluator->clntOpsSlot());
    }
    for (PEFile* module : modules_) {
        // The module that is being added is offered to every evaluator once it is whole.
        if (!dbkCheck(module != addedPEFile_, "(\"error: new PEFile added too soon!\", pe != addedPEFile)"))
            continue;
        evaluator->handleNewPEFile(module);
    }
    return true;
}

void W32Proc::addPEFile(int fileHandle, uint32_t imageBase, const std::string& name,
                        std::span<const PEFile::Segment> segments)
{
    if (fileHandle >= 0)
        ::close(fileHandle);
    auto* module = new PEFile(this, imageBase, name);
    if (!segments.empty())
        module->useSegments(segments);
    addedPEFile_ = module;
    if (!evaluatorOfKind(module->debugInfoKind(), EvaluatorLookup::FIND_OR_CREATE)) {
        dbkCheck(module->debugInfoKind() != DbkEval::ASM, "peFile->dbgInfoTy != DbkEval_ASM");
        module->setDebugInfoKind(DbkEval::ASM);
        evaluatorOfKind(DbkEval::ASM, EvaluatorLookup::FIND_OR_CREATE);
    }
    modules_.push_back(module);
    const PEItem item{module, module->imageBase(), module->imageBase() + module->imageSize()};
    peItems_.insert(std::ranges::upper_bound(peItems_, item.start, {}, &PEItem::start), item);
    dbkCheck(addedPEFile_ == module, "addedPEFile == peFile");
    addedPEFile_ = nullptr;
    bool taken = false;
    for (IEvaluatorBase* evaluator : evaluators_)
        taken = evaluator->handleNewPEFile(module) || taken;
    if (!taken && module->debugInfoKind() != DbkEval::ASM) {
        // Debug information that cannot be read: the module is served by its exports.
        module->setDebugInfoKind(DbkEval::ASM);
        if (IEvaluatorBase* assembler = evaluatorOfKind(DbkEval::ASM, EvaluatorLookup::FIND))
            assembler->handleNewPEFile(module);
        else // the new evaluator takes every module of its kind as it comes
            evaluatorOfKind(DbkEval::ASM, EvaluatorLookup::FIND_OR_CREATE);
    }
    reVerifyBkPts(module, UnitChange::ADDED);
    followRpcLibraries(this, scanRpcModules(rpcTrace_, *module));
}

void W32Proc::delPEFile(PEFile* module)
{
    dbkTrace("W32Proc::delPEFile %s", module->name().c_str());
    reVerifyBkPts(module, UnitChange::REMOVED);
    releaseSourcePages(*module);
    for (IEvaluatorBase* evaluator : evaluators_)
        evaluator->removeModule(module);
    std::erase(modules_, module);
    std::erase_if(peItems_, [&](const PEItem& item) { return item.module == module; });
    forget_module(module);
}

bool W32Proc::readStartBlock(uint32_t startAddress, uint32_t& firstStop)
{
    static constexpr char image_mark[] = "Vestrio image 1";
    constexpr size_t mark_at = 16, first_stop_at = 32;
    uint32_t read = 0, error = 0;
    if (!readMemoryNoPatch(startAddress, startBlock_.size(), startBlock_.data(), &read, &error) ||
        read != startBlock_.size())
        return false;
    char mark[17] = {};
    std::memcpy(mark, startBlock_.data() + mark_at, 16);
    dbkTrace("magicStr %s", mark);
    if (strcasecmp(mark, image_mark) != 0)
        return false;
    std::memcpy(&firstStop, startBlock_.data() + first_stop_at, sizeof firstStop);
    return true;
}

// The module of a marked program, made at its first stop: four segments {start, length} from the start block, of
// which the first holds the code.
void W32Proc::addStartBlockModule()
{
    constexpr size_t segments_at = 36;
    std::vector<PEFile::Segment> segments;
    for (size_t i = 0; i < 4; ++i) {
        uint32_t pair[2];
        std::memcpy(pair, startBlock_.data() + segments_at + 8 * i, sizeof pair);
        if (pair[1] != 0)
            segments.push_back({pair[0], pair[1], i == 0});
    }
    startBlockFlag_ = false;
    addPEFile(std::exchange(startBlockFile_, -1), createInfo_.lpBaseOfImage, path_, segments);
    setProcType();
}

void W32Proc::setProcType()
{
    if (!dbkCheck(createInfo_.hProcess != 0, "(!\"setProcType: no CREATE_PROCESS_DEBUG_INFO\")"))
        return;
    PEFile* image = peFileMap(createInfo_.lpBaseOfImage);
    constexpr uint16_t console_subsystem = 3;
    type_ = image && image->subsystem() == console_subsystem ? ProcType::CONSOLE : ProcType::GUI;
}

std::string W32Proc::readImageName(uint32_t pointerAddress, bool unicode)
{
    if (pointerAddress == 0 || !createInfo_.hProcess)
        return {};
    uint32_t pointer = 0, read = 0;
    if (!dbg::ReadProcessMemory(createInfo_.hProcess, pointerAddress, &pointer, 4, &read) || read != 4 || !pointer)
        return {};
    std::string name;
    constexpr size_t longest_name = 511;
    while (name.size() < longest_name) {
        uint16_t unit = 0;
        const uint32_t width = unicode ? 2 : 1;
        if (!dbg::ReadProcessMemory(createInfo_.hProcess, pointer, &unit, width, &read) || read != width || !unit)
            break;
        name.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
        pointer += width;
    }
    return name;
}

} // namespace qz::dbk
