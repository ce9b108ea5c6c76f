// The event handler engine: the event record, the handler stack and its dispatch, and the address-break handlers.
#include "debugger/win32src/evhndlr.h"

#include "debugger/win32src/dbkassert.h"
#include "debugger/win32src/dbkimpl.h"
#include "debugger/win32src/dbktexts.h"
#include "debugger/win32src/dbktrace.h"
#include "debugger/win32src/eval32.h"
#include "debugger/win32src/hndlr32.h"
#include "debugger/win32src/proc32.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace qz::dbk {
namespace {

std::atomic<uint32_t> event_counter{0};

constexpr uint32_t page_size = 4096;
constexpr uint8_t int3 = 0xCC;
constexpr size_t max_step_over_waiters = 4;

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

uint32_t page_of(uint32_t address)
{
    return address & ~(page_size - 1);
}

// A kernel object as its trace lines show it: the low 32 bits of its address.
unsigned traced(const void* object)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object));
}

bool has_kind(Flags<EvKind> mask, EvKind kind)
{
    return mask.has_all(kind);
}

} // namespace

uint32_t globalEventCounter()
{
    return event_counter.load();
}

void bumpGlobalEventCounter()
{
    ++event_counter;
}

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
    const uint32_t number = globalEventCounter();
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

W32Thread* DbgEvent::threadOf() const
{
    if (thread)
        return thread;
    return process ? process->threadByOsId(osThreadId) : nullptr;
}

void DbgEvent::reduce(EvHndlr* from, EvHndlr* target, ReduceValue value, W32Proc* proc, W32Thread* onThread)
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
    if (trace_enabled())
        dbkTrace("ReduceEvent::addInstance hndlr 0x%x nInst %d",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(target)), static_cast<int>(instances.size()));
}

bool DbgEvent::nextInstance()
{
    if (instances.empty())
        return false;
    instances.pop_front();
    if (trace_enabled())
        dbkTrace("ReduceEvent::nextInstance() currHndlr 0x%x nInst %d",
                 traced(instances.empty() ? nullptr : instances.front().target), static_cast<int>(instances.size()));
    return !instances.empty();
}

void DbgEvent::setAdvance(EvHndlr* handler, uint32_t value, W32Proc* proc, W32Thread* onThread)
{
    advanceTarget = handler;
    advanceValue = value;
    process = proc;
    thread = onThread;
    bumpGlobalEventCounter();
    kind = EvKind::ADVANCE;
    traceEvent();
}

bool DbgEvent::preface()
{
    if (kind == EvKind::WIN16)
        dbkCheck(false, "(!\"unexpected WIN16 event\")");
    if (kind != EvKind::WIN32)
        return true;
    if (win32.dwDebugEventCode == debugging::EXIT_THREAD_DEBUG_EVENT && !process->threadByOsId(osThreadId)) {
        if (trace_enabled())
            dbkTrace("DbgEvent::preface() : skipping unexpected EXIT_THREAD");
        process->resumeFromEvent(ContVal::CONTINUE);
        return false;
    }
    process->suspendedByEvent(osThreadId);
    return true;
}

EvHndlr::EvHndlr(EvHndlrOp op, W32Proc* process, bool deleteWhenDone)
    : process_(process), op_(op), deleteWhenDone_(deleteWhenDone)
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
    dbkTrace(" evh 0x%x op %s state %s mask >%s< %s deferredNum %d  doCallBack %d",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), op_names[static_cast<uint32_t>(op_)],
             state_names[static_cast<uint32_t>(state_)], mask.c_str(),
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
    if (trace_enabled())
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
        dbkTrace(" EvHndlrs::addHndlr( 0x%x ) -> %s, retval %s ",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(handler)),
                 state == EvHndlrState::COMPLETED ? "COMPLETED" : "ACTIVE", resultWordText(ret).c_str());
    if (state == EvHndlrState::ACTIVE) {
        handler->setState(EvHndlrState::ACTIVE);
        stack_.insert(stack_.begin(), handler);
        ++changes_;
        if (trace_enabled())
            dbkTrace("EvHndlrs::addHndlr %x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handler)));
    } else if (handler->deleteWhenDone()) {
        delete handler;
    }
    printHndlrs("post addHndlr");
    return ret;
}

