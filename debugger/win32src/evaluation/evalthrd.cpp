// The evaluator thread, the request that it answers, calls into the program and the code they run through.
//
// Three threads meet here and hand one request record over strictly in turn through two manual-reset events: the
// client's thread (the API call, and later the handling of debug events), the evaluator thread, which runs the
// compiler's evaluator, and, through the function-call handler, the debug-event path. Whoever waits on an event
// resets it.
#include "debugger/win32src/evaluation/eval32.h"
#include "debugger/win32src/handlers/hndlr32.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/tcontext.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"
#include "platform/process.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace qz::dbk {
namespace {

constexpr platform::Milliseconds wait_step(200);
constexpr uint32_t page_bytes = 4096;

// The code that every call into the program runs through; it needs only itself and the thread's own stack.
// In: EBX the function, ESI the number of argument words (negative: the 10-byte real at EDI goes onto the
// floating-point stack instead), EDI the words, EAX, EDX and ECX the register arguments, EBP where to return.
// A frame of the thread's handler chain around the call catches any exception, unwinds to itself and reports it.
// Out: ECX the exception's code (0 after a normal return), EAX its address (its first parameter for 0x0EEDFACE),
// EDX its second parameter; ESP as it was at entry.
constexpr uint32_t unwind_call_displacement = 119;
constexpr uint8_t safe_call_code[] = {
    0x55,                                     //   0  push ebp               ; the return address
    0xE8, 0x00, 0x00, 0x00, 0x00,             //   1  call $+5
    0x5D,                                     //   6  pop ebp
    0x81, 0xC5, 0x42, 0x00, 0x00, 0x00,       //   7  add ebp,handler-here
    0x55,                                     //  13  push ebp               ; the frame's handler
    0x64, 0xFF, 0x35, 0x00, 0x00, 0x00, 0x00, //  14  push fs:[0]            ; the frame's link
    0x64, 0x89, 0x25, 0x00, 0x00, 0x00, 0x00, //  21  mov fs:[0],esp
    0x85, 0xF6,                               //  28  test esi,esi
    0x74, 0x12,                               //  30  jz call
    0x7D, 0x04,                               //  32  jge words
    0xDB, 0x2F,                               //  34  fld tbyte ptr [edi]     ; a real instead of words
    0xEB, 0x0C,                               //  36  jmp call
    0x8D, 0x7C, 0xB7, 0xFC,                   //  38  words: lea edi,[edi+esi*4-4]  ; the last word first
    0xFF, 0x37,                               //  42  next: push dword ptr [edi]
    0x83, 0xEF, 0x04,                         //  44  sub edi,4
    0x4E,                                     //  47  dec esi
    0x75, 0xF8,                               //  48  jnz next
    0xFF, 0xD3,                               //  50  call: call ebx
    0x31, 0xC9,                               //  52  xor ecx,ecx
    0x31, 0xED,                               //  54  exit: xor ebp,ebp
    0x64, 0x8B, 0x25, 0x00, 0x00, 0x00, 0x00, //  56  mov esp,fs:[0]
    0x64, 0x8F, 0x05, 0x00, 0x00, 0x00, 0x00, //  63  pop fs:[0]
    0x5D,                                     //  70  pop ebp
    0xC3,                                     //  71  ret                    ; to the return address
    0xDB, 0xE3,                               //  72  handler: fninit
    0xE8, 0x00, 0x00, 0x00, 0x00,             //  74  call $+5
    0x58,                                     //  79  pop eax
    0xD9, 0x68, 0x14,                         //  80  fldcw [eax+control-here2]
    0x8B, 0x4C, 0x24, 0x04,                   //  83  mov ecx,[esp+4]        ; the exception record
    0xF6, 0x41, 0x04, 0x06,                   //  87  test byte ptr [ecx+4],6 ; unwinding already
    0x74, 0x08,                               //  91  jz unwind
    0xB8, 0x01, 0x00, 0x00, 0x00,             //  93  mov eax,1              ; search on
    0xC3,                                     //  98  ret
    0x32, 0x13,                               //  99  control: dw 1332h               ; the control word
    0x83, 0x49, 0x04, 0x02,                   // 101  unwind: or dword ptr [ecx+4],2 ; unwinding
    0x6A, 0x00,                               // 105  push 0
    0x51,                                     // 107  push ecx               ; the record
    0x05, 0x2C, 0x00, 0x00, 0x00,             // 108  add eax,resume-here2
    0x50,                                     // 113  push eax               ; where to go on
    0xFF, 0x74, 0x24, 0x14,                   // 114  push dword ptr [esp+20] ; this frame
    0xE8, 0x00, 0x00, 0x00, 0x00,             // 118  unwindcall: call RtlUnwind
    0x8B, 0x4C, 0x24, 0x04,                   // 123  resume: mov ecx,[esp+4]        ; the record again
    0x8B, 0x41, 0x0C,                         // 127  mov eax,[ecx+12]       ; the exception address
    0x8B, 0x51, 0x18,                         // 130  mov edx,[ecx+24]       ; the second parameter
    0x81, 0x39, 0xCE, 0xFA, 0xED, 0x0E,       // 133  cmp dword ptr [ecx],0EEDFACEh
    0x75, 0x03,                               // 139  jne code
    0x8B, 0x41, 0x14,                         // 141  mov eax,[ecx+20]       ; the first parameter
    0x8B, 0x09,                               // 144  code: mov ecx,[ecx]          ; the exception code
    0xE9, 0x9F, 0xFF, 0xFF, 0xFF,             // 146  jmp exit
};
static_assert(sizeof safe_call_code <= safe_call_size);

} // namespace

