// Threads and register contexts.
#include "debugger/win32src/process/thread32.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/evaluation/eval32.h"
#include "debugger/win32src/evaluation/inspect.h"
#include "debugger/win32src/handlers/hndlr32.h"
#include "debugger/win32src/handlers/rethndlr.h"
#include "debugger/win32src/process/disasm32.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/wmhooks.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace qz::dbk {
namespace {

namespace dbg = debugging;

struct FaultText {
    uint32_t code;
    const char* text;
};

// The texts are the formats that clients have always shown, spelling included.
constexpr FaultText fault_texts[] = {
    {0x80000003, "breakpoint exception at 0x%08x"},
    {0x80000004, "single step at 0x%08x"},
    {0x80000002, "datatype misalignment at 0x%08x"},
    {0xC000008C, "array bounds exceeded at 0x%08x"},
    {0xC000008D, "floating point denormalized operand at 0x%08x"},
    {0xC000008F, "floating point inexact result at 0x%08x"},
    {0xC0000090, "floating point invalid operation at 0x%08x"},
    {0xC0000091, "floating point overlow at 0x%08x"},
    {0xC0000092, "floating point stack check at 0x%08x"},
    {0xC0000093, "floating point underflow at 0x%08x"},
    {0xC0000094, "integer divide by zero at 0x%08x"},
    {0xC0000095, "integer overflow at 0x%08x"},
    {0xC000008E, "floating point divide by zero at 0x%08x"},
    {0xC0000096, "privileged instruction at 0x%08x"},
    {0xC0000025, "non-continuable exception at 0x%08x"},
};

// The client's word for where a statement step ends: non-zero for the first line with source.
RunTo run_goal(uint32_t runToFirstSource)
{
    return runToFirstSource != 0 ? RunTo::FIRST_SOURCE : RunTo::NEXT_STOP;
}

// A text that fills the work buffer has been cut: a resource library's format is longer than a fault text may be.
std::string checked_fault_text(const char* text, int length, size_t size)
{
    dbkCheck(length >= 0 && static_cast<size_t>(length) < size - 1, "(p-tmp < sizeof(tmp)-1)");
    return text;
}

std::string format_fault(const dbg::EXCEPTION_RECORD& record)
{
    char text[1024];
    if (record.ExceptionCode == dbg::EXCEPTION_ACCESS_VIOLATION) {
        const uint32_t kind = record.ExceptionInformation[0];
        const char* format = kind == 0   ? "access violation at 0x%08x: read of address 0x%08x"
                             : kind == 1 ? "access violation at 0x%08x: write of address 0x%08x"
                                         : "access violation at 0x%08x: other of address 0x%08x";
        const int length =
            std::snprintf(text, sizeof text, format, record.ExceptionAddress, record.ExceptionInformation[1]);
        return checked_fault_text(text, length, sizeof text);
    }
    for (const FaultText& entry : fault_texts)
        if (entry.code == record.ExceptionCode) {
            const int length = std::snprintf(text, sizeof text, entry.text, record.ExceptionAddress);
            return checked_fault_text(text, length, sizeof text);
        }
    const int length = std::snprintf(text, sizeof text, "application-defined excepotin (code 0x%08x) at 0x%08x",
                                     record.ExceptionCode, record.ExceptionAddress);
    return checked_fault_text(text, length, sizeof text);
}

// A frame's header is ":XXXXXXXX" and, when the stack source knows the frame's function, its name. A frame in code
// without debug information, where the source knows no name or only the module's file, is named by the module's
// export that it lies in.
void name_frame_by_export(const W32ProcView& process, char* header, uint32_t size)
{
    constexpr size_t address_digits = 8;
    constexpr std::string_view separator = "  ; ";
    const std::string_view text(header);
    if (text.size() < address_digits + 1 || header[0] != ':')
        return;
    char* end = nullptr;
    const unsigned long address = std::strtoul(header + 1, &end, 16);
    if (end != header + address_digits + 1)
        return;
    const std::string_view named = text.substr(address_digits + 1);
    if (!named.empty()) {
        const PEFile* module = process.peFileMap(static_cast<uint32_t>(address));
        const std::string_view file = named.substr(std::min(named.size(), separator.size()));
        if (!named.starts_with(separator) || !module || (file != module->path() && file != module->name()))
            return;
    }
    char name[256] = {};
    if (!process.exportSymbolName(static_cast<uint32_t>(address), name, sizeof name))
        return;
    std::snprintf(end, size - (end - header), "%s%s", separator.data(), name);
}

} // namespace

