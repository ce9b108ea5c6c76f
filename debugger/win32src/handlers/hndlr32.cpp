// The default handler, the run handler and the command handlers run, stop and terminate.
#include "debugger/win32src/handlers/hndlr32.h"
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/process/pefile.h"

#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/tcontext.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/synchmsg.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <memory>
#include <strings.h>

namespace qz::dbk {
namespace {

namespace dbg = debugging;

dbg::BOOL stopHndlrEnumThreadProc(dbg::HWND window, dbg::LPARAM)
{
    dbkTrace("stopHndlrEnumThreadProc hWnd 0x%x", window);
    dbg::PostMessageA(window, dbg::WM_NULL, 0, 0);
    return dbg::TRUE;
}

// A thread that waits for a message runs no code until one comes, so it would never meet a protected page: an empty
// message to each of its windows wakes it.
void wake_from_message_wait(W32ThreadView* thread)
{
    dbg::EnumThreadWindows(thread->osThreadId(), stopHndlrEnumThreadProc, 0);
}

bool has_windows(const W32ProcView* process)
{
    return process->type() == ProcType::GUI || process->type() == ProcType::CONSOLE;
}

} // namespace

// ---- the standing handlers

StandingHndlr::StandingHndlr(EvHndlrOp op, W32ProcView* process, Flags<EvKind> mask)
    : EvHndlr(op, process, DeletedBy::STACK)
{
    mask_ = mask;
}

EvHndlrState StandingHndlr::start(DbkRet_t* ret)
{
    makeDeferred(ret);
    return EvHndlrState::ACTIVE;
}

void StandingHndlr::cancel()
{
    dbkCheck(false, " default handler should never be deleted");
}

// ---- DefW32Hndlr

DefW32Hndlr::DefW32Hndlr(W32ProcView* process) : StandingHndlr(EvHndlrOp::DEFAULT, process, EvKind::WIN32) {}

Advance DefW32Hndlr::advance(DbgEvent& event)
{
    W32ProcView* process = process_;
    ContVal value = ContVal::CONTINUE;
    EventOutcome outcome = EventOutcome::DECIDED;
    // The routines may reduce the event, which overwrites it: they read a copy.
    switch (event.win32.dwDebugEventCode) {
    case dbg::EXCEPTION_DEBUG_EVENT: outcome = process->HandleExcept(event, value); break;
    case dbg::CREATE_THREAD_DEBUG_EVENT: outcome = process->HandleCreateThread(event, value); break;
    case dbg::CREATE_PROCESS_DEBUG_EVENT: value = process->HandleCreateProcess(event); break;
    case dbg::EXIT_THREAD_DEBUG_EVENT: outcome = process->HandleExitThread(event, value); break;
    case dbg::EXIT_PROCESS_DEBUG_EVENT: value = process->HandleExitProcess(event); break;
    case dbg::LOAD_DLL_DEBUG_EVENT: value = process->HandleLoadDll(event); break;
    case dbg::UNLOAD_DLL_DEBUG_EVENT: value = process->HandleUnloadDll(event); break;
    case dbg::OUTPUT_DEBUG_STRING_EVENT: value = process->HandleOds(event); break;
    case dbg::RIP_EVENT: break;
    default:
        dbkTrace("unexecpted debug event code: %#lx", static_cast<unsigned long>(event.win32.dwDebugEventCode));
        dbkCheck(false, "unexpected debug event code");
    }
    if (outcome == EventOutcome::REDUCED)
        return Advance::REDUCED;
    process->resumeFromEvent(value);
    return Advance::CONSUMED;
}

// ---- RunHndlr

RunHndlr::RunHndlr(W32ProcView* process) : StandingHndlr(EvHndlrOp::RUN, process, EvKind::REDUCE) {}

void RunHndlr::forgetThread(W32ThreadView* thread)
{
    if (threadToStep_ == thread) {
        threadToStep_ = nullptr;
        stepOverABH_ = nullptr;
    }
    std::erase_if(waiting_, [&](const Waiting& entry) { return entry.thread == thread; });
}

bool RunHndlr::addWaitingHndlr(WaitMode mode, EvHndlr* handler, W32ThreadView* thread)
{
    if (mode != WaitMode::ALL_RUN)
        protectPending_ = true;
    bool allRunning = false;
    if (mode != WaitMode::ANY_STOPPED)
        allRunning = runThreads();
    if (mode == WaitMode::ANY_STOPPED || !allRunning)
        waiting_.push_back({handler, mode, thread});
    if (mode == WaitMode::ANY_STOPPED)
        stopThreads();
    return mode != WaitMode::ANY_STOPPED && allRunning;
}

void RunHndlr::delWaitingHndlr(EvHndlr* handler)
{
    const size_t before = waiting_.size();
    std::erase_if(waiting_, [&](const Waiting& entry) { return entry.handler == handler; });
    if (waiting_.size() != before)
        checkProtectionNeeded();
}

void RunHndlr::checkProtectionNeeded()
{
    if (!protecting())
        return;
    const bool needed = std::ranges::any_of(waiting_, [&](const Waiting& entry) {
        return (sourceProtect_ && (entry.mode == WaitMode::ANY_AT_SOURCE || entry.mode == WaitMode::ONE_AT_SOURCE)) ||
               (stopProtect_ && entry.mode == WaitMode::ANY_STOPPED);
    });
    if (needed)
        return;
    const bool stopped = std::exchange(stopProtect_, false);
    sourceProtect_ = false;
    dbkTrace("delWaitingHndlr protectSource->FALSE");
    if (stopped)
        process_->protectAllModules(Protect::OFF, ProtectedPages::ALL_CODE);
    process_->protectSource(false, 0);
}

bool RunHndlr::runThreads()
{
    std::vector<W32ThreadView*> stopped;
    for (W32ThreadView* thread : process_->w32Threads()) {
        if (thread->isStopped() && thread->state() != DbkTState::EXITED)
            stopped.push_back(thread);
    }
    // A thread that stands on an inserted breakpoint it has just hit steps over it alone before the others run.
    for (W32ThreadView* thread : stopped) {
        if (threadToStep_)
            break;
        const uint32_t address = thread->context()->ip();
        if (address == process_->loaderBreakpoint())
            continue;
        AddrBreakHndlr* handler = process_->hndlrs().findAddrBreakHndlr(address, 0);
        if (!handler || !handler->isSet())
            continue;
        if (address != thread->lastBreakpointAddress && handler->eventNumber() != process_->session()->eventNumber())
            continue;
        threadToStep_ = thread;
        stepOverABH_ = handler;
    }
    // A breakpoint chosen for a step over at an earlier run may have been deleted since, and its handler gone with its
    // page: the thread then has nothing to step over. The handler is only compared here, never read.
    if (threadToStep_ && threadToStep_->stepHandler != stepOverABH_ &&
        process_->hndlrs().findAddrBreakHndlr(threadToStep_->context()->ip(), 0) != stepOverABH_) {
        threadToStep_ = nullptr;
        stepOverABH_ = nullptr;
    }
    if (threadToStep_) {
        // The others stay where they are until the step over the breakpoint is done. Without such a step they are
        // all let go at once below; the program stands still until its event is continued, so none of them runs
        // ahead of the others and suspending them first would change nothing.
        for (W32ThreadView* thread : stopped)
            if (thread != threadToStep_ && !thread->userSuspended())
                thread->suspend();
        if (threadToStep_->stepHandler == stepOverABH_) {
            dbkTrace("RunHndlr::runThreads() : waiting on stepThreadOverBreak for osTid 0x%x",
                     threadToStep_->osThreadId());
        } else {
            threadToStep_->lastBreakpointAddress = 0;
            AddrBreakHndlr::stepThreadOverBreak(stepOverABH_, threadToStep_, this);
        }
        return false;
    }
    if (stopped.empty())
        return true;
    if (protectPending_ && !sourceProtect_) {
        process_->protectSource(true, 0);
        sourceProtect_ = true;
    }
    protectPending_ = false;
    for (W32ThreadView* thread : stopped) {
        thread->lastBreakpointAddress = 0;
        thread->resume();
    }
    return !sourceProtect_;
}

// Every running thread stops when it next runs code of a module: the kernel holds the threads while it makes every
// code page inaccessible, and the first thread to fault on one stops the process. A thread that the user suspended
// would not reach protected code by itself: it is woken from a wait for messages and let go, and faults as soon as it
// runs.
void RunHndlr::stopThreads()
{
    std::vector<W32ThreadView*> held, userSuspended;
    for (W32ThreadView* thread : process_->w32Threads()) {
        if (thread->state() == DbkTState::EXITED)
            continue;
        if (thread->userSuspended())
            userSuspended.push_back(thread);
        else if (thread->state() == DbkTState::RUNNABLE && dbg::SuspendThread(thread->handle()) != 0xFFFFFFFF)
            held.push_back(thread);
    }
    if (protectPending_ && !stopProtect_) {
        process_->protectAllModules(Protect::ON, ProtectedPages::ALL_CODE);
        stopProtect_ = true;
    }
    protectPending_ = false;
    for (W32ThreadView* thread : held)
        dbg::ResumeThread(thread->handle());
    for (W32ThreadView* thread : userSuspended) {
        if (has_windows(process_))
            wake_from_message_wait(thread);
        thread->resume();
    }
}

bool RunHndlr::match(DbgEvent& event, ReduceValue value, W32ThreadView* thread)
{
    bool matched = false;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const bool fits =
            it->mode == WaitMode::ANY_STOPPED ||
            (it->mode == WaitMode::ANY_AT_SOURCE &&
             (value == ReduceValue::STMT_FOUND || value == ReduceValue::PROTECT_ERR)) ||
            (it->mode == WaitMode::ONE_AT_SOURCE &&
             ((value == ReduceValue::STMT_FOUND && it->thread == thread) || value == ReduceValue::PROTECT_ERR)) ||
            (it->mode == WaitMode::ALL_RUN && value == ReduceValue::ALL_RUNNING);
        if (!fits) {
            ++it;
            continue;
        }
        dbkTrace("RunHhndlr::advance:  matched hndlr 0x%x for tId 0x%x", traced(it->handler),
                 thread ? thread->osThreadId() : 0);
        event.reduce(this, it->handler, value, process_, thread);
        it = waiting_.erase(it);
        matched = true;
    }
    return matched;
}

