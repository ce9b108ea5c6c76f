// Run until return: the return-address breakpoints, the protected stack pages, and their hits and faults.
#include "debugger/win32src/handlers/rethndlr.h"

#include "debugger/win32src/handlers/hndlr32.h"
#include "debugger/win32src/orb_ole/rpctrace.h"
#include "debugger/win32src/process/disasm32.h"
#include "debugger/win32src/process/pages.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/tcontext.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace qz::dbk {
namespace {

namespace dbg = debugging;

} // namespace

ReturnFromFunctionHndlr::ReturnFromFunctionHndlr(W32ProcView* process, W32ThreadView* thread)
    : EvHndlr(EvHndlrOp::RETURN_FROM_FUNCTION_CMD, process, DeletedBy::STACK), thread_(thread)
{
    mask_ = EvKind::REDUCE;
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
    stackTop_ = stackTop();
    lowestPage_ = page_of(startEsp_ + unprotectedStack);
    nPages_ = stackTop_ > lowestPage_ && lowestPage_ > startEsp_ ? (stackTop_ - lowestPage_) / page_size : 0;
    dbkTrace("ReturnFromFunctionHndlr:: stackPtr 0x%x protect 0x%x-0x%x %d", startEsp_, lowestPage_, stackTop_,
             nPages_);
    // Scanned in blocks up to the protected range or the top, the last one as long as what is left: a shallow stack
    // is all in it.
    const uint32_t end = nPages_ ? lowestPage_ : stackTop_;
    for (uint32_t at = startEsp_ & ~3u; at < end && retAddrs_.size() < maxRetAddrs;) {
        const uint32_t length = std::min(page_size - (at & (page_size - 1)), end - at);
        std::vector<uint8_t> block(length, 0);
        uint32_t read = 0, error = 0;
        dbkTrace("ReturnFromFunctionHndlr::findRetAddrs scanning 0x%x-0x%x", at, at + length);
        if (!process_->readMemoryNoPatch(at, length, block.data(), &read, &error))
            std::ranges::fill(block, 0);
        for (uint32_t offset = 0; offset + 4 <= length && retAddrs_.size() < maxRetAddrs; offset += 4) {
            uint32_t value = 0;
            std::memcpy(&value, block.data() + offset, 4);
            if (value == 0 || !process_->isTextAddr(value) || std::ranges::find(retAddrs_, value) != retAddrs_.end())
                continue;
            // The old hosts' shared system code in the upper half is never a place to return to.
            if (!process_->session()->isNT() && (value & 0x80000000))
                continue;
            dbkTrace("ReturnFromFunctionHndlr::findRetAddrs new retAddr : 0x%x", value);
            retAddrs_.push_back(value);
        }
        at += length;
    }
}

bool ReturnFromFunctionHndlr::togglePageProtect(uint32_t page, bool on)
{
    dbkTrace("ReturnFromFunctionHndlr::togglePageProtect(0x%x-0x%x %s)", page, page + page_size, on ? "on" : "off");
    auto& pages = process_->protectedStackPages();
    bool done = false;
    if (on) {
        uint32_t old = 0;
        done = dbg::VirtualProtectEx(process_->processHandle(), page, page_size, dbg::PAGE_NOACCESS, &old) != 0;
        if (done)
            pages[page] = {page, this, old};
    } else if (const auto found = pages.find(page); found != pages.end() && found->second.handler == this) {
        uint32_t old = 0;
        done = dbg::VirtualProtectEx(process_->processHandle(), page, page_size, found->second.oldProtect, &old) != 0;
        pages.erase(found);
    }
    dbkTrace("ReturnFromFunctionHndlr::togglePageProtect(0x%x-0x%x %s)->%d", page, page + page_size, on ? "on" : "off",
             done);
    return done;
}

void ReturnFromFunctionHndlr::protectStackPages()
{
    for (uint32_t i = 0; i < nPages_; ++i)
        togglePageProtect(lowestPage_ + i * page_size, true);
}

void ReturnFromFunctionHndlr::noteStackFault(uint32_t instruction, uint32_t page, bool read)
{
    faultAddress_ = instruction;
    faultPage_ = page;
    readFault_ = read;
}

void ReturnFromFunctionHndlr::reprotectFaultPage()
{
    if (!pageUnprotected_)
        return;
    pageUnprotected_ = false;
    togglePageProtect(faultPage_, true);
}

// The instruction that touched the page runs once with the page open, the thread alone of its program stepping.
void ReturnFromFunctionHndlr::stepFaultingThread(W32ThreadView* thread)
{
    thread->stepHandler = this;
    thread->context()->setTraceFlag(true);
    process_->resumeFromEvent(ContVal::CONTINUE);
}