// ---- IThread

IThread::IThread(SessionView* session, ProcView* process, DbkThreadId_t id)
    : session_(session), process_(process), id_(id)
{
}

InterfaceIds IThread::interface_ids() const
{
    return platform::interface_list<IID_IDbkThread>;
}

void IThread::DbkRelease()
{
    clntOps_ = nullptr;
    if (disasm_) {
        disasm_->forgetThread();
        disasm_->DbkRelease();
        disasm_ = nullptr;
    }
    DbkCom::DbkRelease();
}

HResult IThread::threadType(uint32_t* kind)
{
    return guarded_read(session_, "IThread::threadType", kind, [&] { return kind_; });
}

HResult IThread::threadState(DbkTState* state)
{
    return guarded_read(session_, "IThread::threadState", state, [&] { return state_; });
}

HResult IThread::dbkThreadId(DbkThreadId_t* threadId)
{
    return guarded_read(session_, "IThread::dbkThreadId", threadId, [&] { return id_; });
}

HResult IThread::whyStoppedMask(uint32_t* mask)
{
    return guarded_read(session_, "IThread::whyStoppedMask", mask, [&] { return whyStopped_.bits(); });
}

HResult IThread::faultString(const char** text)
{
    return guarded_read(session_, "IThread::faultString", text, [&] { return faultText_; });
}

HResult IThread::ourProc(IDbkProc** proc)
{
    ApiScope scope(session_, "IThread::ourProc");
    return give_counted(proc, process_ ? process_->asInterface() : nullptr);
}

HResult IThread::getContext(IDbkTContext** context)
{
    ApiScope scope(session_, "IThread::getContext");
    return platform::answer_interface(contextObject(), reinterpret_cast<void**>(context));
}

HResult IThread::getDisasm(IDbkDisasm** disasm)
{
    ApiScope scope(session_, "IThread::getDisasm");
    return platform::answer_interface<IDbkDisasm>(disasm_, reinterpret_cast<void**>(disasm));
}

HResult IThread::getEvaluator(IDbkEvaluator** evaluator)
{
    ApiScope scope(session_, "IThread::getEvaluator");
    auto* thread = dynamic_cast<W32Thread*>(this);
    DbkCodePos none;
    Eval32* found = thread ? evaluatorFor(thread, none) : nullptr;
    if (found)
        found->AddRef();
    if (evaluator)
        *evaluator = found;
    else if (found)
        found->Release();
    return platform::S_OK;
}