Advance RunHndlr::advance(DbgEvent& event)
{
    W32ThreadView* thread = event.threadOf();
    const ReduceValue value = event.currentValue();
    if (value == ReduceValue::THREAD_EXIT) {
        forgetThread(thread);
        process_->resumeFromEvent(thread && thread->whyStopped().has(DbkTStop::DbkTStop_THREAD_EXIT)
                                      ? ContVal::NO_CONTINUE
                                      : ContVal::CONTINUE);
        return Advance::CONSUMED;
    }
    if (value == ReduceValue::THREAD_CREATE) {
        if (threadToStep_ && thread && !thread->userSuspended())
            thread->suspend();
        process_->resumeFromEvent(ContVal::CONTINUE);
        return Advance::CONSUMED;
    }
    const bool anyStopped =
        std::ranges::any_of(waiting_, [](const Waiting& w) { return w.mode == WaitMode::ANY_STOPPED; });
    ReduceValue run = value;
    uint32_t fault = 0;
    if (anyStopped && thread) {
        run = ReduceValue::ANY_STOPPED;
        if (thread->stepHandler == this) {
            thread->stepHandler = nullptr;
            thread->context()->setTraceFlag(false);
        }
        // The other threads that were told to step are put back as they were.
        for (W32ThreadView* other : process_->w32Threads()) {
            if (other != thread && other->stepHandler == this) {
                other->stepHandler = nullptr;
                other->context()->setTraceFlag(false);
            }
        }
    } else if (value == ReduceValue::PROTECT_FAULT) {
        fault = faultAddress_ ? faultAddress_ : (thread ? thread->context()->ip() : 0);
        faultAddress_ = 0;
        // A thread that faults at a line start has arrived at source; any other fault lets its page go.
        if (thread && fault == thread->context()->ip() && process_->isLineStart(fault) && !inGeneratedSource(fault))
            run = ReduceValue::STMT_FOUND;
        else if (passFault(fault))
            return Advance::CONSUMED;
        else
            run = ReduceValue::PROTECT_ERR;
    } else if (value == ReduceValue::INSTR_STEP) {
        if (thread && thread->stepHandler == this) {
            // A single step of stopThreads that arrived after the stop was over.
            thread->stepHandler = nullptr;
            thread->context()->setTraceFlag(false);
            process_->resumeFromEvent(ContVal::CONTINUE);
            return Advance::CONSUMED;
        }
        dbkCheck(thread == threadToStep_, "( currThread == threadToStep )");
        if (threadToStep_) {
            threadToStep_->suspend();
            threadToStep_ = nullptr;
            stepOverABH_ = nullptr;
        }
        if (!runThreads())
            return Advance::CONSUMED;
        run = ReduceValue::ALL_RUNNING;
    } else if (value != ReduceValue::STMT_FOUND) {
        return Advance::CONSUMED;
    }
    bool matched = match(event, run, thread);
    if (!matched && value == ReduceValue::PROTECT_FAULT && run == ReduceValue::STMT_FOUND) {
        // Source reached by a thread that no waiter is waiting for: it runs on.
        dbkTrace("RunHndlr: ProtectFault in other thread:setting sourceProtect");
        if (passFault(fault))
            return Advance::CONSUMED;
        run = ReduceValue::PROTECT_ERR;
        matched = match(event, run, thread);
    }
    if (!matched && run != ReduceValue::PROTECT_ERR && runThreads())
        matched = match(event, ReduceValue::ALL_RUNNING, thread);
    if (matched)
        checkProtectionNeeded();
    return matched ? Advance::REDUCED : Advance::CONSUMED;
}