// ---- The request and its hand-over

void Eval32::resetRequest()
{
    args_.call.handler = nullptr;
    args_.call.address = 0;
    args_.stayAlive = true;
    args_.busy = false;
}

bool Eval32::setRequest(EvalOp operation, const char* text, uint32_t resultLength)
{
    if (args_.busy)
        return false;
    deleteReleasedBlocks();
    args_.operation = operation;
    args_.completed = false;
    args_.call.address = 0;
    args_.call.nStarted = 0;
    args_.call.nMade = 0;
    args_.busy = true;
    args_.text = text ? text : "";
    if (resultLength > args_.result.size())
        args_.result.resize(resultLength);
    args_.result[0] = 0;
    if (operation >= EvalOp::INSPECT && operation <= EvalOp::REFRESH_INSPECTOR)
        args_.inspection.waitingInspector = nullptr;
    return true;
}

void Eval32::releaseBlock(void* block, bool inFlight)
{
    if (inFlight)
        args_.releasedBlocks.push_back(block);
    else if (IDbEval32* evaluator = compEvalApi(nullptr))
        evaluator->deleteInspector(block);
}

void Eval32::deleteReleasedBlocks()
{
    IDbEval32* evaluator = args_.releasedBlocks.empty() ? nullptr : compEvalApi(nullptr);
    if (!evaluator)
        return;
    for (void* block : std::exchange(args_.releasedBlocks, {}))
        evaluator->deleteInspector(block);
}

void Eval32::abortPendingCalls()
{
    // The evaluator thread may be parked in a call: it wakes with the call aborted and ends its request.
    // An evaluator that does not come back from the aborted call is not waited for longer than its thread's end.
    const auto deadline = std::chrono::steady_clock::now() + thread_end_bound;
    while (args_.busy && !args_.completed && args_.call.address != 0 && threadRuns()) {
        args_.call.aborted = true;
        args_.call.address = 0;
        evalPending_.set();
        if (!waitFor(evalDoneOrDeferred_, deadline))
            break;
    }
}

bool Eval32::waitFor(platform::Event& event, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    while (!event.wait(wait_step))
        if (!threadRuns() || (deadline && std::chrono::steady_clock::now() >= *deadline))
            return false;
    event.reset();
    return true;
}

DbkRet_t Eval32::handOver()
{
    evalPending_.set();
    if (!waitFor(evalDoneOrDeferred_)) {
        args_.busy = false;
        return DbkRet_t::err(DbkErr::evalError);
    }
    if (args_.completed)
        return DbkRet_t::ok();
    // The evaluator waits for its first call into the program.
    if (args_.call.handler)
        args_.call.handler->runFunc();
    args_.deferredOpen = true;
    return args_.deferred;
}

