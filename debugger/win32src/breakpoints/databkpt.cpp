// Data breakpoints: the watched pages, the debug registers and the handler of their faults.
#include "debugger/win32src/breakpoints/databkpt.h"

#include "debugger/win32src/breakpoints/bkpt.h"
#include "debugger/win32src/process/pages.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/tcontext.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>

namespace qz::dbk {
namespace {

namespace dbg = debugging;

uint32_t length_code(uint32_t length)
{
    switch (length) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 3;
    default: dbkCheck(false, "invalid data register len"); return 0;
    }
}

// The DR7 bits of register `index`: its two enable bits, its R/W and length fields.
uint32_t dr7_bits_of(uint32_t index)
{
    return (3u << (2 * index)) | (0xFu << (16 + 4 * index));
}

uint32_t global_enable_of(uint32_t index)
{
    return 2u << (2 * index);
}

// The trace's checksum of a fragment: the exclusive-or of its bytes, each widened as a signed byte. A change is
// judged on the bytes themselves, since two changed bytes can leave this word as it was.
int32_t check_sum(const std::vector<uint8_t>& bytes)
{
    int32_t sum = 0;
    for (uint8_t byte : bytes)
        sum ^= static_cast<int8_t>(byte);
    return sum;
}

// Reads a watched fragment's bytes, as they stand before or after the access that is being judged.
bool read_fragment(W32ProcView* process, uint32_t address, uint32_t length, std::vector<uint8_t>& bytes)
{
    bytes.assign(length, 0);
    uint32_t read = 0, error = 0;
    const bool ok = process->readMemoryNoPatch(address, length, bytes.data(), &read, &error) && read == length;
    if (!dbkCheck(ok, "DataPageFrag::computeCheckSum() could not read memory"))
        return false;
    if (trace_enabled())
        dbkTrace("DataPageFrag::computeCheckSum(0x%x, len %d)->%d", address, length, check_sum(bytes));
    return true;
}

// The step of the client's that has the thread under its trap flag, or none: an instruction or statement step.
EvHndlr* pending_step(W32ProcView* process, W32ThreadView* thread)
{
    EvHndlr* step = thread->stepHandler;
    if (!step || !process->hndlrs().findHndlr(step) || step->isCompleted())
        return nullptr;
    const EvHndlrOp op = step->op();
    return op == EvHndlrOp::INSTR_STEP_INTO_CMD || op == EvHndlrOp::INSTR_STEP_OVER_CMD ||
                   op == EvHndlrOp::STMT_STEP_CMD
               ? step
               : nullptr;
}

} // namespace

// ---- the summary

// A register watches an aligned range only: the processor ignores the low bits of its address, so a range that is
// not aligned to its length is kept by its page.
bool DataBkPtSummary::canEnreg(IAddrBkPt* bkPt)
{
    const uint32_t length = bkPt->length();
    if (!process_->session()->isNT() || nRegs_ >= 4 || bkPt->access() != DbkAccess::WRITE ||
        (length != 1 && length != 2 && length != 4) || bkPt->address() % length != 0)
        return false;
    // The first free register in the order DR3, DR2, DR1, DR0.
    int index = 3;
    while (index >= 0 && regBkPt_[index])
        --index;
    if (index < 0)
        return false;
    regBkPt_[index] = bkPt;
    dr7_ &= ~dr7_bits_of(index);
    dr7_ |= (3u << (2 * index)) | (1u << (16 + 4 * index)) | (length_code(length) << (18 + 4 * index)) | 0x300;
    for (W32ThreadView* thread : process_->w32Threads())
        writeDebugRegisters(thread, RegisterWriter::canEnreg);
    ++nRegs_;
    bkPt->enregistered = true;
    return true;
}

