// The event handler engine: the event record, the handler stack and its dispatch. The address-break handlers are
// addrbreak.cpp.
#include "debugger/win32src/handlers/evhndlr.h"

#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/pshelper.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qz::dbk {
namespace {

const char* const op_names[] = {
    "DEFAULT",
    "RUN",
    "ADDR_BREAK",
    "RUN_CMD",
    "INSTR_STEP_INTO_CMD",
    "INSTR_STEP_OVER_CMD",
    "RETURN_FROM_FUNCTION_CMD",
    "STMT_STEP_CMD",
    "TERMINATE",
    "STOP",
    "FCALL",
    "DATA_BREAKPOINT",
    "DEFAULT_W16",
    "PROC_CREATE_W16",
    "PROC_CONT_W16",
    "DEFAULT_D16",
    "PROC_CREATE_D16",
    "PROC_CONT_D16",
    "DEFAULT_JV",
    "PROC_CREATE_JV",
    "STMT_STEP_JV",
    "JAVA_EVENT",
    "TOGGLE_OLE_TRACING",
    "OLE_RPC",
    "TOGGLE_ORB_TRACING",
    "ORB_RPC",
};
const char* const state_names[] = {"UNINITIALIZED", "ACTIVE", "CANCELLED", "COMPLETED"};

bool has_kind(Flags<EvKind> mask, EvKind kind)
{
    return mask.has_all(kind);
}

} // namespace

DbkExceptionInfo exceptionInfoOf(const debugging::EXCEPTION_RECORD& record, uint32_t firstChance)
{
    DbkExceptionInfo info = {};
    info.exceptionCode = record.ExceptionCode;
    info.exceptionFlags = record.ExceptionFlags;
    info.exceptionRecord = record.ExceptionRecord;
    info.exceptionAddress = record.ExceptionAddress;
    info.numberParameters = std::min<uint32_t>(record.NumberParameters, DbkExceptionInfo::maximumParameters);
    std::memcpy(info.exceptionInformation, record.ExceptionInformation, sizeof info.exceptionInformation);
    info.firstChance = firstChance;
    return info;
}

void DbgEvent::traceEvent() const
{
    if (!trace_enabled())
        return;
    const uint32_t number = session ? session->eventNumber() : 0;
    switch (kind) {
    case EvKind::WIN32: {
        const uint32_t code = win32.dwDebugEventCode;
        dbkTrace("EV num %d %s(%d) pId 0x%x tId 0x%x", number, win32EventText(code), code, osProcessId, osThreadId);
        if (code == debugging::EXCEPTION_DEBUG_EVENT)
            traceException(exceptionInfoOf(win32.u.Exception.ExceptionRecord, win32.u.Exception.dwFirstChance));
        return;
    }
    case EvKind::REDUCE:
        dbkTrace("EV num %d REDUCE old 0x%x new 0x%x", number,
                 traced(instances.empty() ? nullptr : instances.front().from),
                 traced(instances.empty() ? nullptr : instances.front().target));
        return;
    case EvKind::ADVANCE: dbkTrace("EV num %d ADVANCE evh 0x%x", number, traced(advanceTarget)); return;
    case EvKind::JAVA:
        dbkTrace("EV num %d ty (0x%x)%s ospid 0x%x ostid 0x%x", number, java.code, javaEventText(java.code),
                 osProcessId, osThreadId);
        return;
    default: dbkCheck(false, "!\"DbgEvent::traceEvent : unknown event type\""); return;
    }
}

W32ThreadView* DbgEvent::threadOf() const
{
    if (thread)
        return thread;
    return process ? process->threadByOsId(osThreadId) : nullptr;
}

void DbgEvent::reduce(EvHndlr* from, EvHndlr* target, ReduceValue value, W32ProcView* proc, W32ThreadView* onThread)
{
    if (kind == EvKind::REDUCE) {
        dbkCheck(onThread == nullptr || onThread == thread, "(iThread == iThreadArg)");
        dbkCheck(proc == nullptr || proc == process, "(iProc == iProcArg)");
    } else {
        thread = onThread ? onThread : threadOf();
        if (proc)
            process = proc;
        kind = EvKind::REDUCE;
        instances.clear();
    }
    instances.push_back({from, target, value});
    if (instances.size() == 1)
        traceEvent();
    dbkTrace("ReduceEvent::addInstance hndlr 0x%x nInst %d", traced(target), static_cast<int>(instances.size()));
}