void Eval32::evThreadMain()
{
    osThreadId_ = platform::thread_id();
    while (args_.stayAlive) {
        if (!evalPending_.wait(wait_step))
            continue;
        evalPending_.reset();
        if (!args_.stayAlive)
            break;
        runOperation();
        // Released while inside the evaluator: the process's threads may be gone, and nobody waits for the answer.
        if (!args_.stayAlive)
            break;
        // The end of a request leaves the safe-call code in place for the next one.
        dbkTrace("Eval32::EvalArgs::initSafeCall %s", "uninit");
        args_.completed = true;
        if (args_.call.nStarted != 0 && evalThread_) {
            // The thread stands where it stood before its calls, with the marks of that stop.
            W32TContext* context = evalThread_->context();
            if (!context->haveContext())
                context->get();
            context->saveRestore(W32TContext::SaveRestore::restore);
            evalThread_->lastBreakpointAddress = saved_.lastBreakpointAddress;
            const Flags<DbkTStop> returned = evalThread_->whyStopped() & DbkTStop::FCALL_RETURN;
            evalThread_->changeWhyStopped(saved_.whyStopped | returned);
        }
        if (args_.call.nStarted == 0)
            args_.busy = false;
        evalDoneOrDeferred_.set();
    }
    W32ProcView* process = w32proc_;
    ThreadLife running = ThreadLife::running;
    if (threadLife_.compare_exchange_strong(running, ThreadLife::ended)) {
        // The owner joins this thread before it lets its own reference go.
        comRelease();
        return;
    }
    // Nobody waits for this thread any more: it does the release that its owner left to it, and the object goes
    // with the last reference; nothing of it is touched after that.
    EvalSource::DbkRelease();
    comRelease();
    if (process)
        process->asInterface()->Release();
}

void Eval32::runOperation()
{
    IDbEval32* evaluator = compEvalApi(nullptr);
    if (!evaluator) {
        args_.returned = -1;
        return;
    }
    EvalArgs& a = args_;
    const char* text = a.text.c_str();
    char* result = a.result.data();
    const auto capacity = static_cast<uint32_t>(a.result.size());
    const auto file = static_cast<int32_t>(a.position.fileIndex);
    const auto line = static_cast<int32_t>(a.position.line);
    const auto module = static_cast<int32_t>(a.position.linkUnitId);
    switch (a.operation) {
    case EvalOp::EVALUATE:
        a.returned = evaluator->evaluate(text, result, capacity, &a.evaluation.editable, a.evaluation.sideEffects, file,
                                         line, module, a.evaluation.format ? a.evaluation.format->c_str() : nullptr,
                                         &a.evaluation.location, &a.evaluation.size);
        break;
    case EvalOp::MODIFY: a.returned = evaluator->modify(text, result, capacity); break;
    case EvalOp::EVAL_CONDITION: a.returned = evaluator->evalCondition(text, result, capacity); break;
    case EvalOp::INSPECT:
        a.returned = evaluator->inspect(text, a.inspection.block, file, line, module, a.inspection.options);
        break;
    case EvalOp::INSPECT_LOCALS:
        a.returned = evaluator->inspectLocals(a.inspection.block, file, line, module, a.inspection.options);
        break;
    case EvalOp::SUB_INSPECT:
        a.returned = evaluator->subInspect(a.inspection.parentBlock, a.inspection.block, a.inspection.itemKind,
                                           a.inspection.index);
        break;
    case EvalOp::REFRESH_INSPECTOR: a.returned = evaluator->refreshInspector(a.inspection.block); break;
    case EvalOp::GET_MEMBER:
        a.returned = evaluator->getMember(a.item.block, a.item.index, &a.item.texts[0], &a.item.texts[1],
                                          &a.item.texts[2], &a.item.address, &a.item.flags);
        break;
    case EvalOp::GET_PROPERTY:
        a.item.address = 0;
        a.returned = evaluator->getProperty(a.item.block, a.item.index, &a.item.texts[0], &a.item.texts[1],
                                            &a.item.texts[2], &a.item.flags);
        break;
    case EvalOp::CHANGE_PROPERTY_VALUE:
        a.returned = evaluator->changePropertyValue(a.item.block, a.item.index, text);
        break;
    case EvalOp::CHANGE_INSPECT_VALUE:
        a.returned = evaluator->changeInspectValue(a.item.block, a.item.index, text);
        break;
    default: dbkCheck(false, "(!\"invalid evaluate operation\")"); break;
    }
}