// While the process skips generated source files, a line of one is no arrival.
bool RunHndlr::inGeneratedSource(uint32_t address)
{
    if (!process_->generatedFilesToSkip)
        return false;
    const std::optional<LineAt> line = process_->sourceLineAt(address);
    if (!line || !process_->isAGeneratedSourceFile(line->position))
        return false;
    dbkTrace("RunHndlr::advance() ignoring stop at source in generated source file");
    return true;
}

bool RunHndlr::passFault(uint32_t fault)
{
    if (!process_->protectSource(true, fault))
        return false;
    process_->resumeFromEvent(ContVal::CONTINUE);
    return true;
}

bool RunHndlr::addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView*)
{
    if (AddrBreakHndlr* breaker = process->hndlrs().findAddrBreakHndlr(address, 0))
        breaker->setReduceTo(static_cast<RunHndlr*>(context), ReduceValue::STMT_FOUND);
    return false;
}

// ---- RunCmdHndlr

RunCmdHndlr::RunCmdHndlr(W32ProcView* process, RunTo goal)
    : EvHndlr(EvHndlrOp::RUN_CMD, process, DeletedBy::STACK), runToFirstSource_(goal == RunTo::FIRST_SOURCE)
{
    mask_ = EvKind::REDUCE;
}

EvHndlrState RunCmdHndlr::start(DbkRet_t* ret)
{
    const bool anyStopped =
        std::ranges::any_of(process_->w32Threads(), [](W32ThreadView* thread) { return thread->isStopped(); });
    if (process_->hndlrs().findHndlrOfKind(EvHndlrOp::RUN_CMD) || !anyStopped) {
        ret->setErr(DbkErr::busy);
        return EvHndlrState::COMPLETED;
    }
    makeDeferred(ret);
    if (process_->runHndlr()->addWaitingHndlr(runToFirstSource_ ? WaitMode::ANY_AT_SOURCE : WaitMode::ALL_RUN, this,
                                              nullptr)) {
        ret->setOk();
        return EvHndlrState::COMPLETED;
    }
    doCallBack_ = true;
    return EvHndlrState::ACTIVE;
}

