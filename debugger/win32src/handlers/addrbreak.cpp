// The address-break handlers: one handler owns the int3 byte at one code address and calls back everyone who waits
// there, the process keeps them by page for the lookup of an int3's owner, and a thread that goes on from a
// breakpoint steps over it while the handlers that wait for the step are kept.
#include "debugger/win32src/handlers/evhndlr.h"

#include "debugger/win32src/process/pages.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/tcontext.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qz::dbk {
namespace {

constexpr size_t max_step_over_waiters = 4;

} // namespace

AddrBreakHndlr* AddrBreakPgSummary::find(uint32_t address) const
{
    const auto found =
        std::ranges::lower_bound(lookup, address, {}, [](const AddrBreakHndlr* h) { return h->address(); });
    AddrBreakHndlr* handler = found != lookup.end() && (*found)->address() == address ? *found : nullptr;
    dbkTrace("AddrBreakPgSummary::find(0x%x)-> abhPtr 0x%x deleted %d", address, traced(handler),
             handler ? handler->deleted() : 0);
    return handler && !handler->deleted() ? handler : nullptr;
}

void AddrBreakPgSummary::remove(AddrBreakHndlr* handler)
{
    dbkTrace("AddrBreakPgSummary::remove abh 0x%x addr 0x%x nAll %d nDel %d", traced(handler), handler->address(), nAll,
             nDel);
    if (!dbkCheck(!handler->deleted(), "(abh->deleted == FALSE)"))
        return;
    std::erase(lookup, handler);
    handler->markDeleted();
    ++nDel;
}

AddrBreakHndlr* EvHndlrs::findAddrBreakHndlr(uint32_t address, uint32_t byteCount, AddrBreakPgSummary** summary)
{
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
                    dbkTrace("IDbk::findAddrBreakHndlr found addrBkPt 0x%x", traced(handler));
                    return handler;
                }
        }
        break;
    }
    return result;
}

AddrBreakHndlr* EvHndlrs::addAddrBreakHndlr(uint32_t address, AddrBreakCallBackFn function, void* context,
                                            W32ThreadView* ifThread, Insert insert)
{
    if (AddrBreakHndlr* existing = findAddrBreakHndlr(address, 0)) {
        existing->addCallBack(function, context, ifThread);
        if (insert == Insert::NOW)
            existing->toggleSet(true);
        return existing;
    }
    AddrBreakPgSummary& page = pages_[page_of(address)];
    page.pageBase = page_of(address);
    dbkTrace("AddrBreakPgSummary::add(0x%x)", address);
    ++page.nAll;
    AddrBreakHndlr& handler = page.storage.emplace_back(process_, address);
    handler.addCallBack(function, context, ifThread);
    if (insert == Insert::NOW)
        handler.toggleSet(true);
    const auto at =
        std::ranges::lower_bound(page.lookup, address, {}, [](const AddrBreakHndlr* h) { return h->address(); });
    page.lookup.insert(at, &handler);
    dbkTrace("vec.add-> AddrBreakHndlr 0x%x at addr 0x%x", traced(&handler), address);
    dbkTrace("callB 0x%x, context 0x%x, ifThread 0x%x", traced(reinterpret_cast<const void*>(function)),
             traced(context), traced(ifThread));
    addHndlr(&handler);
    return &handler;
}

void EvHndlrs::removeAddrBreakCallBack(AddrBreakHndlr* handler, AddrBreakCallBackFn function, void* context,
                                       W32ThreadView* ifThread, AddrBreakPgSummary* summary, OriginalByte originalByte)
{
    handler->removeCallBack(function, context, ifThread);
    if (handler->callBackCount() > 0)
        return;
    if (originalByte == OriginalByte::RESTORED)
        handler->toggleSet(false);
    if (!dbkCheck(summary != nullptr, "(pgSummaryPtr)"))
        return;
    delHndlr(handler, Completion::REPORT);
    summary->remove(handler);
    dbkTrace("Handler 0x%x removed for address 0x%x", traced(handler), handler->address());
}

void EvHndlrs::delAddrBreakHndlr(uint32_t address, AddrBreakCallBackFn function, void* context, W32ThreadView* ifThread)
{
    TraceScope trace(trace_class::plain, "IDbk::delAddrBreakHndlr at 0x%x", address);
    dbkTrace("callB 0x%x, context 0x%x, ifThread 0x%x", traced(reinterpret_cast<const void*>(function)),
             traced(context), traced(ifThread));
    AddrBreakPgSummary* summary = nullptr;
    AddrBreakHndlr* handler = findAddrBreakHndlr(address, 0, &summary);
    if (!dbkCheck(handler != nullptr, "(addrH)"))
        return;
    removeAddrBreakCallBack(handler, function, context, ifThread, summary, OriginalByte::RESTORED);
}

AddrBreakHndlr::AddrBreakHndlr(W32ProcView* process, uint32_t address)
    : EvHndlr(EvHndlrOp::ADDR_BREAK, process, DeletedBy::OWNER), eventNumber_(process->session()->eventNumber()),
      address_(address)
{
    mask_ = EvKind::REDUCE;
}