// The record that apiComplete carries once a deferred request is done, by the request's operation. An evaluation, a
// modification or a condition that failed completes as an error, as the last-error record of the same result says:
// the client reads the status and the code, and the message in the error text.
void Eval32::fillCompletion(DbkErrInfo& info)
{
    EvalArgs& a = args_;
    char* text = a.result.data();
    // A condition answers -1 (true) or 0 (false); a positive answer is where its text failed, or that it has none.
    const bool failed = a.operation == EvalOp::EVAL_CONDITION ? a.returned > 0 : a.returned != 0;
    const char* error = failed ? text : nullptr;
    // An error that the caller already set (a thread that went away) is the one that the client hears.
    auto fail_with = [&](DbkErr code) {
        if (!failed || info.status == DbkStatus::ERR)
            return;
        info.status = DbkStatus::ERR;
        info.errCode = code;
    };
    switch (a.operation) {
    case EvalOp::EVALUATE:
        info.kind = DbkErrInfoKind::EVAL_RESULT;
        info.payload.eval = {error,
                             text,
                             {static_cast<uint32_t>(a.evaluation.editable), a.evaluation.location, a.evaluation.size,
                              static_cast<uint32_t>(a.returned)}};
        fail_with(DbkErr::evalError);
        break;
    case EvalOp::MODIFY:
    case EvalOp::EVAL_CONDITION:
        info.kind =
            a.operation == EvalOp::MODIFY ? DbkErrInfoKind::MODIFY_RESUL : DbkErrInfoKind::EVAL_CONDITION_RESULT;
        info.payload.text = {error, text, static_cast<uint32_t>(a.returned)};
        fail_with(a.operation == EvalOp::MODIFY ? DbkErr::modifyError : DbkErr::conditionError);
        break;
    case EvalOp::INSPECT:
    case EvalOp::INSPECT_LOCALS:
    case EvalOp::SUB_INSPECT:
    case EvalOp::REFRESH_INSPECTOR:
        info.kind = DbkErrInfoKind::INSPECT_RESULT;
        info.payload.inspect = {a.inspection.waitingInspector ? a.inspection.waitingInspector->asInterface() : nullptr};
        if (a.inspection.waitingInspector)
            a.inspection.waitingInspector->deferredDone(a.returned);
        break;
    case EvalOp::GET_MEMBER:
    case EvalOp::GET_PROPERTY:
        info.kind = a.operation == EvalOp::GET_MEMBER ? DbkErrInfoKind::INSPECT_MEMBER_RESULT
                                                      : DbkErrInfoKind::INSPECT_PROPERTY_RESULT;
        info.payload.member = {nullptr,
                               {reinterpret_cast<uintptr_t>(a.item.texts[0]),
                                reinterpret_cast<uintptr_t>(a.item.texts[1]),
                                reinterpret_cast<uintptr_t>(a.item.texts[2]), a.item.address, a.item.flags,
                                static_cast<uint32_t>(a.returned)}};
        break;
    case EvalOp::CHANGE_PROPERTY_VALUE:
    case EvalOp::CHANGE_INSPECT_VALUE:
        info.kind = DbkErrInfoKind::INSPECT_MEMBER_RESULT;
        info.payload.member = {nullptr, {static_cast<uint32_t>(a.returned)}};
        break;
    }
}

// ---- Calls into the program

bool Eval32::initSafeCall()
{
    dbkTrace("Eval32::EvalArgs::initSafeCall %s", "init");
    W32ProcView::SafePage& page = w32proc_->safePage();
    if (page.code)
        return true;
    const uint32_t unwind = w32proc_->rtlUnwindAddr();
    if (!unwind || !page.page || page.state != W32ProcView::SafePage::State::pageReady)
        return false;
    std::array<uint8_t, safe_call_size> code;
    code.fill(0xCC);
    std::memcpy(code.data(), safe_call_code, sizeof safe_call_code);
    const uint32_t displacement = unwind - (page.page + unwind_call_displacement + 4);
    std::memcpy(code.data() + unwind_call_displacement, &displacement, 4);
    if (setDebugMem(page.page, code.data(), safe_call_size) < safe_call_size) {
        dbkCheck(false, "(!\"Eval32::initSafeCall could not write safeCall code\")");
        return false;
    }
    page.nAvail = page_bytes - safe_call_size;
    page.code = page.page;
    return true;
}