bool DataBkPtSummary::writeDebugRegisters(W32ThreadView* thread, RegisterWriter writer)
{
    if (!thread || thread->state() == DbkTState::EXITED)
        return false;
    // The failure traces name the operation that writes the registers.
    struct Traces {
        const char* get;
        const char* set;
    };
    static constexpr Traces traces[] = {
        {"DataBkPtSummary::canEnreg getContext osTId 0x%x failed %d",
         "DataBkPtSummary::canEnreg setContext osTId 0x%x failed %d"},
        {"DataBkPtSummary::delBkPt getContext osTId 0x%x failed %d",
         "DataBkPtSummary::delBkPt setContext osTId 0x%x failed %d"},
        {"DataBkPtSummary::procGoing getContext osTId 0x%x failed %d",
         "DataBkPtSummary::procGoing setContext osTId 0x%x failed %d"},
    };
    const Traces& trace = traces[static_cast<size_t>(writer)];
    dbg::CONTEXT context = {};
    context.ContextFlags = dbg::CONTEXT_DEBUG_REGISTERS;
    if (!dbg::GetThreadContext(thread->handle(), &context)) {
        const uint32_t error = dbg::GetLastError();
        dbkTrace(trace.get, thread->osThreadId(), error);
        dbkCheck(programHasEnded(error), "GetThreadContext failed");
        return false;
    }
    dbg::DWORD* const address[4] = {&context.Dr0, &context.Dr1, &context.Dr2, &context.Dr3};
    for (int i = 0; i < 4; ++i)
        *address[i] = regBkPt_[i] ? regBkPt_[i]->address() : 0;
    context.Dr7 = dr7_;
    context.ContextFlags = dbg::CONTEXT_DEBUG_REGISTERS;
    if (!dbg::SetThreadContext(thread->handle(), &context)) {
        const uint32_t error = dbg::GetLastError();
        dbkTrace(trace.set, thread->osThreadId(), error);
        dbkCheck(programHasEnded(error), "SetThreadContext failed");
        return false;
    }
    return true;
}

void DataBkPtSummary::threadCreated(W32ThreadView* thread)
{
    if (nRegs_ > 0)
        writeDebugRegisters(thread, RegisterWriter::canEnreg);
}

DataPageInfo* DataBkPtSummary::findPage(uint32_t address)
{
    const uint32_t page = page_of(address);
    const auto found = std::ranges::lower_bound(pages_, page, {}, &DataPageInfo::page);
    return found != pages_.end() && found->page == page ? &*found : nullptr;
}

bool DataBkPtSummary::addBkPt(IAddrBkPt* bkPt)
{
    dbkTrace("dataBkPt add bkPt addr 0x%x len %d %s ", bkPt->address(), bkPt->length(),
             bkPt->access() == DbkAccess::WRITE ? "WRITE" : "READ");
    gone_ = false;
    // The handler exists before any watch can fire.
    if (!hndlr_) {
        hndlr_ = new DataBkPtHndlr(process_, this);
        process_->hndlrs().addHndlr(hndlr_);
    }
    ++nBkPts_;
    if (canEnreg(bkPt))
        return true;
    const uint64_t end = uint64_t{bkPt->address()} + bkPt->length();
    for (uint64_t start = bkPt->address(); start < end;) {
        const uint32_t page = page_of(static_cast<uint32_t>(start));
        const uint64_t pieceEnd = std::min<uint64_t>(end, uint64_t{page} + page_size);
        DataPageInfo* info = findPage(page);
        if (!info) {
            const auto at = std::ranges::lower_bound(pages_, page, {}, &DataPageInfo::page);
            info = &*pages_.insert(at, DataPageInfo{page, 0, 0, false, {}});
        }
        info->frags.push_back({bkPt, static_cast<uint32_t>(start), static_cast<uint32_t>(pieceEnd - start), {}, false});
        dbkTrace("dataBkPt add bkPt page 0x%x-0x%x added frag 0x%x-0x%x", page, page + page_size,
                 static_cast<uint32_t>(start), static_cast<uint32_t>(pieceEnd));
        toggleProtect(*info, true);
        start = pieceEnd;
    }
    return true;
}

