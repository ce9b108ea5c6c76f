// Run until return: the return-address breakpoints and their hits.
#include "debugger/win32src/rethndlr.h"

#include "debugger/win32src/dbkassert.h"
#include "debugger/win32src/dbktexts.h"
#include "debugger/win32src/dbktrace.h"
#include "debugger/win32src/hndlr32.h"
#include "debugger/win32src/proc32.h"

#include <algorithm>
#include <cstring>

namespace qz::dbk {
namespace {

namespace dbg = debugging;

constexpr uint32_t page_size = 4096;

} // namespace

ReturnFromFunctionHndlr::ReturnFromFunctionHndlr(W32Proc* process, W32Thread* thread)
    : EvHndlr(EvHndlrOp::RETURN_FROM_FUNCTION_CMD, process, true), thread_(thread)
{
    mask_ = static_cast<uint32_t>(EvKind::REDUCE);
}

ReturnFromFunctionHndlr::~ReturnFromFunctionHndlr()
{
    cleanup();
}

uint32_t ReturnFromFunctionHndlr::stackTop()
{
    // The thread block that FS addresses holds the top of the thread's stack in its second word.
    dbg::LDT_ENTRY entry = {};
    if (!dbg::GetThreadSelectorEntry(thread_->handle(), thread_->context()->block().SegFs, &entry))
        return 0;
    const uint32_t block = entry.BaseLow | uint32_t{entry.BaseMid} << 16 | uint32_t{entry.BaseHi} << 24;
    uint8_t bytes[4] = {};
    uint32_t read = 0, error = 0;
    if (!process_->readMemoryNoPatch(block + 4, 4, bytes, &read, &error) || read != 4)
        return 0;
    uint32_t top = 0;
    std::memcpy(&top, bytes, 4);
    return (top + page_size - 1) & ~(page_size - 1);
}

void ReturnFromFunctionHndlr::findRetAddrs()
{
    const uint32_t top = stackTop();
    if (trace_enabled())
        dbkTrace("ReturnFromFunctionHndlr:: stackPtr 0x%x protect 0x%x-0x%x %d", startEsp_, top, top, 0);
    // Scanned in blocks up to the top, the last one as long as what is left: a shallow stack is all in it.
    for (uint32_t at = startEsp_ & ~3u; at < top && retAddrs_.size() < maxRetAddrs;) {
        const uint32_t length = std::min(page_size - (at & (page_size - 1)), top - at);
        std::vector<uint8_t> block(length, 0);
        uint32_t read = 0, error = 0;
        if (trace_enabled())
            dbkTrace("ReturnFromFunctionHndlr::findRetAddrs scanning 0x%x-0x%x", at, at + length);
        if (!process_->readMemoryNoPatch(at, length, block.data(), &read, &error))
            std::ranges::fill(block, 0);
        for (uint32_t offset = 0; offset + 4 <= length && retAddrs_.size() < maxRetAddrs; offset += 4) {
            uint32_t value = 0;
            std::memcpy(&value, block.data() + offset, 4);
            if (value == 0 || !process_->isTextAddr(value) || std::ranges::find(retAddrs_, value) != retAddrs_.end())
                continue;
            if (trace_enabled())
                dbkTrace("ReturnFromFunctionHndlr::findRetAddrs new retAddr : 0x%x", value);
            retAddrs_.push_back(value);
        }
        at += length;
    }
}

EvHndlrState ReturnFromFunctionHndlr::start(DbkRet_t* ret)
{
    TraceScope trace(trace_class::plain, "ReturnFromFunctionHndlr::start osTId 0x%x", thread_->osThreadId());
    if (!thread_->isStopped()) {
        ret->setErr(DbkErr::busy);
        return EvHndlrState::COMPLETED;
    }
    // A context already read may hold changes not yet written back, such as a breakpoint's address.
    startEsp_ = thread_->context()->esp();
    findRetAddrs();
    if (retAddrs_.empty()) {
        ret->setErr(DbkErr::badArgument);
        return EvHndlrState::COMPLETED;
    }
    for (const uint32_t address : retAddrs_)
        process_->hndlrs().addAddrBreakHndlr(address, &addrBreakCallBack, this, thread_, true);
    makeDeferred(ret);
    doCallBack_ = true;
    // Standing on a breakpoint, the thread first steps over it.
    AddrBreakHndlr* here = process_->hndlrs().findAddrBreakHndlr(thread_->context()->ip(), 0);
    if (here && here->isSet()) {
        AddrBreakHndlr::stepThreadOverBreak(here, thread_, this);
        return EvHndlrState::ACTIVE;
    }
    process_->runHndlr()->addWaitingHndlr(WaitMode::ALL_RUN, this, nullptr);
    return EvHndlrState::ACTIVE;
}

bool ReturnFromFunctionHndlr::addrBreakCallBack(uint32_t address, void* context, W32Proc* process, W32Thread* thread)
{
    auto* self = static_cast<ReturnFromFunctionHndlr*>(context);
    if (trace_enabled())
        dbkTrace("ReturnFromFunctionHndlr::addrBreakCallBack @ 0x%x", address);
    // A hit below or at the start is a deeper call returning to the same place.
    if (thread->context()->esp() <= self->startEsp_)
        return false;
    if (AddrBreakHndlr* breaker = process->hndlrs().findAddrBreakHndlr(address, 0))
        breaker->setReduceTo(self, ReduceValue::AT_BKPT);
    return false;
}

void ReturnFromFunctionHndlr::cleanup()
{
    if (trace_enabled() && !retAddrs_.empty())
        dbkTrace("ReturnFromFunctionHndlr::cleanup()");
    for (const uint32_t address : retAddrs_) {
        AddrBreakPgSummary* summary = nullptr;
        if (AddrBreakHndlr* found = process_->hndlrs().findAddrBreakHndlr(address, 0, &summary))
            process_->hndlrs().removeAddrBreakCallBack(found, &addrBreakCallBack, this, thread_, summary, true);
    }
    retAddrs_.clear();
    process_->runHndlr()->delWaitingHndlr(this);
}

Advance ReturnFromFunctionHndlr::advance(DbgEvent& event)
{
    const ReduceValue value = event.currentValue();
    W32Thread* thread = event.threadOf();
    if (trace_enabled())
        dbkTrace("ReturnFromFunctionHndlr::advance(%s) %s esp: curr 0x%x start 0x%x",
                 enumText(TextTable::reduceValue, static_cast<uint32_t>(value)),
                 thread == thread_ ? "ourThread" : "otherThread", thread ? thread->context()->esp() : 0, startEsp_);
    switch (value) {
    case ReduceValue::AT_BKPT:
        dbkCheck(thread == thread_, "it == iThread");
        cleanup();
        completeOk();
        thread_->changeWhyStopped(static_cast<uint32_t>(DbkTStop::STEP_DONE));
        process_->resumeFromEvent(ContVal::NO_CONTINUE);
        return Advance::CONSUMED;
    case ReduceValue::INSTR_STEP:
        // Over the breakpoint it stood on: now every thread runs.
        if (thread != thread_)
            return Advance::NOT_MINE;
        process_->runHndlr()->addWaitingHndlr(WaitMode::ALL_RUN, this, nullptr);
        return Advance::CONSUMED;
    case ReduceValue::ALL_RUNNING: process_->runHndlr()->delWaitingHndlr(this); return Advance::CONSUMED;
    case ReduceValue::THREAD_EXIT:
        if (thread != thread_)
            return Advance::NOT_MINE;
        cleanup();
        completeErr(DbkErr::threadGone);
        return Advance::CONSUMED;
    default: unexpected(value); return Advance::CONSUMED;
    }
}

void ReturnFromFunctionHndlr::cancel()
{
    cleanup();
    completeErr(DbkErr::threadGone);
}

} // namespace qz::dbk