uint32_t Eval32::startFuncCall()
{
    if (!dbkCheck(evalThread_ != nullptr, "(_evalThread)") || !w32proc_)
        return 0;
    W32ThreadView* thread = evalThread_;
    constexpr Flags<DbkTStop> exception_stop = DbkTStop::FAULT | DbkTStop::FIRST_CHANCE;
    if (thread->whyStopped().has_any(exception_stop) && thread->exceptionInfo.exceptionFlags != 0)
        return 0; // a program stopped by an exception that cannot go on cannot run a call either
    if (args_.call.nStarted == 0) {
        const W32ProcView::SafePage& page = w32proc_->safePage();
        if (!initSafeCall() || page.state != W32ProcView::SafePage::State::pageReady || !page.code ||
            !w32proc_->loaderBreakpoint())
            return 0;
        W32TContext* context = thread->context();
        if (!context->haveContext())
            context->get();
        context->saveRestore(W32TContext::SaveRestore::save);
        saved_.lastBreakpointAddress = thread->lastBreakpointAddress;
        saved_.whyStopped = thread->whyStopped();
        thread->changeWhyStopped(DbkTStop::AT_BP);
        args_.call.handler = new FCallHndlr(w32proc_, w32proc_->loaderBreakpoint(), this);
        args_.deferred = w32proc_->hndlrs().addHndlr(args_.call.handler);
    }
    ++args_.call.nStarted;
    return w32proc_->loaderBreakpoint();
}

int32_t Eval32::callFunction(uint32_t code)
{
    dbkTrace("Eval32::callFunction at addr 0x%x", code);
    if (!dbkCheck(evalThread_ != nullptr, "(_evalThread)"))
        return 0;
    if (std::this_thread::get_id() != threadId_) {
        dbkCheck(false, "evThreadId == GetCurrentThreadId()");
        dbkTrace("Eval32::callFunction: wrong thread: expecting id %lu, not %lu",
                 static_cast<unsigned long>(osThreadId_.load()), static_cast<unsigned long>(platform::thread_id()));
        args_.call.aborted = true;
        return 0;
    }
    if (!args_.call.handler)
        return 0;
    args_.call.address = code ? code : w32proc_->safePage().code;
    args_.call.aborted = false;
    ++args_.call.nMade;
    evalDoneOrDeferred_.set();
    while (!evalPending_.wait(wait_step))
        if (!args_.stayAlive)
            break;
    evalPending_.reset();
    if (!args_.stayAlive)
        args_.call.aborted = true;
    // Others may have used the evaluator while the program ran: the services are this one's again.
    compEvalApi(nullptr);
    return args_.call.aborted ? 0 : 1;
}

void Eval32::doneFuncCall()
{
    if (args_.call.handler && args_.call.nMade == 0) {
        FCallHndlr* handler = args_.call.handler;
        handler->cancel();
        w32proc_->hndlrs().delHndlr(handler, EvHndlrs::Completion::SILENT);
        args_.call.handler = nullptr;
        args_.busy = false;
    }
    dbkCheck(evalThread_ != nullptr, "(_evalThread)");
}

// ---- The function-call handler

FCallHndlr::FCallHndlr(W32ProcView* process, uint32_t returnAddress, Eval32* evaluator)
    : EvHndlr(EvHndlrOp::FCALL, process, DeletedBy::STACK), returnAddress_(returnAddress), evaluator_(evaluator),
      thread_(evaluator->evalThread())
{
    mask_ = EvKind::REDUCE;
    process_->hndlrs().addAddrBreakHndlr(returnAddress_, &addrBreakCallBack, this, thread_, EvHndlrs::Insert::NOW);
    haveBreak_ = true;
}

FCallHndlr::~FCallHndlr()
{
    dbkTrace("FCallHndlr::~FCallHndlr()");
    removeBreak();
    Eval32::EvalArgs& args = evaluator_->args();
    if (args.call.handler == this) {
        args.call.handler = nullptr;
        if (args.completed)
            args.busy = false;
    }
}

W32ThreadView* FCallHndlr::thread()
{
    return thread_;
}

EvHndlrState FCallHndlr::start(DbkRet_t* ret)
{
    doCallBack_ = true;
    makeDeferred(ret);
    return EvHndlrState::ACTIVE;
}

void FCallHndlr::removeBreak()
{
    if (!haveBreak_)
        return;
    haveBreak_ = false;
    AddrBreakPgSummary* summary = nullptr;
    if (AddrBreakHndlr* found = process_->hndlrs().findAddrBreakHndlr(returnAddress_, 0, &summary))
        process_->hndlrs().removeAddrBreakCallBack(found, &addrBreakCallBack, this, thread_, summary,
                                                   EvHndlrs::OriginalByte::RESTORED);
}