void DataBkPtSummary::delBkPt(IAddrBkPt* bkPt)
{
    dbkTrace("dataBkPt del bkPt addr 0x%x len %d", bkPt->address(), bkPt->length());
    if (nBkPts_ > 0)
        --nBkPts_;
    if (gone_) {
        bkPt->enregistered = false;
        return;
    }
    if (bkPt->enregistered && nRegs_ > 0) {
        // The register's global enable and its address go; its local enable, length and R/W field stay until the
        // register is taken again, which sets them anew.
        for (uint32_t i = 0; i < 4; ++i)
            if (regBkPt_[i] == bkPt) {
                regBkPt_[i] = nullptr;
                dr7_ &= ~global_enable_of(i);
            }
        for (W32ThreadView* thread : process_->w32Threads())
            writeDebugRegisters(thread, RegisterWriter::delBkPt);
        --nRegs_;
        bkPt->enregistered = false;
    } else if (bkPt->enregistered) {
        bkPt->enregistered = false;
    } else {
        for (DataPageInfo& page : pages_) {
            const size_t before = page.frags.size();
            std::erase_if(page.frags, [&](const DataPageFrag& frag) { return frag.bkPt == bkPt; });
            if (page.frags.empty()) {
                // A page whose fault is being stepped is left open; the step's end forgets it.
                if (!(havePage_ && faultPage_ == page.page))
                    toggleProtect(page, false);
            } else if (page.frags.size() != before && page.isProtected) {
                toggleProtect(page, true);
            }
        }
        std::erase_if(pages_, [&](const DataPageInfo& page) {
            return page.frags.empty() && !(havePage_ && faultPage_ == page.page);
        });
    }
    if (faultBkPt_ == bkPt && hndlr_)
        hndlr_->cancel();
}

void DataBkPtSummary::toggleProtect(DataPageInfo& page, bool on)
{
    if (on) {
        const bool onlyWrites = std::ranges::all_of(
            page.frags, [](const DataPageFrag& frag) { return frag.bkPt->access() == DbkAccess::WRITE; });
        const uint32_t wanted = onlyWrites ? dbg::PAGE_READONLY : dbg::PAGE_NOACCESS;
        // A protected page is protected again when its fragments now want another protection.
        if (page.isProtected && page.ourProtection == wanted)
            return;
        dbg::DWORD old = 0;
        if (dbg::VirtualProtectEx(process_->processHandle(), page.page, page_size, wanted, &old)) {
            if (!page.isProtected)
                page.savedProtection = old;
            page.isProtected = true;
            page.ourProtection = wanted;
            dbkTrace("DataPageInfo::toggleProtect 0x%x -> protected", page.page);
        } else if (!page.isProtected) {
            page.savedProtection = 0;
            if (!process_->exited())
                dbkCheck(false, "DataPageInfo::could not protect page");
        }
    } else if (page.isProtected) {
        dbg::DWORD ours = 0;
        if (dbg::VirtualProtectEx(process_->processHandle(), page.page, page_size, page.savedProtection, &ours)) {
            dbkCheck(ours == dbg::PAGE_NOACCESS || ours == dbg::PAGE_READONLY,
                     "( (ourProtVal == PAGE_NOACCESS) || (ourProtVal == PAGE_READONLY) )");
            page.isProtected = false;
            dbkTrace("DataPageInfo::toggleProtect 0x%x -> unprotected", page.page);
        } else {
            page.isProtected = false;
            if (!process_->exited())
                dbkCheck(false, "DataPageInfo::could not unProtect page");
        }
    }
}

void DataBkPtSummary::clearFault()
{
    faultAddress_ = faultSite_ = 0;
    writeFault_ = false;
    faultThread_ = nullptr;
    faultPage_ = 0;
    havePage_ = false;
    faultBkPt_ = nullptr;
}

bool DataBkPtSummary::reduceFault(uint32_t effAddr, bool wasWriteFault, uint32_t faultSite, W32ThreadView* thread)
{
    dbkTrace("DataBkPtSummary::reduceFault(effAddr 0x%x,  wasWriteFault %d faultSite 0x%x", effAddr, wasWriteFault,
             faultSite);
    DataPageInfo* page = findPage(effAddr);
    if (!page || !page->isProtected || !hndlr_) {
        // A fault elsewhere, such as that of a stop on the code of the access being stepped, leaves that access
        // to finish its step and protect its page again.
        if (!havePage_)
            clearFault();
        return false;
    }
    faultAddress_ = effAddr;
    faultSite_ = faultSite;
    faultThread_ = thread;
    writeFault_ = wasWriteFault;
    faultPage_ = page->page;
    havePage_ = true;
    toggleProtect(*page, false);
    hndlr_->giveSite(faultSite);
    return true;
}

