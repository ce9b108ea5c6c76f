// The Win32 debug events of a process: creation and exit of the process and its threads, DLLs, debug output and
// exceptions. Breakpoint and single-step exceptions become reductions for the handlers that own them; the first
// breakpoint that nobody owns is the loader's, where the kernel makes itself a page in the debuggee.
#include "debugger/win32src/breakpoints/bkpt.h"
#include "debugger/win32src/breakpoints/databkpt.h"
#include "debugger/win32src/evaluation/eval32.h"
#include "debugger/win32src/handlers/hndlr32.h"
#include "debugger/win32src/handlers/rethndlr.h"
#include "debugger/win32src/orb_ole/olerpc.h"
#include "debugger/win32src/orb_ole/orbhndlr.h"
#include "debugger/win32src/orb_ole/rpctrace.h"
#include "debugger/win32src/process/evlog.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/proc32.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <cstring>
#include <strings.h>

namespace qz::dbk {
namespace {

namespace dbg = debugging;

constexpr uint8_t safe_page_stub[4] = {0x83, 0xC4, 0xEC, 0xCC}; // add esp,-20; int3
constexpr uint32_t first_chance_limit = 0x3000;
// A repeated exception counts towards the limit only while these bits of its code are clear.
constexpr uint32_t exception_facility_bits = 0x3FFF0000;
// The one code that always goes back to the program's own handlers, unseen by the handlers of the kernel.
constexpr uint32_t always_passed_exception = 0xCAFEDEAD;
// The stack words that the call of VirtualAlloc overwrites and that are put back after it.
constexpr uint32_t call_words_size = sizeof(W32Proc::SafePage::callWords);

// A debug event that stops the program is reported on its thread, which stays suspended until the client goes on.
void report_stop(W32Thread* thread, DbkTStop why)
{
    thread->markSuspended(Tsusp::EVENT_REPORTED);
    thread->changeWhyStopped(why);
}

} // namespace

bool W32Proc::firstInstrHndlr(uint32_t address, void*, W32ProcView* view, W32ThreadView* thread)
{
    auto* process = static_cast<W32Proc*>(view);
    dbkTrace("firstInstrHndlr stopped at 0x%x", address);
    if (process->startBlockFlag_)
        process->addStartBlockModule();
    // What was left undone while the program loaded is done before it runs its own code: every breakpoint not yet
    // placed is tried once more, and ORB tracing is switched as the client last asked, which a toggle that was still
    // in progress may have held back.
    process->bkPts().verifyBkPts();
    toggleOrbTracing(process);
    bool stop = true;
    if (IDbkProcClntOps* ops = process->clntOps()) {
        uint32_t answer = 0;
        ops->stopOnFirstAddr(address, thread->asInterface(), &answer);
        stop = answer == 1;
    } else {
        dbkCheck(false, "(!\"process callBacks not defined\")");
    }
    AddrBreakPgSummary* summary = nullptr;
    if (AddrBreakHndlr* handler = process->hndlrs().findAddrBreakHndlr(address, 0, &summary))
        process->hndlrs().removeAddrBreakCallBack(handler, &W32Proc::firstInstrHndlr, nullptr, nullptr, summary,
                                                  EvHndlrs::OriginalByte::RESTORED);
    dbkTrace("firstInstrHndlr stopOnFirstAddr rc %d", stop);
    return stop;
}

// Tells the client of a new thread and asks for its call-back object.
static void announce_thread(W32Proc* process, W32Thread* thread)
{
    IDbkProcClntOps* ops = process->clntOps();
    if (!ops)
        return;
    {
        TraceScope trace(trace_class::plain, "ntfyNewThread osTid:%lu dbkTid:%lu",
                         static_cast<unsigned long>(thread->osThreadId()), static_cast<unsigned long>(thread->id()));
        ops->ntfyNewThread(thread->id(), thread->clntOpsSlot());
    }
    if (IDbkThreadClntOps* threadOps = thread->clntOps()) {
        TraceScope trace(trace_class::plain, "ntfyThread CREATE");
        threadOps->ntfyThread(DbkThreadEv::CREATED);
    }
}

ContVal W32Proc::HandleCreateProcess(DbgEvent& event)
{
    createInfo_ = event.win32.u.CreateProcessInfo;
    if (osProcessId_ == 0)
        osProcessId_ = event.osProcessId;
    session_->learnHost(osProcessId_);
    auto* thread =
        new W32Thread(session_, this, session_->nextThreadId(), event.osThreadId, createInfo_.hThread, false);
    addThread(thread);
    mainThread_ = thread;
    report_stop(thread, DbkTStop::TINIT);
    // A program whose start block carries the image mark first stops where the block says, and its module is made
    // only then, from the block's segments. The breakpoint of the first stop goes in before the process counts as
    // running, so that an old host's write of it is not retried with a change of the page's protection.
    uint32_t firstStop = createInfo_.lpStartAddress;
    startBlockFlag_ = firstStop != 0 && readStartBlock(firstStop, firstStop);
    if (firstStop != 0)
        hndlrs_.addAddrBreakHndlr(firstStop, &W32Proc::firstInstrHndlr, nullptr, nullptr, EvHndlrs::Insert::NOW);
    else
        initialStopPending_ = true;
    state_ = ProcState::RUNNING;
    eventLog_->procCreateEv(event.osThreadId);
    std::string image = path_;
    if (image.empty())
        image = readImageName(createInfo_.lpImageName, createInfo_.fUnicode != 0);
    if (startBlockFlag_) {
        if (path_.empty())
            path_ = image;
        startBlockFile_ = static_cast<int>(createInfo_.hFile);
    } else {
        addPEFile(static_cast<int>(createInfo_.hFile), createInfo_.lpBaseOfImage, image);
    }
    createInfo_.hFile = 0;
    setProcType();
    announce_thread(this, thread);
    return ContVal::CONTINUE;
}

EventOutcome W32Proc::HandleCreateThread(DbgEvent& event, ContVal& value)
{
    const dbg::CREATE_THREAD_DEBUG_INFO& info = event.win32.u.CreateThread;
    auto* thread = new W32Thread(session_, this, session_->nextThreadId(), event.osThreadId, info.hThread, true);
    addThread(thread);
    report_stop(thread, DbkTStop::TINIT);
    dataBkPts_->threadCreated(thread);
    announce_thread(this, thread);
    event.reduce(nullptr, runHndlr_, ReduceValue::THREAD_CREATE, this, thread);
    value = ContVal::CONTINUE;
    if (!session_->isNT())
        terminateAtContinue = true;
    return EventOutcome::REDUCED;
}

EventOutcome W32Proc::HandleExitThread(DbgEvent& event, ContVal& value)
{
    TraceScope trace(trace_class::plain, "W32Proc::HandleExitThread");
    auto* thread = static_cast<W32Thread*>(event.threadOf());
    if (attachedEvent_) {
        attachedEvent_->set();
        attachedEvent_ = nullptr;
        dbkTrace(" SeDebug SetEvent rc %d", 1);
    }
    hndlrs_.reduceThreadExit(event, thread);
    event.reduce(nullptr, runHndlr_, ReduceValue::THREAD_EXIT, this, thread);
    if (opts_.stopOnThreadExit) {
        report_stop(thread, DbkTStop::DbkTStop_THREAD_EXIT);
        value = ContVal::NO_CONTINUE;
    } else {
        value = ContVal::CONTINUE;
    }
    thread->setState(DbkTState::EXITED);
    runHndlr_->forgetThread(thread);
    if (IDbkProcClntOps* ops = clntOps_.get()) {
        TraceScope gone(trace_class::plain, "ntfyThreadGone osTid:%lu dbkTid:%lu",
                        static_cast<unsigned long>(thread->osThreadId()), static_cast<unsigned long>(thread->id()));
        ops->ntfyThreadGone(thread->id());
    }
    return EventOutcome::REDUCED;
}

ContVal W32Proc::HandleExitProcess(DbgEvent& event)
{
    TraceScope trace(trace_class::plain, "W32Proc::HandleExitProcess");
    state_ = ProcState::NOT_RUNNING;
    exitThread_ = static_cast<W32Thread*>(event.threadOf());
    if (exitThread_) {
        exitThread_->setState(DbkTState::EXITED);
        runHndlr_->forgetThread(exitThread_);
    }
    terminating = false;
    eventLog_->procExitEv(event.osThreadId);
    if (IDbkProcClntOps* ops = clntOps_.get()) {
        if (exitThread_) {
            dbkTrace("exitProcess Callbacks ntfyThreadGone osTid:%lu dbkTid:%lu",
                     static_cast<unsigned long>(exitThread_->osThreadId()),
                     static_cast<unsigned long>(exitThread_->id()));
            ops->ntfyThreadGone(exitThread_->id());
        }
        dbkTrace("exitProcess CallBacks ntfyProcGone");
        ops->ntfyProcGone();
    }
    exitCode_ = event.win32.u.ExitProcess.dwExitCode;
    dbkTrace("exitProcess pId 0x%x exit code %u", osProcessId_, exitCode_);
    exited_ = true;
    return ContVal::CONTINUE;
}

ContVal W32Proc::HandleLoadDll(DbgEvent& event)
{
    const dbg::LOAD_DLL_DEBUG_INFO& info = event.win32.u.LoadDll;
    const std::string name = readImageName(info.lpImageName, info.fUnicode != 0);
    dbkTrace(" uniRC %d strCount %d imageName(0x%x)<%s> base 0x%x fUnicode %d",
             info.fUnicode ? static_cast<int>(name.size()) : 0, static_cast<int>(name.size()), info.lpImageName,
             name.c_str(), info.lpBaseOfDll, info.fUnicode);
    addPEFile(static_cast<int>(info.hFile), info.lpBaseOfDll, name);
    if (PEFile* module = peFileMap(info.lpBaseOfDll))
        eventLog_->moduleLoadEv(*module, event.osThreadId);
    if (!opts_.stopOnDllLoad)
        return ContVal::CONTINUE;
    auto* thread = static_cast<W32Thread*>(event.threadOf());
    report_stop(thread, DbkTStop::DLL_LOAD);
    return ContVal::NO_CONTINUE;
}

ContVal W32Proc::HandleUnloadDll(DbgEvent& event)
{
    for (PEFile* module : modules_)
        if (module->imageBase() == event.win32.u.UnloadDll.lpBaseOfDll) {
            const std::string name = module->name();
            delPEFile(module);
            eventLog_->moduleUnloadEv(name, event.osThreadId);
            break;
        }
    if (!opts_.stopOnDllUnload)
        return ContVal::CONTINUE;
    auto* thread = static_cast<W32Thread*>(event.threadOf());
    report_stop(thread, DbkTStop::DLL_UNLOAD);
    return ContVal::NO_CONTINUE;
}

ContVal W32Proc::HandleOds(DbgEvent& event)
{
    constexpr uint32_t longest = 255;
    const dbg::OUTPUT_DEBUG_STRING_INFO& info = event.win32.u.DebugString;
    char text[longest + 1] = {};
    const uint32_t length = std::min<uint32_t>(info.nDebugStringLength, longest);
    uint32_t read = 0;
    if (length == 0 || !getMemory(info.lpDebugStringData, length, reinterpret_cast<uint8_t*>(text), &read).isOk())
        return ContVal::CONTINUE;
    text[std::min(read, longest)] = 0;
    dbkTrace("HandleOds >>%s<< len %d", text, static_cast<int>(length));
    eventLog_->odsEv(text, event.osThreadId);
    return ContVal::CONTINUE;
}

// Stops the thread for an exception: its why-stopped flags, its record and its fault text.
// The OLE run time's notification of a stage of a remote call (olerpc.h).
constexpr uint32_t ole_notification_exception = 0x804F4C45;

static void stop_thread(W32Thread* thread, DbkTStop reason, const dbg::EXCEPTION_DEBUG_INFO& info)
{
    thread->changeWhyStopped(reason);
    thread->setExceptionInfo(info.ExceptionRecord, info.dwFirstChance);
}

Eval32* W32Proc::busyEvaluator() const
{
    for (IEvaluatorBase* base : evaluators_)
        if (auto* evaluator = dynamic_cast<Eval32*>(base); evaluator && evaluator->args().busy)
            return evaluator;
    return nullptr;
}

void W32Proc::resetEvaluators()
{
    for (IEvaluatorBase* base : evaluators_) {
        auto* evaluator = dynamic_cast<Eval32*>(base);
        if (!evaluator)
            continue;
        if (!dbkCheck(!evaluator->args().call.handler, "!e32->evalArgs.evalFCallPending"))
            continue;
        if (IDbEval32* bound = evaluator->compEvalApi(nullptr))
            bound->endEvaluation();
    }
}

FCallHndlr* W32Proc::runningCall() const
{
    for (IEvaluatorBase* base : evaluators_)
        if (auto* evaluator = dynamic_cast<Eval32*>(base))
            if (FCallHndlr* handler = evaluator->args().call.handler; handler && handler->callPending())
                return handler;
    return nullptr;
}

std::optional<uint32_t> W32Proc::runningCallReturn() const
{
    if (const FCallHndlr* call = runningCall())
        return call->returnAddress();
    return std::nullopt;
}

// Inside a call that the evaluator runs, the program's own exceptions are the program's business: only the
// kernel's breakpoints and its single steps are handled as at any other time.
static bool is_kernel_exception(W32Proc* process, W32Thread* thread, const dbg::EXCEPTION_RECORD& record)
{
    if (record.ExceptionCode == dbg::EXCEPTION_BREAKPOINT)
        return process->hndlrs().findAddrBreakHndlr(record.ExceptionAddress, 0) != nullptr;
    if (record.ExceptionCode == dbg::EXCEPTION_SINGLE_STEP)
        return thread->stepHandler && process->hndlrs().findHndlr(thread->stepHandler);
    return false;
}

// A first-chance exception that the same address raises again and again, without a code of the system's own, is
// one that the program's handlers never end: from the limit on it counts as unhandled.
bool W32Proc::repeatsWithoutEnd(W32Thread* thread, const debugging::EXCEPTION_RECORD& record)
{
    W32Thread::RepeatRecord& repeat = thread->firstChanceRepeat;
    if (!repeat.isSet || repeat.lastAddress != record.ExceptionAddress) {
        repeat = {record.ExceptionAddress, true, 0};
        return false;
    }
    if (++repeat.count < first_chance_limit || (record.ExceptionCode & exception_facility_bits) != 0)
        return false;
    dbkTrace("HandleExcept: 1stChance exception limit reached");
    return true;
}

// An int3: the handler that owns it, else the loader's breakpoint with the safe-call page, else a breakpoint that the
// kernel has just taken away or one that the program itself holds.
EventOutcome W32Proc::handleBreakpointException(DbgEvent& event, W32Thread* thread,
                                                const debugging::EXCEPTION_DEBUG_INFO& info, ContVal& value)
{
    const uint32_t address = info.ExceptionRecord.ExceptionAddress;
    thread->lastBreakpointAddress = address;
    if (AddrBreakHndlr* handler = hndlrs_.findAddrBreakHndlr(address, 0)) {
        dbkTrace("reducing int3 at 0x%x for dbk tId %d to abh %x", address, thread->id(), traced(handler));
        event.reduce(nullptr, handler, ReduceValue::AT_BKPT, this, thread);
        return EventOutcome::REDUCED;
    }
    dbkTrace("unexpected BREAKPOINT exception at 0x%x", address);
    thread->context()->get();
    if (loaderBkpt_ == 0) {
        loaderBkpt_ = address;
        beginSafePage(address, thread, value);
        return EventOutcome::DECIDED;
    }
    if (advanceSafePage(address, thread, value))
        return EventOutcome::DECIDED;
    uint8_t byte = 0;
    uint32_t read = 0, error = 0;
    if (readMemoryNoPatch(address, 1, &byte, &read, &error) && read == 1 && byte != int3_opcode) {
        dbkTrace("ignoring deleted breakpoint");
        thread->context()->adjustIpForAddrBreak();
    } else {
        dbkTrace("HandleExcept: Stopping at int3 in source");
        stop_thread(thread, DbkTStop::AT_BP, info);
        value = ContVal::NO_CONTINUE;
    }
    return EventOutcome::DECIDED;
}

// A single step: a debug register of a data breakpoint, the step of the thread's step handler, or the step of an
// address-break handler that has meanwhile been removed, which still ends at the next instruction.
EventOutcome W32Proc::handleSingleStep(DbgEvent& event, W32Thread* thread)
{
    EvHndlr* stepper = thread->stepHandler;
    const bool stepping = stepper && hndlrs_.findHndlr(stepper) && stepper->op() != EvHndlrOp::RUN_CMD;
    // A debug register may have fired in the kernel's own step: the watch hears of its hit first, and stops the
    // thread or leaves the decision to the step's handler.
    if ((!stepping || !dataBkPts_->handlingFault()) && dataBkPts_->checkException(thread, stepping)) {
        dbkTrace("HandleExcept reduce -> dataBkPtHndlr");
        event.reduce(nullptr, dataBkPts_->hndlr(), ReduceValue::DATA_BKPT_FAULT, this, thread);
        if (!stepping)
            return EventOutcome::REDUCED;
    }
    if (stepping) {
        event.reduce(nullptr, stepper, ReduceValue::INSTR_STEP, this, thread);
        return EventOutcome::REDUCED;
    }
    if (stepper) {
        thread->stepHandler = nullptr;
        thread->context()->setTraceFlag(false);
    }
    return EventOutcome::DECIDED;
}

// The handler that the kind of exception goes to, if one claims it: REDUCED, DECIDED, or none when no kind-specific
// handling applies and the exception is the program's.
std::optional<EventOutcome> W32Proc::handleKnownException(DbgEvent& event, W32Thread* thread,
                                                          const debugging::EXCEPTION_DEBUG_INFO& info, ContVal& value)
{
    const dbg::EXCEPTION_RECORD& record = info.ExceptionRecord;
    switch (record.ExceptionCode) {
    case dbg::EXCEPTION_BREAKPOINT: return handleBreakpointException(event, thread, info, value);
    case dbg::EXCEPTION_SINGLE_STEP: return handleSingleStep(event, thread);
    case ole_notification_exception:
        if (OleRpcHndlr* handler = rpcTrace_.oleRpcHndlr) {
            event.reduce(nullptr, handler, ReduceValue::OLE_RPC_EVENT, this, thread);
            return EventOutcome::REDUCED;
        }
        return std::nullopt;
    case dbg::EXCEPTION_ACCESS_VIOLATION:
        if (reduceAccessViolation(event, thread, record))
            return EventOutcome::REDUCED;
        return std::nullopt;
    default: return std::nullopt;
    }
}

EventOutcome W32Proc::HandleExcept(DbgEvent& event, ContVal& value)
{
    const dbg::EXCEPTION_DEBUG_INFO info = event.win32.u.Exception;
    const dbg::EXCEPTION_RECORD& record = info.ExceptionRecord;
    auto* thread = static_cast<W32Thread*>(event.threadOf());
    value = ContVal::CONTINUE;
    if (!thread)
        return EventOutcome::DECIDED;
    thread->context()->setFaultCode(record.ExceptionCode);
    if (record.ExceptionCode == always_passed_exception) {
        value = ContVal::EXCPT_CONTINUE;
        return EventOutcome::DECIDED;
    }
    FCallHndlr* call = runningCall();
    const bool inFunctionEval = call && call->thread() == thread;
    // What the program met last stays with the thread, but not what a call for the evaluator met on the way.
    if (!inFunctionEval)
        thread->lastException = {record, true, static_cast<int64_t>(session_->eventNumber())};
    bool firstChance = info.dwFirstChance != 0;
    if (repeatsWithoutEnd(thread, record)) {
        firstChance = false;
        // A called function that faults for ever in its own handlers never returns: the call ends aborted.
        if (call) {
            call->abortCall();
            event.reduce(nullptr, call, ReduceValue::AT_BKPT, this, thread);
            return EventOutcome::REDUCED;
        }
    }
    const W32Thread::RepeatRecord& repeat = thread->firstChanceRepeat;
    dbkTrace("W32Proc::HandleExcept OS1stChance %d 1StChance %d flags %d exAddr 0x%x lastExAddr isSet %d addr 0x%x "
             "count %d otherExRec 0x%x inFuncEval %d stepOverInstrHndlr 0x%x",
             info.dwFirstChance, firstChance, record.ExceptionFlags, record.ExceptionAddress, repeat.isSet,
             repeat.lastAddress, repeat.count, record.ExceptionRecord, inFunctionEval, traced(thread->stepHandler));
    thread->lastBreakpointAddress = 0;
    if (inFunctionEval && firstChance && !is_kernel_exception(this, thread, record)) {
        value = ContVal::EXCPT_CONTINUE;
        return EventOutcome::DECIDED;
    }
    if (const std::optional<EventOutcome> outcome = handleKnownException(event, thread, info, value))
        return *outcome;
    if (!firstChance) {
        stopOnUnhandled(thread, info);
        value = ContVal::NO_CONTINUE;
        return EventOutcome::DECIDED;
    }
    value = firstChanceDecision(thread, info);
    return EventOutcome::DECIDED;
}

// A fault that the kernel caused itself: a watched page, a protected stack page of a run to return, or a code page
// that a run or a stop keeps from running. Whether it was reduced to the handler that caused it.
bool W32Proc::reduceAccessViolation(DbgEvent& event, W32Thread* thread, const dbg::EXCEPTION_RECORD& record)
{
    const uint32_t kind = record.ExceptionInformation[0];
    const uint32_t data = record.ExceptionInformation[1];
    dbkTrace("HandleExcept: EXCEPTION_ACCESS_VIOLATION at 0x%x: %s of 0x%x", record.ExceptionAddress,
             kind == 0   ? "read"
             : kind == 1 ? "write"
                         : "other",
             data);
    if (dataBkPts_->reduceFault(data, kind == 1, record.ExceptionAddress, thread)) {
        dbkTrace("DefW32Hndlr::advance reduce -> dataBkPtHndlr except EA 0x%x R/W %d", record.ExceptionAddress,
                 kind == 1 ? 1 : 0);
        event.reduce(nullptr, dataBkPts_->hndlr(), ReduceValue::PROTECT_FAULT, this, thread);
        return true;
    }
    if (const auto stackPage = protectedStackPages_.find(page_of(data));
        stackPage != protectedStackPages_.end() && hndlrs_.findHndlr(stackPage->second.handler)) {
        ReturnFromFunctionHndlr* owner = stackPage->second.handler;
        owner->noteStackFault(record.ExceptionAddress, stackPage->first, kind == 0);
        event.reduce(nullptr, owner, ReduceValue::PROTECT_FAULT, this, thread);
        return true;
    }
    if (runHndlr_->protecting() &&
        ((kind == 0 && data == record.ExceptionAddress) || isProtectedSourcePage(data) || isStopProtected(data))) {
        dbkTrace("DefW32Hndlr::advance reduce ->runHndlr except EA 0x%x", data);
        runHndlr_->setFaultAddress(data);
        event.reduce(nullptr, runHndlr_, ReduceValue::PROTECT_FAULT, this, thread);
        return true;
    }
    return false;
}

// The program did not handle the exception: the thread stops with FAULT, except on a non-continuable one.
void W32Proc::stopOnUnhandled(W32Thread* thread, const dbg::EXCEPTION_DEBUG_INFO& info)
{
    const dbg::EXCEPTION_RECORD& record = info.ExceptionRecord;
    const uint32_t code = record.ExceptionCode;
    const bool known = code == dbg::EXCEPTION_DATATYPE_MISALIGNMENT || code == dbg::EXCEPTION_ACCESS_VIOLATION ||
                       code == dbg::EXCEPTION_BREAKPOINT || code == dbg::EXCEPTION_SINGLE_STEP ||
                       (code >= dbg::EXCEPTION_ARRAY_BOUNDS_EXCEEDED && code <= dbg::EXCEPTION_PRIV_INSTRUCTION);
    dbkTrace(code == dbg::EXCEPTION_NONCONTINUABLE_EXCEPTION ? "stopping on EXCEPTION_NON_CONTINUABLE_EXCEPTION"
             : known                                         ? "W32Proc::HandleExcept stopping on unhandled exception"
                     : "W32Proc::HandleExcept stopping on unrecognized unhandled exception");
    if (code != dbg::EXCEPTION_NONCONTINUABLE_EXCEPTION)
        stop_thread(thread, DbkTStop::FAULT, info);
}

// The loader's breakpoint is where the program first stands still: the thread is sent through VirtualAlloc for the
// safe-call page and comes back onto this breakpoint. Without VirtualAlloc an attached program stops here at once.
void W32Proc::beginSafePage(uint32_t address, W32Thread* thread, ContVal& value)
{
    DbkRegisterBlock& regs = thread->context()->block();
    if (virtualAllocAddr() == 0)
        safePage_.state = SafePage::State::unavailable;
    if (safePage_.state == SafePage::State::notBegun) {
        uint32_t moved = 0;
        safePage_.savedRegs = regs;
        dbkCheck(dbg::ReadProcessMemory(createInfo_.hProcess, regs.Esp, safePage_.savedWords.data(), call_words_size,
                                        &moved) &&
                     moved == call_words_size,
                 "(nMoved == sizeof(scParm->savedArgs))");
        safePage_.callWords[0] = address;
        dbkCheck(writeRaw(regs.Esp, reinterpret_cast<const uint8_t*>(safePage_.callWords.data()), call_words_size),
                 "(nMoved == sizeof(scParm->callArgs))");
        regs.Eip = virtualAllocAddr();
        safePage_.state = SafePage::State::allocating;
    } else if (initialStopPending_) {
        // Without a page of our own the attached program stops here, at the loader's breakpoint.
        initialStopPending_ = false;
        if (firstInstrHndlr(address, nullptr, this, thread))
            value = ContVal::NO_CONTINUE;
    }
}

// The breakpoints that the setting-up of the safe-call page meets: VirtualAlloc's return, then the stub's int3, then
// the thread restored as it stood. False when the page is not being set up.
bool W32Proc::advanceSafePage(uint32_t address, W32Thread* thread, ContVal& value)
{
    DbkRegisterBlock& regs = thread->context()->block();
    switch (safePage_.state) {
    case SafePage::State::allocating:
        safePage_.page = regs.Eax;
        if (safePage_.page == 0) {
            safePage_.state = SafePage::State::unavailable;
            dbkCheck(false, "(callSafePage)");
            regs = safePage_.savedRegs;
            writeRaw(regs.Esp, reinterpret_cast<const uint8_t*>(safePage_.savedWords.data()), call_words_size);
            return true;
        }
        dbkTrace(" our page is at 0x%x esp 0x%x savedesp 0x%x", safePage_.page, regs.Esp, safePage_.savedRegs.Esp);
        dbkCheck(writeRaw(safePage_.page, safe_page_stub, sizeof safe_page_stub),
                 "(!\"write at start of callSafePage failed\")");
        regs.Eip = safePage_.page;
        safePage_.state = SafePage::State::stubWritten;
        return true;
    case SafePage::State::stubWritten:
        regs.Eip = safePage_.page + 3;
        safePage_.state = SafePage::State::stubRan;
        return true;
    case SafePage::State::stubRan:
        dbkTrace(" getPage at Step2: ESP extended to 0x%x", regs.Esp);
        regs = safePage_.savedRegs;
        dbkCheck(writeRaw(regs.Esp, reinterpret_cast<const uint8_t*>(safePage_.savedWords.data()), call_words_size),
                 "(nMoved == sizeof(scParm->savedArgs))");
        safePage_.state = SafePage::State::pageReady;
        if (initialStopPending_) {
            initialStopPending_ = false;
            if (firstInstrHndlr(address, nullptr, this, thread))
                value = ContVal::NO_CONTINUE;
        }
        return true;
    default: return false;
    }
}

// NT keeps RtlUnwind in NTDLL.DLL, Windows 95 in KERNEL32.DLL. Before the module has come, nothing is cached.
uint32_t W32Proc::rtlUnwindAddr()
{
    if (rtlUnwind_ != 0)
        return rtlUnwind_ == 1 ? 0 : rtlUnwind_;
    const char* library = session_->isNT() ? "NTDLL.DLL" : "KERNEL32.DLL";
    for (PEFile* module : modules_)
        if (strcasecmp(module->name().c_str(), library) == 0) {
            const uint32_t address = module->findExport("RtlUnwind");
            dbkTrace("addr of RTLUNWIND -> 0x%x in %s", address, module->name().c_str());
            rtlUnwind_ = address ? address : 1;
            return address;
        }
    return 0;
}

uint32_t W32Proc::virtualAllocAddr()
{
    if (virtualAlloc_ != 0)
        return virtualAlloc_ == 1 ? 0 : virtualAlloc_;
    for (PEFile* module : modules_)
        if (strcasecmp(module->name().c_str(), "KERNEL32.DLL") == 0) {
            const uint32_t address = module->findExport("VirtualAlloc");
            dbkTrace("addr of VIRTUALLOC -> 0x%x", address);
            virtualAlloc_ = address ? address : 1;
            return address;
        }
    return 0;
}

// A first-chance exception stops the thread when a range of the process option covers its code, and the client then
// says whether it stays stopped; any other goes back to the program's handlers.
ContVal W32Proc::firstChanceDecision(W32Thread* thread, const dbg::EXCEPTION_DEBUG_INFO& info)
{
    const dbg::EXCEPTION_RECORD& record = info.ExceptionRecord;
    for (const DbkExceptRange& range : opts_.firstChanceRanges) {
        if (record.ExceptionCode < range.low || record.ExceptionCode > range.high)
            continue;
        dbkTrace("W32Proc:HandleExcept : stopped at first change exception: 0x%08x", record.ExceptionCode);
        stop_thread(thread, DbkTStop::FIRST_CHANCE, info);
        thread->firstChanceRepeat = {};
        uint32_t doStop = 0;
        if (IDbkThreadClntOps* ops = thread->clntOps()) {
            TraceScope trace(trace_class::plain, "ntfy1stChanceException");
            ops->ntfy1stChanceException(&doStop);
        }
        dbkTrace("ntfy1stChanceException -> doStop %d", doStop);
        if (doStop == 1)
            return ContVal::NO_CONTINUE;
        dbkTrace("W32Proc::HandleExcept : intercepted 1st chance continued: handledOnResume %d",
                 opts_.onResumeSetHandled);
        const ContVal value =
            std::exchange(opts_.onResumeSetHandled, false) ? ContVal::CONTINUE : ContVal::EXCPT_CONTINUE;
        thread->changeWhyStopped(DbkTStop::NOT_STOPPED);
        return value;
    }
    dbkTrace("W32Proc::HandleExcept : unintercepted 1st chance continued");
    return ContVal::EXCPT_CONTINUE;
}

} // namespace qz::dbk