// Decoded where the thread stands now, not where some cursor was left.
bool ReturnFromFunctionHndlr::retAt(uint32_t address)
{
    auto* cursor = new IDisasm(process_, nullptr);
    debugger::Disassembler& decoder = cursor->decoder();
    bool isRet = false;
    if (decoder.decode(debugger::CodeAddress{address, debugger::AddressKind::flat, 0}) != 0) {
        char mnemonic[32] = {};
        const char* text = nullptr;
        cursor->GetMnemonic(mnemonic, sizeof mnemonic, &text);
        isRet = strcasecmp(mnemonic, "ret") == 0;
    }
    cursor->comRelease();
    return isRet;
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
    if (retAddrs_.empty() && nPages_ == 0) {
        ret->setErr(DbkErr::badArgument);
        return EvHndlrState::COMPLETED;
    }
    protectStackPages();
    for (const uint32_t address : retAddrs_)
        process_->hndlrs().addAddrBreakHndlr(address, &addrBreakCallBack, this, thread_, EvHndlrs::Insert::NOW);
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

bool ReturnFromFunctionHndlr::addrBreakCallBack(uint32_t address, void* context, W32ProcView* process,
                                                W32ThreadView* thread)
{
    auto* self = static_cast<ReturnFromFunctionHndlr*>(context);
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
    if (!retAddrs_.empty() || nPages_)
        dbkTrace("ReturnFromFunctionHndlr::cleanup()");
    for (const uint32_t address : retAddrs_) {
        AddrBreakPgSummary* summary = nullptr;
        if (AddrBreakHndlr* found = process_->hndlrs().findAddrBreakHndlr(address, 0, &summary))
            process_->hndlrs().removeAddrBreakCallBack(found, &addrBreakCallBack, this, thread_, summary,
                                                       EvHndlrs::OriginalByte::RESTORED);
    }
    retAddrs_.clear();
    for (uint32_t i = 0; i < nPages_; ++i)
        togglePageProtect(lowestPage_ + i * page_size, false);
    nPages_ = 0;
    pageUnprotected_ = false;
    for (W32ThreadView* thread : process_->w32Threads()) {
        if (thread->stepHandler == this) {
            thread->stepHandler = nullptr;
            thread->context()->setTraceFlag(false);
        }
    }
    // A process whose object has been released has no run handler left to wait on this one.
    if (RunHndlr* run = process_->runHndlr())
        run->delWaitingHndlr(this);
}

Advance ReturnFromFunctionHndlr::advance(DbgEvent& event)
{
    const ReduceValue value = event.currentValue();
    W32ThreadView* thread = event.threadOf();
    dbkTrace("ReturnFromFunctionHndlr::advance(%s) %s esp: curr 0x%x start 0x%x",
             enumText(TextTable::reduceValue, static_cast<uint32_t>(value)),
             thread == thread_ ? "ourThread" : "otherThread", thread ? thread->context()->esp() : 0, startEsp_);
    switch (value) {
    case ReduceValue::PROTECT_FAULT:
        if (!thread)
            return Advance::CONSUMED;
        togglePageProtect(faultPage_, false);
        pageUnprotected_ = true;
        stepFaultingThread(thread);
        return Advance::CONSUMED;
    case ReduceValue::AT_BKPT:
        dbkCheck(thread == thread_, "it == iThread");
        returned();
        return Advance::CONSUMED;
    case ReduceValue::STMT_FOUND:
        if (!across_ || thread != thread_)
            return Advance::NOT_MINE;
        stopReturned(); // no reply carried the return away: it ends at the first source line, as a step out
        return Advance::CONSUMED;
    case ReduceValue::PROTECT_ERR:
        if (!across_)
            return Advance::NOT_MINE;
        cleanup();
        completeErr(DbkErr::protectError);
        process_->resumeFromEvent(ContVal::NO_CONTINUE);
        return Advance::CONSUMED;
    case ReduceValue::INSTR_STEP:
        if (thread && thread->stepHandler == this) {
            thread->stepHandler = nullptr;
            thread->context()->setTraceFlag(false);
            if (thread == thread_ && readFault_) {
                if (retSeen_) {
                    returned();
                    return Advance::CONSUMED;
                }
                if (startEsp_ < thread->context()->esp() && retAt(thread->context()->ip())) {
                    retSeen_ = true; // the return runs under the handler, and the thread stops behind it
                    stepFaultingThread(thread);
                    return Advance::CONSUMED;
                }
            }
            reprotectFaultPage();
            process_->resumeFromEvent(ContVal::CONTINUE);
            return Advance::CONSUMED;
        }
        // Over the breakpoint it stood on: now every thread runs.
        if (thread != thread_)
            return Advance::NOT_MINE;
        process_->runHndlr()->addWaitingHndlr(WaitMode::ALL_RUN, this, nullptr);
        return Advance::CONSUMED;
    case ReduceValue::ALL_RUNNING:
        process_->runHndlr()->delWaitingHndlr(this);
        reprotectFaultPage();
        return Advance::CONSUMED;
    case ReduceValue::THREAD_EXIT:
        if (thread != thread_)
            return Advance::NOT_MINE;
        cleanup();
        completeErr(DbkErr::threadGone);
        return Advance::CONSUMED;
    default: unexpected(value); return Advance::CONSUMED;
    }
}

void ReturnFromFunctionHndlr::stopReturned()
{
    cleanup();
    completeOk();
    thread_->changeWhyStopped(DbkTStop::STEP_DONE);
    process_->resumeFromEvent(ContVal::NO_CONTINUE);
}

void ReturnFromFunctionHndlr::returned()
{
    uint32_t lineStart = 0, size = 0;
    DbkCodePos position;
    process_->findSourceLine(thread_->context()->ip(), &lineStart, &size, &position);
    if (position.line != 0 || !enteredByCrossProcStep(process_, thread_)) {
        stopReturned();
        return;
    }
    dbkTrace("ReturnFromFunctionHndlr::returned() at 0x%x goes on to the caller", thread_->context()->ip());
    cleanup();
    forgetCrossProcEntry(process_, thread_);
    across_ = true;
    process_->runHndlr()->addWaitingHndlr(WaitMode::ONE_AT_SOURCE, this, thread_);
}

void ReturnFromFunctionHndlr::cancel()
{
    cleanup();
    completeErr(DbkErr::threadGone);
}

} // namespace qz::dbk