void AddrBreakHndlr::print()
{
    EvHndlr::print();
    dbkTrace("     deleted %d _reduceTo 0x%x nCallB %d _isSet %d addr 0x%x", deleted_, traced(reduceTo_),
             static_cast<int>(callBacks_.size()), isSet_, address_);
}

EvHndlrState AddrBreakHndlr::start(DbkRet_t* ret)
{
    makeDeferred(ret);
    return EvHndlrState::ACTIVE;
}

void AddrBreakHndlr::addCallBack(AddrBreakCallBackFn function, void* context, W32ThreadView* ifThread)
{
    callBacks_.push_back({function, context, ifThread});
}

void AddrBreakHndlr::removeCallBack(AddrBreakCallBackFn function, void* context, W32ThreadView* ifThread)
{
    const auto found =
        std::ranges::find_if(callBacks_, [&](const CallBack& c) { return c.same(function, context, ifThread); });
    if (found != callBacks_.end())
        callBacks_.erase(found);
}

void AddrBreakHndlr::setReduceTo(EvHndlr* target, ReduceValue value)
{
    if (target && reduceTo_) {
        dbkTrace("AddrBreakHndlr at addr 0x%x reduceTo is already evh 0x%x", address_, traced(reduceTo_));
        dbkCheck(false, "(_reduceTo == NULL)");
        return;
    }
    reduceTo_ = target;
    reduceValue_ = value;
    if (target)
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
            dbkTrace("readMemoryNoPatch failed: %p, %d, %d", reinterpret_cast<void*>(uintptr_t{address_}), 1, error);
            return;
        }
        savedByte_ = byte;
        if (process_->writeRaw(address_, &int3_opcode, 1)) {
            isSet_ = true;
            dbkTrace("savedByte 0x%x", savedByte_);
        }
    } else if (!set && isSet_) {
        const bool written = process_->writeRaw(address_, &savedByte_, 1);
        dbkTrace("AddrBreakHndlr::toggleSet pull at 0x%x byte 0x%x nWrit %d", address_, savedByte_, written);
        isSet_ = false;
    }
}

void AddrBreakHndlr::pushStepOverHndlr(EvHndlr* waiter)
{
    if (!waiter)
        return;
    dbkTrace("0x%x (0x%x) pushStepOverHndlr(0x%x) nStepOverHndlrs %d", traced(this), address_, traced(waiter),
             static_cast<int>(waiters_.size()));
    if (waiters_.size() >= max_step_over_waiters) {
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
    dbkTrace("0x%x ( @0x%x) popStepOverHndlr()->0x%x nStepOverHndlrs %d", traced(this), address_, traced(waiter),
             static_cast<int>(waiters_.size()));
    return waiter;
}

void AddrBreakHndlr::delStepOverHndlr(EvHndlr* waiter)
{
    const size_t removed = std::erase(waiters_, waiter);
    if (removed)
        dbkTrace("0x%x (0x%x) delStepOverHndlr(0x%x)->%d nStepOverHndlrs %d", traced(this), address_, traced(waiter), 1,
                 static_cast<int>(waiters_.size()));
}

void AddrBreakHndlr::stepThreadOverBreak(AddrBreakHndlr* handler, W32ThreadView* thread, EvHndlr* wake)
{
    TraceScope trace(trace_class::plain, "AddrBreakHndlr::stepThreadOverBreak tOsId 0x%x wakeHndlr 0x%x",
                     thread->osThreadId(), traced(wake));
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
    W32ThreadView* thread = event.threadOf();
    const ReduceValue value = event.currentValue();
    TraceScope trace(trace_class::plain, "AddrBreakHndlr::advance(%s)",
                     enumText(TextTable::reduceValue, static_cast<uint32_t>(value)));
    if (!thread)
        return Advance::CONSUMED;
    if (value == ReduceValue::INSTR_STEP) {
        if (thread->stepHandler != this) {
            dbkTrace(" WARNING : ignoring INSTR_STEP in for osTID 0x%x AddrBreakHndlr 0x%x stepOverInstrHndlr 0x%x",
                     thread->osThreadId(), traced(this), traced(thread->stepHandler));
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
    TraceScope hit(trace_class::plain, "addrBreak 0x%x BKPT at 0x%x", traced(this), address_);
    bool doStop = false;
    bool reduced = false;
    reduceTo_ = nullptr;
    thread->context()->adjustIpForAddrBreak();
    for (CallBack& callBack : callBacks_)
        callBack.visited = false;
    // While the evaluator runs a function of the program, only the return of that call is a breakpoint: the user's
    // breakpoints inside the function are passed over.
    const std::optional<uint32_t> callReturn = process_->runningCallReturn();
    const bool callBacksRun = !callReturn || *callReturn == address_;
    // A callback may add or remove callbacks: the scan starts again, skipping those already called.
    for (bool again = callBacksRun; again && !deleted_;) {
        again = false;
        for (size_t i = 0; i < callBacks_.size() && !deleted_; ++i) {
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