bool DbgEvent::nextInstance()
{
    if (instances.empty())
        return false;
    instances.pop_front();
    dbkTrace("ReduceEvent::nextInstance() currHndlr 0x%x nInst %d",
             traced(instances.empty() ? nullptr : instances.front().target), static_cast<int>(instances.size()));
    return !instances.empty();
}

void DbgEvent::setAdvance(EvHndlr* handler, uint32_t value, W32ProcView* proc, W32ThreadView* onThread)
{
    advanceTarget = handler;
    advanceValue = value;
    process = proc;
    thread = onThread;
    if (SessionView* counting = proc ? proc->session() : session)
        counting->countEvent();
    kind = EvKind::ADVANCE;
    traceEvent();
}

bool DbgEvent::preface()
{
    if (kind == EvKind::WIN16)
        dbkCheck(false, "(!\"unexpected WIN16 event\")");
    if (kind != EvKind::WIN32)
        return true;
    // A terminating program on an old host may have threads that it has not reported yet, which the end at the
    // continue would cut off before they are known.
    if (process->terminating && !process->terminateAtContinue) {
        process->terminateAtContinue = true;
        if (!process->session()->isNT()) {
            const int osThreads = osThreadCount(process->osProcId());
            const int known = static_cast<int>(process->w32Threads().size());
            if (osThreads != known) {
                dbkTrace("unreported threads OS threads %d dbk threads %d", osThreads, known);
                process->terminateAtContinue = false;
            }
        }
    }
    if (win32.dwDebugEventCode == debugging::EXIT_THREAD_DEBUG_EVENT && !process->threadByOsId(osThreadId)) {
        dbkTrace("DbgEvent::preface() : skipping unexpected EXIT_THREAD");
        process->resumeFromEvent(ContVal::CONTINUE);
        return false;
    }
    process->suspendedByEvent(osThreadId);
    return true;
}

EvHndlr::EvHndlr(EvHndlrOp op, W32ProcView* process, DeletedBy deletedBy)
    : process_(process), op_(op), deleteWhenDone_(deletedBy == DeletedBy::STACK)
{
}

void EvHndlr::print()
{
    if (!trace_enabled())
        return;
    std::string mask;
    if (mask_.empty())
        mask = "NONE ";
    if (has_kind(mask_, EvKind::WIN16))
        mask += "WIN16 ";
    if (has_kind(mask_, EvKind::WIN32))
        mask += "WIN32 ";
    if (has_kind(mask_, EvKind::REDUCE))
        mask += "REDUCE ";
    if (has_kind(mask_, EvKind::ADVANCE))
        mask += "ADVANCE ";
    dbkTrace(" evh 0x%x op %s state %s mask >%s< %s deferredNum %d  doCallBack %d", traced(this),
             op_names[static_cast<uint32_t>(op_)], state_names[static_cast<uint32_t>(state_)], mask.c_str(),
             completion_.status == DbkStatus::DEFERRED ? "deferred" : "", completion_.deferredNumber, doCallBack_);
}

void EvHndlr::makeDeferred(DbkRet_t* ret)
{
    const uint32_t number = process_->session()->nextDeferredNumber();
    completion_ = {};
    completion_.status = DbkStatus::DEFERRED;
    completion_.deferredNumber = number;
    if (ret)
        ret->setDeferred(number);
}

void EvHndlr::completeOk()
{
    state_ = EvHndlrState::COMPLETED;
    completion_.status = DbkStatus::OK;
    completion_.errCode = DbkErr::none;
}

void EvHndlr::completeErr(DbkErr code)
{
    state_ = EvHndlrState::COMPLETED;
    completion_.status = DbkStatus::ERR;
    completion_.errCode = code;
}

void EvHndlr::completeOsErr(uint32_t osError)
{
    completeErr(DbkErr::osRefused);
    completion_.kind = DbkErrInfoKind::OS_ERR;
    completion_.payload.os.code = osError;
}

void EvHndlr::unexpected(ReduceValue value)
{
    dbkTrace("%s: unexpected reduce transition: %s", className(),
             enumText(TextTable::reduceValue, static_cast<uint32_t>(value)));
    const std::string text = std::string(className()) + ": unexpected reduce transition";
    dbkCheck(false, text.c_str());
}

EvHndlrs::~EvHndlrs()
{
    clear();
}