bool DataBkPtSummary::checkException(W32ThreadView* thread, bool stepFollows)
{
    stepFollows_ = stepFollows;
    if (nRegs_ == 0 || !hndlr_)
        return false;
    dbg::CONTEXT context = {};
    context.ContextFlags = dbg::CONTEXT_DEBUG_REGISTERS;
    if (!dbg::GetThreadContext(thread->handle(), &context))
        return false;
    int hit = -1;
    for (int i = 0; i < 4 && hit < 0; ++i)
        if ((context.Dr6 & (1u << i)) && (context.Dr7 & (3u << (2 * i))) && regBkPt_[i])
            hit = i;
    dbkTrace("DataBkPtSummary::checkException -> %d", hit >= 0);
    if (hit < 0) {
        clearFault();
        return false;
    }
    faultBkPt_ = regBkPt_[hit];
    faultThread_ = thread;
    writeFault_ = true;
    faultSite_ = thread->context()->ip();
    faultAddress_ = faultBkPt_->address();
    return true;
}

void DataBkPtSummary::clearStatus(W32ThreadView* thread)
{
    dbg::CONTEXT context = {};
    context.ContextFlags = dbg::CONTEXT_DEBUG_REGISTERS;
    if (!dbg::GetThreadContext(thread->handle(), &context))
        return;
    context.Dr6 &= ~0xFu;
    context.ContextFlags = dbg::CONTEXT_DEBUG_REGISTERS;
    if (!dbg::SetThreadContext(thread->handle(), &context)) {
        const uint32_t error = dbg::GetLastError();
        dbkTrace("DataBkPtSummary::canEnreg resetDRegs osTId 0x%x failed %d", thread->osThreadId(), error);
        dbkCheck(programHasEnded(error), "SetThreadContext failed");
    }
}

void DataBkPtSummary::procGoing()
{
    // The registers of the threads that are still there go off; an ended program has none left to write.
    if (nRegs_ > 0 && !gone_) {
        dr7_ = 0;
        regBkPt_ = {};
        for (W32ThreadView* thread : process_->w32Threads())
            writeDebugRegisters(thread, RegisterWriter::procGoing);
    }
    gone_ = true;
    stoppedThread_ = nullptr;
    nRegs_ = 0;
    dr7_ = 0;
    regBkPt_ = {};
    pages_.clear();
    clearFault();
    hndlr_ = nullptr; // the handler stack deletes it with the process's handlers
}

// ---- the handler

DataBkPtHndlr::DataBkPtHndlr(W32ProcView* process, DataBkPtSummary* summary)
    : EvHndlr(EvHndlrOp::DATA_BREAKPOINT, process, DeletedBy::STACK), summary_(summary)
{
    mask_ = EvKind::REDUCE;
}

EvHndlrState DataBkPtHndlr::start(DbkRet_t* ret)
{
    doCallBack_ = false;
    if (ret)
        *ret = DbkRet_t::deferred(0);
    return EvHndlrState::ACTIVE;
}

void DataBkPtHndlr::giveSite(uint32_t site)
{
    site_ = site;
    if (!siteABH_) {
        siteABH_ = process_->hndlrs().addAddrBreakHndlr(site, &DataBkPtHndlr::addrBreakCallBack, this, nullptr,
                                                        EvHndlrs::Insert::LATER);
        if (!siteABH_)
            return;
        // A thread that faulted while stepping over a breakpoint at the site has waiters there already: this handler
        // hears of the step first, protects the page again and hands the step on to them.
        std::vector<EvHndlr*> waiting;
        while (EvHndlr* waiter = siteABH_->popStepOverHndlr())
            waiting.push_back(waiter);
        siteABH_->pushStepOverHndlr(this);
        for (EvHndlr* waiter : waiting)
            siteABH_->pushStepOverHndlr(waiter);
    }
}

bool DataBkPtHndlr::addrBreakCallBack(uint32_t address, void*, W32ProcView* process, W32ThreadView* thread)
{
    dbkTrace("DataBkPtHndlr::addrBreakCallBack procId 0x%x threadId 0x%x at 0x%x", process->osProcId(),
             thread->osThreadId(), address);
    return false;
}