void FCallHndlr::runFunc()
{
    W32TContext* context = thread_->context();
    if (!context->haveContext())
        context->get();
    DbkRegisterBlock& regs = context->block();
    regs.Eip = evaluator_->args().call.address;
    dbkTrace("FCallHndlr::runFunc():  calling-> eip 0x%x ebx(to call) 0x%x esi(nDword) 0x%x edi(startArgs) 0x%x "
             "ebp(ret) 0x%x",
             regs.Eip, regs.Ebx, regs.Esi, regs.Edi, regs.Ebp);
    inCall_ = true;
    thread_->lastBreakpointAddress = 0;
    process_->runHndlr()->addWaitingHndlr(WaitMode::ALL_RUN, this, nullptr);
    // After the threads were let go for the call, so that its own start is not taken for its end.
    thread_->functionCallBegun();
}

bool FCallHndlr::addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread)
{
    auto* self = static_cast<FCallHndlr*>(context);
    dbkTrace("FCallHndlr::addrBreakCallBack procId 0x%x threadId 0x%x at 0x%x", process->osProcId(),
             thread->osThreadId(), address);
    AddrBreakHndlr* breaker = process->hndlrs().findAddrBreakHndlr(address, 0);
    if (!dbkCheck(breaker != nullptr, "(abh)") || !dbkCheck(self->inCall_, "( iThread->inFuncEval )"))
        return false;
    self->inCall_ = false;
    breaker->setReduceTo(self, ReduceValue::AT_BKPT);
    return false;
}

void FCallHndlr::finish()
{
    evaluator_->args().deferredOpen = false;
    removeBreak();
    completeOk();
    evaluator_->fillCompletion(completion_);
    evaluator_->deleteReleasedBlocks();
}

Advance FCallHndlr::callEnded()
{
    Eval32::EvalArgs& args = evaluator_->args();
    args.call.address = 0;
    thread_->functionCallEnded();
    thread_->changeWhyStopped(thread_->whyStopped() | DbkTStop::FCALL_RETURN);
    evaluator_->evalPending().set();
    const bool answered = evaluator_->waitFor(evaluator_->evalDoneOrDeferred());
    dbkTrace("FCallHndlr::advance() wake up on FCallHndlr::advance");
    if (!answered || args.completed) {
        finish();
        if (!answered)
            completeErr(DbkErr::threadGone);
        process_->runHndlr()->delWaitingHndlr(this);
        process_->resumeFromEvent(ContVal::NO_CONTINUE);
        return Advance::CONSUMED;
    }
    runFunc();
    return Advance::CONSUMED;
}

Advance FCallHndlr::advance(DbgEvent& event)
{
    const ReduceValue value = event.currentValue();
    W32ThreadView* thread = event.threadOf();
    switch (value) {
    case ReduceValue::AT_BKPT: return callEnded();
    case ReduceValue::THREAD_EXIT:
        if (thread != thread_)
            return Advance::NOT_MINE;
        evaluator_->args().call.aborted = true;
        inCall_ = false;
        return callEnded();
    case ReduceValue::ALL_RUNNING: process_->runHndlr()->delWaitingHndlr(this); return Advance::CONSUMED;
    default: unexpected(value); return Advance::CONSUMED;
    }
}

void FCallHndlr::abortCall()
{
    evaluator_->args().call.aborted = true;
    inCall_ = false;
}

void FCallHndlr::cancel()
{
    dbkTrace("FCallHndlr::cancel()");
    Eval32::EvalArgs& args = evaluator_->args();
    if (args.call.address != 0) {
        args.call.address = 0;
        args.call.aborted = true;
        inCall_ = false;
        evaluator_->evalPending().set();
        evaluator_->waitFor(evaluator_->evalDoneOrDeferred());
        dbkTrace(" FCallHndlr::cancel() woke up on evalDoneOrDeferred expr %s result %s", args.text.c_str(),
                 args.result.data());
        evaluator_->fillCompletion(completion_);
    }
    args.deferredOpen = false;
    removeBreak();
    process_->runHndlr()->delWaitingHndlr(this);
    completeErr(DbkErr::threadGone);
}

} // namespace qz::dbk