Advance RunCmdHndlr::advance(DbgEvent& event)
{
    switch (event.currentValue()) {
    case ReduceValue::STMT_FOUND:
        completeOk();
        if (W32ThreadView* thread = event.threadOf())
            thread->changeWhyStopped(DbkTStop::STEP_DONE);
        process_->resumeFromEvent(ContVal::NO_CONTINUE);
        break;
    case ReduceValue::PROTECT_ERR:
        completeErr(DbkErr::protectError);
        process_->resumeFromEvent(ContVal::NO_CONTINUE);
        break;
    case ReduceValue::ALL_RUNNING: completeOk(); break;
    case ReduceValue::THREAD_EXIT: completeErr(DbkErr::threadGone); break;
    default: unexpected(event.currentValue()); completeOk();
    }
    process_->runHndlr()->delWaitingHndlr(this);
    return Advance::CONSUMED;
}

void RunCmdHndlr::cancel()
{
    completeErr(DbkErr::threadGone);
    process_->runHndlr()->delWaitingHndlr(this);
}

// ---- StopHndlr

StopHndlr::StopHndlr(W32ProcView* process) : EvHndlr(EvHndlrOp::STOP, process, DeletedBy::STACK)
{
    mask_ = EvKind::REDUCE;
}

EvHndlrState StopHndlr::start(DbkRet_t* ret)
{
    if (process_->processState() != ProcState::RUNNING) {
        ret->setErr(DbkErr::wrongState);
        return EvHndlrState::COMPLETED;
    }
    if (process_->hndlrs().findHndlrOfKind(EvHndlrOp::STOP)) {
        ret->setErr(DbkErr::busy);
        return EvHndlrState::COMPLETED;
    }
    // A program that already stands still, as at its entry point before the first run, is stopped: waiting for one of
    // its threads to stop would wait for ever, and leave the stop to catch the program at its next event after a run.
    if (process_->standsStill()) {
        *ret = DbkRet_t::ok();
        return EvHndlrState::COMPLETED;
    }
    makeDeferred(ret);
    doCallBack_ = true;
    process_->runHndlr()->addWaitingHndlr(WaitMode::ANY_STOPPED, this, nullptr);
    if (process_->type() == ProcType::GUI)
        for (W32ThreadView* thread : process_->w32Threads())
            if (thread->state() != DbkTState::EXITED)
                wake_from_message_wait(thread);
    return EvHndlrState::ACTIVE;
}