void DataBkPtHndlr::deleteSite()
{
    if (!siteABH_)
        return;
    siteABH_->delStepOverHndlr(this);
    process_->hndlrs().delAddrBreakHndlr(site_, &DataBkPtHndlr::addrBreakCallBack, this, nullptr);
    siteABH_ = nullptr;
}

void DataBkPtHndlr::cancel()
{
    dbkTrace("DataBkPtHndlr::cancel() siteABH 0x%x", traced(siteABH_));
    summary_->faultBkPt_ = nullptr;
}

bool DataBkPtHndlr::reportHit(IAddrBkPt* bkPt)
{
    summary_->faultBkPt_ = bkPt;
    bkPt->setOccurrence({summary_->faultAddress_, summary_->writeFault_});
    const bool stop = bkPt->askClient(summary_->faultSite_, summary_->faultThread_);
    // The client may have deleted the breakpoint while it was asked.
    if (summary_->faultBkPt_ == bkPt)
        bkPt->clearOccurrence();
    return stop;
}

Advance DataBkPtHndlr::advance(DbgEvent& event)
{
    W32ThreadView* thread = event.threadOf();
    switch (event.currentValue()) {
    case ReduceValue::PROTECT_FAULT: return advanceProtectFault(thread);
    case ReduceValue::INSTR_STEP: return advanceStepPastAccess(event, thread);
    case ReduceValue::DATA_BKPT_FAULT: return advanceDebugRegisterHit(thread);
    default: return Advance::CONSUMED;
    }
}

// The watches of the faulting page that the access falls inside hear of it, once; a write watch keeps the bytes of
// its range to judge after the step. True when a client asked to stop.
bool DataBkPtHndlr::reportAccessOnFaultPage(W32ThreadView* thread)
{
    DataPageInfo* page = summary_->findPage(summary_->faultPage_);
    // The access that a stop was reported before is made now, without a second report.
    const bool resumed = summary_->stoppedThread_ == thread && summary_->stoppedSite_ == summary_->faultSite_;
    summary_->stoppedThread_ = nullptr;
    if (!page)
        return false;
    bool stop = false;
    const std::vector<DataPageFrag> frags = page->frags; // a call-back may delete breakpoints
    for (DataPageFrag& frag : page->frags)
        if (frag.bkPt->access() == DbkAccess::WRITE)
            frag.beforeValid = read_fragment(process_, frag.start, frag.length, frag.before);
    for (const DataPageFrag& frag : frags) {
        const bool inside = summary_->faultAddress_ >= frag.start && summary_->faultAddress_ - frag.start < frag.length;
        // A write watch under a read fault, or a write that starts outside it, is judged after the step.
        if (!inside || (frag.bkPt->access() == DbkAccess::WRITE && !summary_->writeFault_))
            continue;
        if (summary_->findPage(summary_->faultPage_) == nullptr)
            break;
        if (!resumed)
            stop |= reportHit(frag.bkPt);
        // The access is reported once: its bytes are not judged again after the step.
        if (DataPageInfo* again = summary_->findPage(summary_->faultPage_))
            for (DataPageFrag& f : again->frags)
                if (f.bkPt == frag.bkPt)
                    f.beforeValid = false;
    }
    return stop;
}

// The thread stands before the access; the page is protected again and the site breakpoint goes.
void DataBkPtHndlr::stopBeforeAccess(W32ThreadView* thread)
{
    deleteSite();
    if (DataPageInfo* again = summary_->findPage(summary_->faultPage_))
        if (!again->frags.empty())
            summary_->toggleProtect(*again, true);
    std::erase_if(summary_->pages_, [](const DataPageInfo& p) { return p.frags.empty(); });
    summary_->stoppedThread_ = thread;
    summary_->stoppedSite_ = summary_->faultSite_;
    summary_->clearFault();
    // A step of the client's that was to run the store ends with the thread standing before it.
    if (EvHndlr* step = pending_step(process_, thread)) {
        thread->context()->setTraceFlag(false);
        thread->stepHandler = nullptr;
        step->cancel();
    }
    thread->changeWhyStopped(DbkTStop::AT_BP);
    process_->resumeFromEvent(ContVal::NO_CONTINUE);
}