void EvHndlrs::clear()
{
    // A handler that goes may reach back for its breakpoint (a call into the program does): it finds none left
    // rather than a stack that is being taken apart. The pages own the breakpoint handlers, so the others are picked
    // out before the pages go.
    std::vector<EvHndlr*> owned;
    for (EvHndlr* handler : std::exchange(stack_, {}))
        if (handler->deleteWhenDone())
            owned.push_back(handler);
    ++changes_;
    pages_.clear();
    for (EvHndlr* handler : owned)
        delete handler;
}

DbkRet_t EvHndlrs::addHndlr(EvHndlr* handler)
{
    DbkRet_t ret;
    const EvHndlrState state = handler->start(&ret);
    if (trace_enabled())
        dbkTrace(" EvHndlrs::addHndlr( 0x%x ) -> %s, retval %s ", traced(handler),
                 state == EvHndlrState::COMPLETED ? "COMPLETED" : "ACTIVE", resultWordText(ret).c_str());
    if (state == EvHndlrState::ACTIVE) {
        handler->setState(EvHndlrState::ACTIVE);
        stack_.insert(stack_.begin(), handler);
        ++changes_;
        dbkTrace("EvHndlrs::addHndlr %x", traced(handler));
    } else if (handler->deleteWhenDone()) {
        delete handler;
    }
    printHndlrs("post addHndlr");
    return ret;
}

void EvHndlrs::delHndlr(EvHndlr* handler, Completion completion)
{
    printHndlrs("pre delHndlr");
    dbkTrace("EvHndlrs::delHndlr %x", traced(handler));
    for (auto& [base, page] : pages_)
        for (AddrBreakHndlr* breaker : page.lookup)
            breaker->delStepOverHndlr(handler);
    const auto found = std::ranges::find(stack_, handler);
    if (found == stack_.end()) {
        dbkTrace("delHndlr :: hndlr at %x not found (already deleted)", traced(handler));
        return;
    }
    stack_.erase(found);
    dbkCheck(!findHndlr(handler), "(removeRet)");
    ++changes_;
    SessionView* session = process_->session();
    if (completion == Completion::REPORT) {
        session->setLastErr(handler->completion());
        if (handler->doCallBack() && session->clntOps()) {
            TraceScope trace(trace_class::plain, "calling apiComplete ty %s errnum %d",
                             enumText(TextTable::errInfoKind, static_cast<uint32_t>(handler->completion().kind)),
                             static_cast<int>(handler->completion().errCode));
            session->clntOps()->apiComplete(&handler->completion());
            session->setCallBackDone(); // a completion ends the client's wait, as a stop does
        }
    }
    if (handler->deleteWhenDone())
        delete handler;
}

void EvHndlrs::deleteCompleted()
{
    for (;;) {
        const auto found = std::ranges::find_if(stack_, [](EvHndlr* h) { return h->isCompleted(); });
        if (found == stack_.end())
            return;
        delHndlr(*found, Completion::REPORT);
    }
}

void EvHndlrs::emptyFinishedPages()
{
    std::erase_if(pages_, [](const auto& entry) { return entry.second.nAll == entry.second.nDel; });
}

void EvHndlrs::doEvent(bool blockEvThread, DbgEvent* advance)
{
    TraceScope trace(trace_class::plain, "doEvent blockEvThread %d", blockEvThread);
    printHndlrs("pre doEvent");
    SessionView* session = process_->session();
    W32EvThread* eventThread = session->currentEventThread();
    DbgEvent& event = advance ? *advance : session->eventOf(eventThread);
    event.traceEvent();
    bool someCompleted = false;
    bool handled = false;
    const bool advanceEvent = event.kind == EvKind::ADVANCE;
    if (!event.preface()) {
        handled = true;
    } else {
        // The stack may change while handlers run, so candidates are taken from a copy and checked again.
        const std::vector<EvHndlr*> candidates =
            advanceEvent ? std::vector<EvHndlr*>{event.advanceTarget} : std::vector<EvHndlr*>(stack_);
        // Only a handler that the stack has lost since the copy needs the search, so the cost of an event does not
        // grow with the square of the number of breakpoints.
        const uint64_t copied = changes_;
        for (EvHndlr* handler : candidates) {
            if (!advanceEvent &&
                (!has_kind(handler->mask(), event.kind) || (changes_ != copied && !findHndlr(handler))))
                continue;
            if (handler->isCompleted()) {
                dbkTrace("skipping unexpected completed handler");
                continue;
            }
            const Advance result = handler->advance(event);
            someCompleted |= handler->isCompleted();
            if (result == Advance::CONSUMED) {
                handled = true;
                break;
            }
            if (result == Advance::REDUCED) {
                do {
                    EvHndlr* target = event.instances.front().target;
                    if (findHndlr(target) || target == event.instances.front().target) {
                        if (target->advance(event) == Advance::CONSUMED)
                            handled = true;
                        someCompleted |= target->isCompleted();
                    }
                } while (event.nextInstance());
                if (handled)
                    break;
            }
        }
    }
    // A handler may also complete without being advanced: a stop cancels the runs and steps of its thread.
    someCompleted |= std::ranges::any_of(stack_, [](EvHndlr* h) { return h->isCompleted(); });
    if (advanceEvent) {
        if (someCompleted)
            deleteCompleted();
        return;
    }
    if (!handled) {
        dbkCheck(false, "( wasHandled )");
        // An event that nobody decided on goes on, so that the program is not left frozen.
        process_->resumeFromEvent(ContVal::CONTINUE);
    }
    W32ThreadView* thread = event.threadOf();
    session->releaseEventThread(eventThread, blockEvThread);
    dbkTrace("EvHndlrs::doEvent() handledDbgEv set");
    session->settleContinues(eventThread);
    if (someCompleted) {
        deleteCompleted();
        emptyFinishedPages();
    }
    if (process_->processState() == ProcState::NOT_RUNNING && (process_->exited() || process_->hasCreationError())) {
        process_->procExitCleanup();
        if (!process_->restarting())
            session->forgetEndedProcess(process_);
    } else if (thread && thread->state() == DbkTState::EXITED) {
        process_->dropThread(thread);
    }
}