Advance StopHndlr::advance(DbgEvent& event)
{
    if (event.currentValue() != ReduceValue::ANY_STOPPED)
        unexpected(event.currentValue());
    process_->runHndlr()->delWaitingHndlr(this);
    completeOk();
    if (W32ThreadView* thread = event.threadOf())
        thread->changeWhyStopped(DbkTStop::STEP_DONE);
    process_->resumeFromEvent(ContVal::NO_CONTINUE);
    return Advance::CONSUMED;
}

void StopHndlr::cancel()
{
    process_->runHndlr()->delWaitingHndlr(this);
}

// ---- TerminateHndlr

TerminateHndlr::TerminateHndlr(W32ProcView* process, AfterTerminate after)
    : EvHndlr(EvHndlrOp::TERMINATE, process, DeletedBy::STACK), restart_(after == AfterTerminate::RESTART)
{
    mask_ = EvKind::WIN32;
}

EvHndlrState TerminateHndlr::start(DbkRet_t* ret)
{
    if (process_->processState() != ProcState::RUNNING) {
        ret->setErr(DbkErr::wrongState);
        return EvHndlrState::COMPLETED;
    }
    if (restart_ && !process_->hasProgramPath()) {
        ret->setErr(DbkErr::noProgramPath);
        return EvHndlrState::COMPLETED;
    }
    if (process_->hndlrs().findHndlrOfKind(EvHndlrOp::TERMINATE)) {
        ret->setErr(DbkErr::busy);
        return EvHndlrState::COMPLETED;
    }
    makeDeferred(ret);
    process_->terminating = true;
    process_->terminateAtContinue = false;
    process_->setRestarting(restart_);
    // The old hosts end a program whose threads are stopped by sending each of them to ExitThread.
    if (!process_->session()->isNT() && exitStoppedThreads()) {
        doCallBack_ = true;
        return EvHndlrState::ACTIVE;
    }
    if (!dbg::TerminateProcess(process_->processHandle(), terminate_exit_code)) {
        const uint32_t error = dbg::GetLastError();
        dbkTrace("TerminateHndlr TerminateProcess -> %d", error);
        completeOsErr(error);
        ret->setOsErr(DbkErr::osRefused);
        process_->session()->setLastErr(completion_);
        return EvHndlrState::COMPLETED;
    }
    // The stopped threads go on so that the program can end; its last event completes the handler.
    for (W32ThreadView* thread : process_->w32Threads())
        if (thread->isStopped())
            thread->resume();
    doCallBack_ = true;
    return EvHndlrState::ACTIVE;
}