HResult IThread::setEvaluator(IDbkEvaluator* evaluator, DbkRet_t* ret)
{
    ApiScope scope(session_, "IThread::setEvaluator");
    currentEvaluator = dynamic_cast<Eval32*>(evaluator);
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

// The thread's current evaluator speaks first; every other compiler evaluator of the process adds the frames that
// its debug information knows.
HResult IThread::getCallCount(uint32_t* count)
{
    ApiScope scope(session_, "IThread::getCallCount");
    uint32_t found = 0;
    if (auto* thread = dynamic_cast<W32Thread*>(this); thread && isStopped()) {
        DbkCodePos none;
        std::vector<StackSource*> others;
        for (IEvaluatorBase* evaluator : thread->procView()->evaluators())
            if (auto* compiled = dynamic_cast<Eval32*>(evaluator))
                others.push_back(compiled);
        found = thread->callStack.getCallCount(evaluatorFor(thread, none), others);
    }
    return give_value(count, found);
}

HResult IThread::getCallHeader(uint32_t frame, char* header, uint32_t headerSize)
{
    ApiScope scope(session_, "IThread::getCallHeader");
    if (!dbkCheck(header != nullptr && headerSize > 0, "hdr != 0 && hdrSize > 0"))
        return platform::S_OK;
    header[0] = 0;
    if (auto* thread = dynamic_cast<W32Thread*>(this); thread && isStopped()) {
        thread->callStack.getCallHeader(frame, header, headerSize);
        name_frame_by_export(*thread->procView(), header, headerSize);
    }
    return platform::S_OK;
}

HResult IThread::getCallPos(uint32_t frame, DbkCodePos* functionStart, DbkCodePos* functionEnd, uint32_t* flags,
                            DbkCodePos* position)
{
    ApiScope scope(session_, "IThread::getCallPos");
    DbkCodePos found = {static_cast<uint32_t>(-6), 0, 0};
    const bool complete = dbkCheck(functionStart && functionEnd && position, "funcStart && funcEnd && cp");
    if (auto* thread = dynamic_cast<W32Thread*>(this); complete && thread && isStopped())
        found = thread->callStack.getCallPos(frame, functionStart, functionEnd, flags);
    return give_value(position, found);
}

void IThread::changeWhyStopped(Flags<DbkTStop> reasons)
{
    whyStopped_ = reasons;
    if (trace_enabled())
        dbkTrace("changeWhyStopped -> %s", whyStoppedText(reasons.bits()).c_str());
}

void IThread::setFaultText(const std::string& text)
{
    const size_t length = std::min(text.size(), sizeof faultText_ - 2);
    std::memcpy(faultText_, text.data(), length);
    faultText_[length] = 0;
}

void IThread::functionCallEnded()
{
    if (!std::exchange(fcallPending_, false))
        return;
    if (clntOps_ && process_->clntOps())
        clntOps_->ntfyThread(DbkThreadEv::FCALL_DONE);
}

void IThread::markSuspended(Tsusp setting)
{
    dbkTrace("IThread::markSuspended osId 0x%x %s -> %s", osThreadId(),
             enumText(TextTable::suspendSetting, static_cast<uint32_t>(suspend_)),
             enumText(TextTable::suspendSetting, static_cast<uint32_t>(setting)));
    suspend_ = setting;
    if (setting == Tsusp::NOT_SUSPENDED) {
        state_ = DbkTState::RUNNABLE;
        whyStopped_ = DbkTStop::NOT_STOPPED;
        faultText_[0] = 0;
        functionCallEnded();
    } else {
        state_ = DbkTState::STOPPED;
        whyStopped_ = DbkTStop::UNKNOWN;
    }
}

// ---- W32Thread

Eval32* W32Thread::currEvaluator() const
{
    const auto& evaluators = procView()->evaluators();
    const bool current =
        std::ranges::find(evaluators, static_cast<IEvaluatorBase*>(currentEvaluator)) != evaluators.end();
    return current ? currentEvaluator : nullptr;
}

void W32Thread::setCurrEvaluator(IEvaluatorBase* evaluator)
{
    W32ProcView* process = procView();
    Eval32* before = currEvaluator();
    Eval32* after = before;
    if (!before)
        after = dynamic_cast<Eval32*>(process->findEvaluator(process->defaultEvaluatorKind()));
    else if (auto* compiled = dynamic_cast<Eval32*>(evaluator))
        after = compiled;
    currentEvaluator = after;
    dbkTrace(" thread evaluator %s->%s", before ? before->sourceName() : "none", after ? after->sourceName() : "none");
}

W32Thread::W32Thread(SessionView* session, W32ProcView* process, DbkThreadId_t id, uint32_t osThreadId,
                     dbg::HANDLE handle, bool fromCreateThreadEvent)
    : IThread(session, process, id), w32process_(process), osThreadId_(osThreadId), handle_(handle),
      fromCreateThreadEvent_(fromCreateThreadEvent), context_(new W32TContext(this))
{
    disasm_ = new IDisasm(process, this);
}

void W32Thread::prepareSafeCall()
{
    if (Eval32* evaluator = currEvaluator())
        evaluator->initSafeCall();
}

void W32Thread::DbkRelease()
{
    dbkTrace("W32Thread::DbkRelease osId 0x%x", osThreadId_);
    releaseInspectors();
    if (usesSentHook_)
        session_->wmHooks().releaseWMSentHook();
    if (usesPostedHook_)
        session_->wmHooks().releaseWMPostedHook();
    context_->forgetThread();
    context_->DbkRelease();
    context_ = nullptr;
    IThread::DbkRelease();
}

HResult W32Thread::threadOsInfo(DbkThreadOsInfo* info, DbkRet_t* ret)
{
    const bool alive = process_->processState() == ProcState::RUNNING && state_ != DbkTState::EXITED;
    if (alive && info)
        *info = {handle_, osThreadId_, 0, 0, &exceptionInfo, 0};
    if (ret)
        *ret = alive ? DbkRet_t::ok() : DbkRet_t::err(DbkErr::wrongState);
    return platform::S_OK;
}

HResult W32Thread::run(DbkRet_t* ret)
{
    dbkCheck(false, "(!\"W32Thread::run\")");
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

HResult W32Thread::stop(DbkRet_t* ret)
{
    dbkCheck(false, "(!\"W32Thread::stop\")");
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

HResult W32Thread::stmtStep(uint32_t runToFirstSource, DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Thread::stmtStep");
    TraceScope trace(trace_class::plain, "stmtStep osTId 0x%x runto1stsource %d ", osThreadId_, runToFirstSource);
    return give_value(ret, procView()->hndlrs().addHndlr(
                               new StmtStepHndlr(procView(), this, StepCalls::INTO, run_goal(runToFirstSource))));
}

HResult W32Thread::stmtStepOver(uint32_t runToFirstSource, DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Thread::stmtStepOver");
    TraceScope trace(trace_class::plain, "stmtStepOver osTId 0x%x runto1stsource %d ", osThreadId_, runToFirstSource);
    return give_value(ret, procView()->hndlrs().addHndlr(
                               new StmtStepHndlr(procView(), this, StepCalls::OVER, run_goal(runToFirstSource))));
}

HResult W32Thread::instrStep(DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Thread::instrStep");
    TraceScope trace(trace_class::plain, "instrStep osTId 0x%x ", osThreadId_);
    return give_value(ret, procView()->hndlrs().addHndlr(new InstrStepIntoHndlr(procView(), this)));
}

HResult W32Thread::instrStepOver(DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Thread::instrStepOver");
    TraceScope trace(trace_class::plain, "instrStepOver osTId 0x%x ", osThreadId_);
    return give_value(ret, procView()->hndlrs().addHndlr(new InstrStepOverHndlr(procView(), this)));
}

HResult W32Thread::returnFromFunction(DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Thread::returnFromFunction");
    TraceScope trace(trace_class::plain, "returnFromFunction osTId 0x%x ", osThreadId_);
    return give_value(ret, procView()->hndlrs().addHndlr(new ReturnFromFunctionHndlr(procView(), this)));
}

HResult W32Thread::getInterpThread(IDbkThread** thread)
{
    return give_value(thread, nullptr);
}

HResult W32Thread::getInterpHostThread(IDbkThread** thread)
{
    return give_value(thread, nullptr);
}

void W32Thread::markSuspended(Tsusp setting)
{
    TraceScope trace(trace_class::plain, "W32Thread::markSuspended(%s) osId 0x%x",
                     enumText(TextTable::suspendSetting, static_cast<uint32_t>(setting)), osThreadId_);
    if (setting == Tsusp::NOT_SUSPENDED) {
        callStack.forget();
        IThread::markSuspended(setting);
        if (Eval32* busy = procView()->busyEvaluator()) {
            dbkTrace("skipping resetEvalInit : evalFCallPending 0x%x", traced(busy->args().call.handler));
        } else {
            procView()->resetEvaluators();
        }
        if (context_)
            context_->set();
    } else {
        if (context_)
            context_->get();
        IThread::markSuspended(setting);
    }
}

void W32Thread::suspend()
{
    const uint32_t count = dbg::SuspendThread(handle_);
    if (count == 0xFFFFFFFF) {
        dbkTrace("ERROR! W32Thread::suspend SuspendThread failed");
        return;
    }
    lastSuspendCount_ = count;
    if (count > 0)
        dbkTrace("W32Thread::suspending a suspended Thread");
    const Tsusp before = suspend_;
    suspend_ = suspend_ == Tsusp::EVENT_SYMPATHY   ? Tsusp::EVENTSYMPATHY_AND_SUSPENDED
               : suspend_ == Tsusp::EVENT_REPORTED ? Tsusp::EVREPORTED_AND_SUSPENDED
                                                   : Tsusp::SUSPENDED;
    dbkTrace("W32Thread::suspend() dbkTId %d osTid 0x%x whySusp %d->%d prevSuspCount %d", id_, osThreadId_,
             static_cast<int>(before), static_cast<int>(suspend_), count);
}

void W32Thread::checkWMHooks()
{
    const uint32_t traced = procView()->opts().tracedEventsMask;
    WMHooks& hooks = session_->wmHooks();
    struct Kind {
        uint32_t bit;
        bool& uses;
        bool (*take)(WMHooks&);
        void (*give)(WMHooks&);
        const char *adding, *deleting, *assertion;
    };
    const Kind kinds[] = {
        {DbkLogEvent::WINDOW_MESSAGE_SENT, usesSentHook_, [](WMHooks& h) { return h.getWMSentHook() != 0; },
         [](WMHooks& h) { h.releaseWMSentHook(); }, "W32Thread::checkWMHooks() adding WMSentHook",
         "W32Thread::checkWMHooks() deleting WMSentHook", "(wmSentHook)"},
        {DbkLogEvent::WINDOW_MESSAGE_POSTED, usesPostedHook_, [](WMHooks& h) { return h.getWMPostedHook() != 0; },
         [](WMHooks& h) { h.releaseWMPostedHook(); }, "W32Thread::checkWMHooks() adding WMPostedHook",
         "W32Thread::checkWMHooks() deleting WMPostedHook", "(wmPostedHook)"},
    };
    for (const Kind& kind : kinds) {
        const bool wanted = (traced & kind.bit) != 0;
        if (wanted == kind.uses)
            continue;
        dbkTrace("%s", wanted ? kind.adding : kind.deleting);
        if (wanted) {
            kind.uses = dbkCheck(kind.take(hooks), kind.assertion);
        } else {
            kind.give(hooks);
            kind.uses = false;
        }
    }
}

void W32Thread::resume()
{
    // A watch that the same event hit has stopped the thread; the handler of its step only tidies up.
    if (session_->stopQueued(this)) {
        dbkTrace("W32Thread::resume() osId 0x%x: its stop is queued", osThreadId_);
        return;
    }
    checkWMHooks();
    const Tsusp setting = suspend_;
    const bool firstChance = whyStopped_.has(DbkTStop::FIRST_CHANCE);
    dbkTrace("W32Thread::resume() dbkTId %d osId 0x%x whySusp %d prevSuspendCount %d", id_, osThreadId_,
             static_cast<int>(setting), lastSuspendCount_);
    markSuspended(Tsusp::NOT_SUSPENDED);
    ContVal value = ContVal::CONTINUE;
    if (firstChance)
        value =
            std::exchange(procView()->opts().onResumeSetHandled, false) ? ContVal::CONTINUE : ContVal::EXCPT_CONTINUE;
    auto resume_os_thread = [&](const char* format) {
        const uint32_t count = dbg::ResumeThread(handle_);
        if (count != lastSuspendCount_ + 1) {
            dbkTrace(format, count, lastSuspendCount_);
            dbkCheck(false, "(!\"W32ThreadResume::unexpected suspend count\")");
        }
    };
    switch (setting) {
    case Tsusp::EVENT_REPORTED: session_->queueContinue(value, proc()); break;
    case Tsusp::EVENT_SYMPATHY: break;
    case Tsusp::EVREPORTED_AND_SUSPENDED:
        // The thread is let go before the event is continued: the event thread may continue it at once, and a
        // program continued while its thread is still suspended need not look at that thread again.
        resume_os_thread("W32Thread::run EvReportedAndSuspended : Resume()->%d, prev %d");
        session_->queueContinue(value, proc());
        break;
    case Tsusp::SUSPENDED:
    case Tsusp::EVENTSYMPATHY_AND_SUSPENDED:
        resume_os_thread("W32Thread::run Suspended : Resume()->%d, prev %d");
        break;
    default: dbkTrace("ERROR W32ThreadResume::unexpected suspend state %d", static_cast<int>(setting));
    }
}

void W32Thread::setExceptionInfo(const dbg::EXCEPTION_RECORD& record, uint32_t firstChance)
{
    exceptionInfo = exceptionInfoOf(record, firstChance);
    setFaultText(format_fault(record));
}

} // namespace qz::dbk