void EvHndlrs::procGone()
{
    TraceScope trace(trace_class::plain, "EvHndlrs::procGone()");
    printing = false;
    // A run or step that the program's end cuts short still completes, with the error of a thread that has gone:
    // a client that waits for it must not wait for ever.
    cancelPending(nullptr);
    deleteCompleted();
    const std::vector<EvHndlr*> handlers = stack_;
    for (EvHndlr* handler : handlers) {
        if (handler->op() == EvHndlrOp::RUN) {
            handler->programEnded();
            continue;
        }
        if (handler->op() == EvHndlrOp::DEFAULT || handler->op() == EvHndlrOp::TERMINATE)
            continue;
        delHndlr(handler, Completion::SILENT);
    }
    for (auto& [base, page] : pages_) {
        page.lookup.clear();
        page.nAll = page.nDel = 0;
    }
    pages_.clear();
    printing = true;
}

void EvHndlrs::markHndlrsCompleted(W32ThreadView* thread)
{
    TraceScope trace(trace_class::plain, "EvHndlrs::markHndlrsCompleted(tOsId 0x%x)", thread->osThreadId());
    cancelPending(thread);
}

void EvHndlrs::cancelPending(W32ThreadView* thread)
{
    const std::vector<EvHndlr*> handlers = stack_;
    for (EvHndlr* handler : handlers) {
        if (handler->isCompleted() || (thread && handler->thread() && handler->thread() != thread))
            continue;
        const EvHndlrOp op = handler->op();
        if (op == EvHndlrOp::RUN_CMD || op == EvHndlrOp::INSTR_STEP_OVER_CMD || op == EvHndlrOp::STMT_STEP_CMD ||
            op == EvHndlrOp::STMT_STEP_JV) {
            dbkTrace("cancelling evh 0x%x", traced(handler));
            handler->cancel();
        }
    }
}

void EvHndlrs::printHndlrs(const char* text)
{
    if (!printing || !trace_enabled())
        return;
    TraceScope trace(trace_class::plain, "EvHndlrs::printHndlrs %s", text);
    const EvHndlr* previous = nullptr;
    for (EvHndlr* handler : stack_) {
        if (!dbkCheck(handler != previous, "(!\"loop\")"))
            break;
        handler->print();
        previous = handler;
    }
}

bool EvHndlrs::findHndlr(const EvHndlr* handler) const
{
    return std::ranges::find(stack_, handler) != stack_.end();
}

bool EvHndlrs::findHndlrOfKind(EvHndlrOp op) const
{
    return std::ranges::any_of(stack_, [&](EvHndlr* h) { return h->op() == op && !h->isCompleted(); });
}

bool EvHndlrs::reduceThreadExit(DbgEvent& event, W32ThreadView* thread)
{
    bool any = false;
    for (EvHndlr* handler : stack_)
        if (handler->thread() == thread) {
            event.reduce(nullptr, handler, ReduceValue::THREAD_EXIT, process_, thread);
            any = true;
        }
    return any;
}

} // namespace qz::dbk