bool TerminateHndlr::exitStoppedThreads()
{
    uint32_t exitThread = 0;
    for (PEFile* module : process_->modules())
        if (strcasecmp(module->name().c_str(), "KERNEL32.DLL") == 0)
            exitThread = module->findExport("ExitThread");
    if (exitThread == 0)
        return false;
    bool sent = false;
    for (W32ThreadView* thread : process_->w32Threads()) {
        if (!thread->isStopped())
            continue;
        // The call's code stands in the program before a thread goes off to end, as for a call of the evaluator's.
        thread->prepareSafeCall();
        W32TContext* context = thread->context();
        context->get();
        context->block().Eip = exitThread;
        context->set();
        dbkTrace("setting tOsId 0x%x to ExitThread addr 0x%x", thread->osThreadId(), exitThread);
        thread->resume();
        sent = true;
    }
    return sent;
}

// The exit is the default handler's as well, so it stays not mine. A restart goes on in an ADVANCE event of its
// own, once the exit has been handled and the process cleaned up.
Advance TerminateHndlr::advance(DbgEvent& event)
{
    if (event.kind == EvKind::ADVANCE) {
        const uint32_t error = process_->restart();
        if (error)
            completeOsErr(error);
        else
            completeOk();
        return Advance::CONSUMED;
    }
    if (event.kind != EvKind::WIN32 || event.win32.dwDebugEventCode != dbg::EXIT_PROCESS_DEBUG_EVENT)
        return Advance::NOT_MINE;
    if (!restart_) {
        completeOk();
        return Advance::NOT_MINE;
    }
    mask_ = EvKind::ADVANCE;
    auto advance = std::make_unique<DbgEvent>();
    advance->session = process_->session();
    advance->setAdvance(this, 0, process_, nullptr);
    const bool posted = platform::post_message(process_->session()->synchWindow(), synch_message::advance,
                                               reinterpret_cast<platform::WParam>(advance.get()),
                                               reinterpret_cast<platform::LParam>(process_->eventThread()));
    if (dbkCheck(posted, "TerminateHndlr::advance() PostMessage failed"))
        (void)advance.release(); // the window's handler owns it now
    return Advance::NOT_MINE;
}

} // namespace qz::dbk