// A thread touched a page that the watches keep inaccessible.
Advance DataBkPtHndlr::advanceProtectFault(W32ThreadView* thread)
{
    dbkCheck(thread == summary_->faultThread_, "( currEv->threadOf() == bkPtSummary->faultThread )");
    if (reportAccessOnFaultPage(thread)) {
        stopBeforeAccess(thread);
        return Advance::CONSUMED;
    }
    // A step of the client's that runs the store hears of it after this handler, as of its own trap.
    if (siteABH_)
        AddrBreakHndlr::stepThreadOverBreak(siteABH_, thread, pending_step(process_, thread));
    else
        process_->resumeFromEvent(ContVal::CONTINUE);
    return Advance::CONSUMED;
}

// The write watches whose bytes the stepped access changed hear of it. True when a client asked to stop.
bool DataBkPtHndlr::reportChangedWrites()
{
    DataPageInfo* page = summary_->findPage(summary_->faultPage_);
    if (!page || !summary_->havePage_)
        return false;
    std::vector<IAddrBkPt*> changed;
    for (DataPageFrag& frag : page->frags) {
        if (frag.bkPt->access() != DbkAccess::WRITE || !frag.beforeValid)
            continue;
        std::vector<uint8_t> after;
        const bool differ = read_fragment(process_, frag.start, frag.length, after) && after != frag.before;
        if (differ && trace_enabled())
            dbkTrace("checksums differ frag at 0x%x len %d before 0x%x after 0x%x", frag.start, frag.length,
                     check_sum(frag.before), check_sum(after));
        frag.beforeValid = false;
        frag.before.clear();
        if (differ)
            changed.push_back(frag.bkPt);
    }
    bool stop = false;
    for (IAddrBkPt* bkPt : changed)
        if (summary_->havePage_ && reportHit(bkPt))
            stop = true;
    return stop;
}

// The access has been made by one step: the changed write watches and a debug register that the same instruction
// may have fired hear of it, and the page is protected again.
Advance DataBkPtHndlr::advanceStepPastAccess(DbgEvent& event, W32ThreadView* thread)
{
    EvHndlr* waiter = siteABH_ ? siteABH_->popStepOverHndlr() : nullptr;
    deleteSite();
    bool stop = reportChangedWrites();
    if (DataPageInfo* page = summary_->findPage(summary_->faultPage_); page && !page->frags.empty())
        summary_->toggleProtect(*page, true);
    std::erase_if(summary_->pages_, [](const DataPageInfo& p) { return p.frags.empty(); });
    W32ThreadView* faultThread = summary_->faultThread_ ? summary_->faultThread_ : thread;
    summary_->clearFault();
    // The stepped instruction may also have written a word that a debug register watches.
    if (summary_->checkException(thread)) {
        summary_->clearStatus(thread);
        stop |= reportHit(summary_->faultBkPt_);
        summary_->clearFault();
    }
    if (stop) {
        faultThread->changeWhyStopped(DbkTStop::AT_BP);
        process_->resumeFromEvent(ContVal::NO_CONTINUE);
        return Advance::CONSUMED;
    }
    if (waiter && waiter != this) {
        event.reduce(this, waiter, ReduceValue::INSTR_STEP, process_, thread);
        return Advance::REDUCED;
    }
    process_->resumeFromEvent(ContVal::CONTINUE);
    return Advance::CONSUMED;
}

// A debug register fired for a watch.
Advance DataBkPtHndlr::advanceDebugRegisterHit(W32ThreadView* thread)
{
    dbkCheck(thread == summary_->faultThread_, "( currEv->threadOf() == bkPtSummary->faultThread )");
    IAddrBkPt* bkPt = summary_->faultBkPt_;
    summary_->clearStatus(thread);
    if (!dbkCheck(bkPt != nullptr, "( faultBkPt )")) {
        process_->resumeFromEvent(ContVal::CONTINUE);
        return Advance::CONSUMED;
    }
    const bool stop = reportHit(bkPt);
    const bool stepFollows = std::exchange(summary_->stepFollows_, false);
    summary_->clearFault();
    if (stop) {
        thread->changeWhyStopped(DbkTStop::AT_BP);
        process_->resumeFromEvent(ContVal::NO_CONTINUE);
    } else if (!stepFollows) {
        process_->resumeFromEvent(ContVal::CONTINUE);
    }
    return Advance::CONSUMED;
}

} // namespace qz::dbk