void EvHndlrs::delHndlr(EvHndlr* handler, Completion completion)
{
    printHndlrs("pre delHndlr");
    if (trace_enabled())
        dbkTrace("EvHndlrs::delHndlr %x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handler)));
    for (auto& [base, page] : pages_)
        for (AddrBreakHndlr* breaker : page.lookup)
            breaker->delStepOverHndlr(handler);
    const auto found = std::ranges::find(stack_, handler);
    if (found == stack_.end()) {
        if (trace_enabled())
            dbkTrace("delHndlr :: hndlr at %x not found (already deleted)",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(handler)));
        return;
    }
    stack_.erase(found);
    dbkCheck(!findHndlr(handler), "(removeRet)");
    ++changes_;
    IDbk* session = process_->session();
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
    IDbk* session = process_->session();
    W32EvThread* eventThread = session->currentEventThread();
    DbgEvent& event = advance ? *advance : eventThread->current();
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
                if (trace_enabled())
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
    W32Thread* thread = event.threadOf();
    if (blockEvThread)
        (void)session->apiThreadBlocked().section().enter(std::chrono::minutes(1));
    eventThread->handledDbgEvEv().set();
    if (trace_enabled())
        dbkTrace("EvHndlrs::doEvent() handledDbgEv set");
    // A decision that keeps the program frozen leaves nothing for the event thread to do, so the stop is reported
    // without waiting for it.
    ContinueParms& parms = session->continueParms();
    if (parms.settleWithoutEventThread() || parms.WaitOnApply(eventThread->alive()))
        parms.doStoppedCallBacks();
    if (someCompleted) {
        deleteCompleted();
        emptyFinishedPages();
    }
    if (process_->processState() == ProcState::NOT_RUNNING && (process_->exited() || process_->hasCreationError())) {
        process_->procExitCleanup();
        if (!process_->restarting())
            session->forgetProcess(process_);
    } else if (thread && thread->state() == DbkTState::EXITED) {
        process_->delThread(thread);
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
            static_cast<RunHndlr*>(handler)->emptyWaiting();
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

void EvHndlrs::markHndlrsCompleted(W32Thread* thread)
{
    TraceScope trace(trace_class::plain, "EvHndlrs::markHndlrsCompleted(tOsId 0x%x)", thread->osThreadId());
    cancelPending(thread);
}

void EvHndlrs::cancelPending(W32Thread* thread)
{
    const std::vector<EvHndlr*> handlers = stack_;
    for (EvHndlr* handler : handlers) {
        if (handler->isCompleted() || (thread && handler->thread() && handler->thread() != thread))
            continue;
        const EvHndlrOp op = handler->op();
        if (op == EvHndlrOp::RUN_CMD || op == EvHndlrOp::INSTR_STEP_OVER_CMD || op == EvHndlrOp::STMT_STEP_CMD ||
            op == EvHndlrOp::STMT_STEP_JV) {
            if (trace_enabled())
                dbkTrace("cancelling evh 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handler)));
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

bool EvHndlrs::reduceThreadExit(DbgEvent& event, W32Thread* thread)
{
    bool any = false;
    for (EvHndlr* handler : stack_)
        if (handler->thread() == thread) {
            event.reduce(nullptr, handler, ReduceValue::THREAD_EXIT, process_, thread);
            any = true;
        }
    return any;
}

AddrBreakHndlr* AddrBreakPgSummary::find(uint32_t address) const
{
    const auto found =
        std::ranges::lower_bound(lookup, address, {}, [](const AddrBreakHndlr* h) { return h->address(); });
    AddrBreakHndlr* handler = found != lookup.end() && (*found)->address() == address ? *found : nullptr;
    if (trace_enabled())
        dbkTrace("AddrBreakPgSummary::find(0x%x)-> abhPtr 0x%x deleted %d", address, traced(handler),
                 handler ? handler->deleted() : 0);
    return handler && !handler->deleted() ? handler : nullptr;
}

void AddrBreakPgSummary::remove(AddrBreakHndlr* handler)
{
    if (trace_enabled())
        dbkTrace("AddrBreakPgSummary::remove abh 0x%x addr 0x%x nAll %d nDel %d",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(handler)), handler->address(), nAll, nDel);
    if (!dbkCheck(!handler->deleted(), "(abh->deleted == FALSE)"))
        return;
    std::erase(lookup, handler);
    handler->markDeleted();
    ++nDel;
}

AddrBreakHndlr* EvHndlrs::findAddrBreakHndlr(uint32_t address, uint32_t byteCount, AddrBreakPgSummary** summary)
{
    if (trace_enabled())
        dbkTrace("IDbk::findAddrBreakHndlr addr 0x%x nBytes %d", address, static_cast<int>(byteCount));
    uint32_t page = page_of(address);
    auto found = pages_.find(page);
    AddrBreakPgSummary* pageSummary = found == pages_.end() ? nullptr : &found->second;
    AddrBreakHndlr* result = pageSummary ? pageSummary->find(address) : nullptr;
    if (summary) {
        dbkCheck(byteCount == 0, "(nBytesToSearch == 0)");
        *summary = pageSummary;
        return result;
    }
    uint64_t end = static_cast<uint64_t>(address) + byteCount;
    uint64_t from = address;
    while (!result && from < end) {
        for (auto it = pages_.lower_bound(page_of(static_cast<uint32_t>(from))); it != pages_.end(); ++it) {
            if (it->first >= end)
                return nullptr;
            for (AddrBreakHndlr* handler : it->second.lookup)
                if (!handler->deleted() && handler->address() >= from && handler->address() < end) {
                    if (trace_enabled())
                        dbkTrace("IDbk::findAddrBreakHndlr found addrBkPt 0x%x", traced(handler));
                    return handler;
                }
        }
        break;
    }
    return result;
}

AddrBreakHndlr* EvHndlrs::addAddrBreakHndlr(uint32_t address, AddrBreakCallBackFn function, void* context,
                                            W32Thread* ifThread, bool insertNow)
{
    if (AddrBreakHndlr* existing = findAddrBreakHndlr(address, 0)) {
        existing->addCallBack(function, context, ifThread);
        if (insertNow)
            existing->toggleSet(true);
        return existing;
    }
    AddrBreakPgSummary& page = pages_[page_of(address)];
    page.pageBase = page_of(address);
    if (trace_enabled())
        dbkTrace("AddrBreakPgSummary::add(0x%x)", address);
    ++page.nAll;
    AddrBreakHndlr& handler = page.storage.emplace_back(process_, address);
    handler.addCallBack(function, context, ifThread);
    if (insertNow)
        handler.toggleSet(true);
    const auto at =
        std::ranges::lower_bound(page.lookup, address, {}, [](const AddrBreakHndlr* h) { return h->address(); });
    page.lookup.insert(at, &handler);
    if (trace_enabled()) {
        dbkTrace("vec.add-> AddrBreakHndlr 0x%x at addr 0x%x", traced(&handler), address);
        dbkTrace("callB 0x%x, context 0x%x, ifThread 0x%x", traced(reinterpret_cast<const void*>(function)),
                 traced(context), traced(ifThread));
    }
    addHndlr(&handler);
    return &handler;
}

void EvHndlrs::removeAddrBreakCallBack(AddrBreakHndlr* handler, AddrBreakCallBackFn function, void* context,
                                       W32Thread* ifThread, AddrBreakPgSummary* summary, bool restore)
{
    handler->removeCallBack(function, context, ifThread);
    if (handler->callBackCount() > 0)
        return;
    if (restore)
        handler->toggleSet(false);
    if (!dbkCheck(summary != nullptr, "(pgSummaryPtr)"))
        return;
    delHndlr(handler, Completion::REPORT);
    summary->remove(handler);
    if (trace_enabled())
        dbkTrace("Handler 0x%x removed for address 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handler)),
                 handler->address());
}

void EvHndlrs::delAddrBreakHndlr(uint32_t address, AddrBreakCallBackFn function, void* context, W32Thread* ifThread)
{
    TraceScope trace(trace_class::plain, "IDbk::delAddrBreakHndlr at 0x%x", address);
    if (trace_enabled())
        dbkTrace("callB 0x%x, context 0x%x, ifThread 0x%x", traced(reinterpret_cast<const void*>(function)),
                 traced(context), traced(ifThread));
    AddrBreakPgSummary* summary = nullptr;
    AddrBreakHndlr* handler = findAddrBreakHndlr(address, 0, &summary);
    if (!dbkCheck(handler != nullptr, "(addrH)"))
        return;
    removeAddrBreakCallBack(handler, function, context, ifThread, summary, true);
}

AddrBreakHndlr::AddrBreakHndlr(W32Proc* process, uint32_t address)
    : EvHndlr(EvHndlrOp::ADDR_BREAK, process, false), eventNumber_(globalEventCounter()), address_(address)
{
    mask_ = EvKind::REDUCE;
}

void AddrBreakHndlr::print()
{
    EvHndlr::print();
    if (trace_enabled())
        dbkTrace("     deleted %d _reduceTo 0x%x nCallB %d _isSet %d addr 0x%x", deleted_,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(reduceTo_)), static_cast<int>(callBacks_.size()),
                 isSet_, address_);
}

EvHndlrState AddrBreakHndlr::start(DbkRet_t* ret)
{
    makeDeferred(ret);
    return EvHndlrState::ACTIVE;
}

void AddrBreakHndlr::addCallBack(AddrBreakCallBackFn function, void* context, W32Thread* ifThread)
{
    callBacks_.push_back({function, context, ifThread});
}

void AddrBreakHndlr::removeCallBack(AddrBreakCallBackFn function, void* context, W32Thread* ifThread)
{
    const auto found =
        std::ranges::find_if(callBacks_, [&](const CallBack& c) { return c.same(function, context, ifThread); });
    if (found != callBacks_.end())
        callBacks_.erase(found);
}

void AddrBreakHndlr::setReduceTo(EvHndlr* target, ReduceValue value)
{
    if (target && reduceTo_) {
        if (trace_enabled())
            dbkTrace("AddrBreakHndlr at addr 0x%x reduceTo is already evh 0x%x", address_,
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(reduceTo_)));
        dbkCheck(false, "(_reduceTo == NULL)");
        return;
    }
    reduceTo_ = target;
    reduceValue_ = value;
    if (target && trace_enabled())
        dbkTrace("AddrBreakHndlr 0x%x at addr 0x%x setReduceParm( evh 0x%x, 0x%x)", traced(this), address_,
                 traced(target), static_cast<unsigned>(value));
}

// A breakpoint that cannot be written stays out of memory: isSet tells the truth about the int3.
void AddrBreakHndlr::toggleSet(bool set)
{
    if (set && !isSet_) {
        TraceScope trace(trace_class::plain, "AddrBreakHndlr::toggleSet set at 0x%x", address_);
        uint8_t byte = 0;
        uint32_t read = 0, error = 0;
        bool ok = false;
        for (int attempt = 0; attempt < 4 && !ok; ++attempt)
            ok = process_->readMemoryNoPatch(address_, 1, &byte, &read, &error) && read == 1;
        if (!ok) {
            if (trace_enabled())
                dbkTrace("readMemoryNoPatch failed: %p, %d, %d", reinterpret_cast<void*>(uintptr_t{address_}), 1,
                         error);
            return;
        }
        savedByte_ = byte;
        if (process_->writeRaw(address_, &int3, 1)) {
            isSet_ = true;
            if (trace_enabled())
                dbkTrace("savedByte 0x%x", savedByte_);
        }
    } else if (!set && isSet_) {
        const bool written = process_->writeRaw(address_, &savedByte_, 1);
        if (trace_enabled())
            dbkTrace("AddrBreakHndlr::toggleSet pull at 0x%x byte 0x%x nWrit %d", address_, savedByte_, written);
        isSet_ = false;
    }
}

void AddrBreakHndlr::pushStepOverHndlr(EvHndlr* waiter)
{
    if (!waiter)
        return;
    if (trace_enabled())
        dbkTrace("0x%x (0x%x) pushStepOverHndlr(0x%x) nStepOverHndlrs %d", traced(this), address_, traced(waiter),
                 static_cast<int>(waiters_.size()));
    if (waiters_.size() >= max_step_over_waiters) {
        if (trace_enabled())
            for (size_t i = 0; i < waiters_.size(); ++i)
                dbkTrace("_hndlrWaitingOnStepOver[%d] 0x%x", static_cast<int>(i), traced(waiters_[i]));
        dbkCheck(false, "( _nStepOverHndlrs <= 4 )");
        return;
    }
    waiters_.push_back(waiter);
}

EvHndlr* AddrBreakHndlr::popStepOverHndlr()
{
    EvHndlr* waiter = nullptr;
    if (!waiters_.empty()) {
        waiter = waiters_.front();
        waiters_.erase(waiters_.begin());
    }
    if (trace_enabled())
        dbkTrace("0x%x ( @0x%x) popStepOverHndlr()->0x%x nStepOverHndlrs %d", traced(this), address_, traced(waiter),
                 static_cast<int>(waiters_.size()));
    return waiter;
}

void AddrBreakHndlr::delStepOverHndlr(EvHndlr* waiter)
{
    const size_t removed = std::erase(waiters_, waiter);
    if (removed && trace_enabled())
        dbkTrace("0x%x (0x%x) delStepOverHndlr(0x%x)->%d nStepOverHndlrs %d", traced(this), address_, traced(waiter), 1,
                 static_cast<int>(waiters_.size()));
}

void AddrBreakHndlr::stepThreadOverBreak(AddrBreakHndlr* handler, W32Thread* thread, EvHndlr* wake)
{
    TraceScope trace(trace_class::plain, "AddrBreakHndlr::stepThreadOverBreak tOsId 0x%x wakeHndlr 0x%x",
                     thread->osThreadId(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(wake)));
    // With nobody to wake after the step, and no trap flag of the kernel's own on the thread, the debugging port
    // steps the thread past the int3 as it continues: one event a hit rather than two, and the int3 never leaves.
    if (!wake && handler->isSet_ && !thread->stepHandler && !thread->context()->traceFlag() &&
        handler->process()->stepPastOnContinue(thread->osThreadId(), handler->address_, handler->savedByte_)) {
        thread->resume();
        return;
    }
    thread->stepHandler = handler;
    handler->pushStepOverHndlr(wake);
    thread->context()->setTraceFlag(true);
    handler->toggleSet(false);
    thread->resume();
}

Advance AddrBreakHndlr::advance(DbgEvent& event)
{
    W32Thread* thread = event.threadOf();
    const ReduceValue value = event.currentValue();
    TraceScope trace(trace_class::plain, "AddrBreakHndlr::advance(%s)",
                     enumText(TextTable::reduceValue, static_cast<uint32_t>(value)));
    if (!thread)
        return Advance::CONSUMED;
    if (value == ReduceValue::INSTR_STEP) {
        if (thread->stepHandler != this) {
            if (trace_enabled())
                dbkTrace(" WARNING : ignoring INSTR_STEP in for osTID 0x%x AddrBreakHndlr 0x%x stepOverInstrHndlr 0x%x",
                         thread->osThreadId(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(thread->stepHandler)));
            return Advance::CONSUMED;
        }
        thread->context()->setTraceFlag(false);
        if (!deleted_)
            toggleSet(true);
        thread->stepHandler = nullptr;
        if (EvHndlr* waiter = popStepOverHndlr()) {
            event.reduce(this, waiter, ReduceValue::INSTR_STEP, process_, thread);
            return Advance::REDUCED;
        }
        thread->resume();
        return Advance::CONSUMED;
    }
    if (value != ReduceValue::AT_BKPT) {
        dbkCheck(false, "(!\"AddrBreakHndlr::advance() unexpected REDUCE event\")");
        return Advance::CONSUMED;
    }
    TraceScope hit(trace_class::plain, "addrBreak 0x%x BKPT at 0x%x",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), address_);
    bool doStop = false;
    bool reduced = false;
    reduceTo_ = nullptr;
    thread->context()->adjustIpForAddrBreak();
    for (CallBack& callBack : callBacks_)
        callBack.visited = false;
    // While the evaluator runs a function of the program, only the return of that call is a breakpoint: the user's
    // breakpoints inside the function are passed over.
    const FCallHndlr* call = process_->runningCall();
    const bool callBacksRun = !call || call->returnAddress() == address_;
    // A callback may add or remove callbacks: the scan starts again, skipping those already called.
    for (bool again = callBacksRun; again && !deleted_;) {
        again = false;
        for (size_t i = 0; i < callBacks_.size() && !deleted_; ++i) {
            if (trace_enabled())
                dbkTrace("callback 0x%x context 0x%x ifThread 0x%x visited %d",
                         traced(reinterpret_cast<const void*>(callBacks_[i].function)), traced(callBacks_[i].context),
                         traced(callBacks_[i].ifThread), callBacks_[i].visited);
            if (callBacks_[i].visited)
                continue;
            callBacks_[i].visited = true;
            const CallBack callBack = callBacks_[i];
            if (callBack.ifThread && callBack.ifThread != thread)
                continue;
            const size_t before = callBacks_.size();
            if (callBack.function(address_, callBack.context, process_, thread))
                doStop = true;
            if (deleted_)
                break;
            if (trace_enabled())
                dbkTrace("addrBreak 0x%x setReeduceParm->( evh 0x%x, data 0x%x) doStop %d", address_, traced(reduceTo_),
                         static_cast<unsigned>(reduceValue_), doStop);
            if (reduceTo_) {
                event.reduce(this, reduceTo_, reduceValue_, process_, thread);
                reduced = true;
                reduceTo_ = nullptr;
            }
            if (callBacks_.size() != before) {
                again = true;
                break;
            }
        }
    }
    if (reduced)
        return Advance::REDUCED;
    if (doStop) {
        if (thread->whyStopped() == DbkTStop::UNKNOWN)
            thread->changeWhyStopped(DbkTStop::AT_BP);
        process_->resumeFromEvent(ContVal::NO_CONTINUE);
        return Advance::CONSUMED;
    }
    if (!deleted_)
        stepThreadOverBreak(this, thread, nullptr);
    else
        process_->resumeFromEvent(ContVal::CONTINUE);
    return Advance::CONSUMED;
}

} // namespace qz::dbk
