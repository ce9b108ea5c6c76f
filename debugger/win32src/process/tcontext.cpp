// The register context of a Win32 thread.
#include "debugger/win32src/process/tcontext.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <cstring>

namespace qz::dbk {
namespace {

namespace dbg = debugging;

constexpr uint32_t trap_flag = 0x100;
constexpr uint32_t context_flags = 0x1000F; // integer, control, segment and floating-point registers

// The first three words of the top of the floating-point stack.
void trace_st0(const char* format, const uint8_t (&st0)[10])
{
    uint32_t words[3] = {};
    std::memcpy(words, st0, 10);
    dbkTrace(format, words[0], words[1], words[2]);
}

void trace_general_registers(const DbkRegisterBlock& block)
{
    dbkTrace("eax 0x%x ebx 0x%x  ecx 0x%x edx 0x%x esi 0x%x edi 0x%x", block.Eax, block.Ebx, block.Ecx, block.Edx,
             block.Esi, block.Edi);
}

} // namespace

InterfaceIds W32TContext::interface_ids() const
{
    return platform::interface_list<IID_IDbkTContext>;
}

void W32TContext::copyRegs(CopyDirection direction)
{
    if (direction == CopyDirection::toBlock)
        copyToBlock();
    else
        copyFromBlock();
}

void W32TContext::copyToBlock()
{
    const dbg::CONTEXT& c = working_;
    block_.Eax = c.Eax;
    block_.Ebx = c.Ebx;
    block_.Ecx = c.Ecx;
    block_.Edx = c.Edx;
    block_.Esi = c.Esi;
    block_.Edi = c.Edi;
    block_.Ebp = c.Ebp;
    block_.Esp = c.Esp;
    block_.Eip = c.Eip;
    block_.EFlags = c.EFlags;
    block_.SegCs = static_cast<uint16_t>(c.SegCs);
    block_.SegDs = static_cast<uint16_t>(c.SegDs);
    block_.SegSs = static_cast<uint16_t>(c.SegSs);
    block_.SegEs = static_cast<uint16_t>(c.SegEs);
    block_.SegFs = static_cast<uint16_t>(c.SegFs);
    block_.SegGs = static_cast<uint16_t>(c.SegGs);
    static_assert(sizeof block_.FloatSave == sizeof c.FloatSave);
    std::memcpy(block_.FloatSave, &c.FloatSave, sizeof block_.FloatSave);
    std::memcpy(block_.ST0, c.FloatSave.RegisterArea, sizeof block_.ST0);
    trace_st0("getting fs0 0x%x 0x%x 0x%x", block_.ST0);
}

// An edited ST0 wins over the copy of it in the save area.
void W32TContext::copyFromBlock()
{
    dbg::CONTEXT& c = working_;
    c.Eax = block_.Eax;
    c.Ebx = block_.Ebx;
    c.Ecx = block_.Ecx;
    c.Edx = block_.Edx;
    c.Esi = block_.Esi;
    c.Edi = block_.Edi;
    c.Ebp = block_.Ebp;
    c.Esp = block_.Esp;
    c.Eip = block_.Eip;
    c.EFlags = block_.EFlags;
    // The block keeps a selector's 16 bits; the rest of the context's word stays as it was read.
    const auto with_selector = [](dbg::DWORD word, uint16_t selector) { return (word & 0xFFFF0000u) | selector; };
    c.SegCs = with_selector(c.SegCs, block_.SegCs);
    c.SegDs = with_selector(c.SegDs, block_.SegDs);
    c.SegSs = with_selector(c.SegSs, block_.SegSs);
    c.SegEs = with_selector(c.SegEs, block_.SegEs);
    c.SegFs = with_selector(c.SegFs, block_.SegFs);
    c.SegGs = with_selector(c.SegGs, block_.SegGs);
    std::memcpy(block_.FloatSave + offsetof(dbg::FLOATING_SAVE_AREA, RegisterArea), block_.ST0, sizeof block_.ST0);
    std::memcpy(&c.FloatSave, block_.FloatSave, sizeof block_.FloatSave);
    trace_st0("setting fs0 0x%x 0x%x 0x%x", block_.ST0);
}

// One line for each register that the client or the evaluator changed since the stop.
void W32TContext::traceRegs() const
{
    if (!trace_enabled())
        return;
    struct Register {
        const char* format;
        dbg::DWORD dbg::CONTEXT::*field;
    };
    static constexpr Register registers[] = {
        {"Eax 0x%x orig 0x%x", &dbg::CONTEXT::Eax},     {"Ebx 0x%x orig 0x%x", &dbg::CONTEXT::Ebx},
        {"Ecx 0x%x orig 0x%x", &dbg::CONTEXT::Ecx},     {"Edx 0x%x orig 0x%x", &dbg::CONTEXT::Edx},
        {"Esi 0x%x orig 0x%x", &dbg::CONTEXT::Esi},     {"Edi 0x%x orig 0x%x", &dbg::CONTEXT::Edi},
        {"Ebp 0x%x orig 0x%x", &dbg::CONTEXT::Ebp},     {"Esp 0x%x orig 0x%x", &dbg::CONTEXT::Esp},
        {"Eip 0x%x orig 0x%x", &dbg::CONTEXT::Eip},     {"EFlags 0x%x orig 0x%x", &dbg::CONTEXT::EFlags},
        {"SegCs 0x%x orig 0x%x", &dbg::CONTEXT::SegCs}, {"SegDs 0x%x orig 0x%x", &dbg::CONTEXT::SegDs},
        {"SegSs 0x%x orig 0x%x", &dbg::CONTEXT::SegSs}, {"SegEs 0x%x orig 0x%x", &dbg::CONTEXT::SegEs},
        {"SegFs 0x%x orig 0x%x", &dbg::CONTEXT::SegFs}, {"SegGs 0x%x orig 0x%x", &dbg::CONTEXT::SegGs},
    };
    for (const Register& r : registers)
        if (working_.*r.field != readContext_.*r.field)
            dbkTrace(r.format, working_.*r.field, readContext_.*r.field);
    if (std::memcmp(&working_.FloatSave, &readContext_.FloatSave, sizeof working_.FloatSave) != 0)
        dbkTrace("FloatSave differ");
}

void W32TContext::get()
{
    if (!thread_)
        return;
    if (haveContext_)
        dbkTrace("TContext::get already have context");
    working_ = {};
    working_.ContextFlags = context_flags;
    if (dbg::GetThreadContext(thread_->handle(), &working_)) {
        getFailed_ = false;
        copyRegs(CopyDirection::toBlock);
    } else {
        dbkTrace("ERROR!!! getContext failed %d", dbg::GetLastError());
        getFailed_ = true;
    }
    haveContext_ = true;
    readContext_ = working_;
    dbkTrace("W32TContext::get(tId 0x%x) eip 0x%x ebp 0x%x  esp 0x%x efl 0x%x", thread_->osThreadId(), block_.Eip,
             block_.Ebp, block_.Esp, block_.EFlags);
    trace_general_registers(block_);
    // Where the thread stopped decides whose debug information reads it: a client's earlier choice lasts only
    // until the thread stands in another compiler evaluator's module. Outside every module (the program's creation
    // comes before its first module, and calls run in the kernel's own page) only an assembler evaluator could
    // answer, and without one the thread keeps what it has.
    W32ProcView* process = thread_->procView();
    const bool answerable = process->peFileMap(block_.Eip) || process->findEvaluator(DbkEval::ASM);
    thread_->setCurrEvaluator(answerable ? process->evaluatorAtAddr(block_.Eip) : nullptr);
}

void W32TContext::set()
{
    if (!haveContext_ || !thread_) {
        if (thread_)
            dbkTrace("W32TContext::set() threadId 0x%x have no context - set IGNORED", thread_->osThreadId());
        return;
    }
    dbkTrace("W32TContext::set() threadId 0x%x eip 0x%x ebp 0x%x esp 0x%x efl 0x%x", thread_->osThreadId(), block_.Eip,
             block_.Ebp, block_.Esp, block_.EFlags);
    if (!getFailed_) {
        copyRegs(CopyDirection::fromBlock);
        trace_general_registers(block_);
        if (std::memcmp(&working_, &readContext_, sizeof working_) != 0) {
            traceRegs();
            working_.ContextFlags = context_flags;
            if (!dbg::SetThreadContext(thread_->handle(), &working_)) {
                const uint32_t error = dbg::GetLastError();
                dbkTrace("setContext osTId 0x%x failed %d", thread_->osThreadId(), error);
                dbkCheck(programHasEnded(error), "(!\"SetThreadContext failed\")");
            }
        } else {
            dbkTrace("context unchnaged : skipping SetThreadContext");
        }
    }
    haveContext_ = false;
}

HResult W32TContext::regs(const DbkRegisterBlock** block)
{
    if (!block)
        return platform::S_OK;
    *block = &block_;
    if (haveContext_ || !thread_)
        return platform::S_OK;
    if (thread_->state() == DbkTState::RUNNABLE) {
        get();
        haveContext_ = false; // a snapshot, never written back
    } else if (thread_->isStopped()) {
        get();
    } else {
        dbkCheck(false, "(!\"Context::regs() no context and thread not stopped/runnable\")");
        *block = nullptr;
    }
    return platform::S_OK;
}

HResult W32TContext::faultNo(uint32_t* number)
{
    return give_value(number, 0);
}

HResult W32TContext::faultCode(uint32_t* exceptionCode)
{
    return give_value(exceptionCode, faultCode_);
}

HResult W32TContext::currAddr(DbkTargetAddr* address)
{
    return give_read(address, [&] { return ip(); });
}

uint32_t W32TContext::ip()
{
    if (!haveContext_)
        get();
    return block_.Eip;
}

uint32_t W32TContext::esp()
{
    if (!haveContext_)
        get();
    return block_.Esp;
}

bool W32TContext::traceFlag()
{
    return (block_.EFlags & trap_flag) != 0;
}

void W32TContext::setTraceFlag(bool on)
{
    if (!haveContext_)
        get();
    block_.EFlags = on ? block_.EFlags | trap_flag : block_.EFlags & ~trap_flag;
}

// The thread has executed the int3 at the address it is to run again. Every stop reads the registers, so a thread
// without them here is a fault of the caller.
void W32TContext::adjustIpForAddrBreak()
{
    if (!dbkCheck(haveContext_, "(!\"no context in adjustIpForAddrBreak\")"))
        return;
    block_.Eip -= 1;
    working_.Eip -= 1;
}

// A call into the program for the evaluator changes the registers; the state of the stop is kept from the first
// call of a request to its end. A second save before the restore keeps the first.
void W32TContext::saveRestore(SaveRestore what)
{
    if (what == SaveRestore::save && !saved_.isSaved) {
        saved_ = {working_, block_, true};
    } else if (what == SaveRestore::restore && saved_.isSaved) {
        working_ = saved_.context;
        block_ = saved_.block;
        saved_.isSaved = false;
    }
}

} // namespace qz::dbk
