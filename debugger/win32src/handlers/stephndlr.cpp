// The instruction and statement step handlers. A step moves the thread by its trap flag or by a temporary
// breakpoint where the step is to end, and lets the other threads run through the process's run handler.
#include "debugger/win32src/handlers/hndlr32.h"
#include "debugger/win32src/process/disasm32.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/tcontext.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <cstring>

namespace qz::dbk {
namespace {

// Lets the thread run one instruction and hands the single-step event that ends it to `handler`.
void trace_one_instruction(W32ThreadView* thread, EvHndlr* handler)
{
    thread->context()->setTraceFlag(true);
    thread->stepHandler = handler;
}

const char* transfer_name(debugger::TransferKind kind)
{
    switch (kind) {
    case debugger::TransferKind::data: return "XK_Data";
    case debugger::TransferKind::jump: return "XK_Jump";
    case debugger::TransferKind::conditional_jump: return "XK_QJmp";
    case debugger::TransferKind::call: return "XK_Call";
    case debugger::TransferKind::ret: return "XK_Rtrn";
    case debugger::TransferKind::statement: return "XK_Stmt";
    }
    return "";
}

struct Instruction {
    uint32_t length = 0;
    bool callLike = false;
    bool repeats = false;
    debugger::TransferKind transfer = debugger::TransferKind::data;
};

Instruction decode_at(W32ProcView* process, uint32_t address)
{
    auto* cursor = new IDisasm(process, nullptr);
    debugger::Disassembler& decoder = cursor->decoder();
    Instruction instruction;
    instruction.length = decoder.decode(debugger::CodeAddress{address, debugger::AddressKind::flat, 0});
    instruction.callLike = decoder.is_call_like();
    instruction.repeats = decoder.repeats();
    instruction.transfer = decoder.transfer_kind();
    cursor->comRelease();
    return instruction;
}

} // namespace

StepHndlrBase::StepHndlrBase(EvHndlrOp op, W32ProcView* process, W32ThreadView* thread)
    : EvHndlr(op, process, DeletedBy::STACK), thread_(thread)
{
    mask_ = EvKind::REDUCE;
}

StepHndlrBase::~StepHndlrBase()
{
    if (thread_ && thread_->stepHandler == this)
        thread_->stepHandler = nullptr;
}

bool StepHndlrBase::tempBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView*)
{
    auto* handler = static_cast<StepHndlrBase*>(context);
    if (AddrBreakHndlr* breaker = process->hndlrs().findAddrBreakHndlr(address, 0))
        breaker->setReduceTo(handler, ReduceValue::AT_BKPT);
    return false;
}

void StepHndlrBase::setTempBreak(uint32_t address)
{
    deleteTempBreak();
    tempBreakAddress_ = address;
    tempBreak_ =
        process_->hndlrs().addAddrBreakHndlr(address, &tempBreakCallBack, this, thread_, EvHndlrs::Insert::NOW);
}

void StepHndlrBase::deleteTempBreak()
{
    if (!tempBreak_)
        return;
    tempBreak_->delStepOverHndlr(this);
    AddrBreakPgSummary* summary = nullptr;
    if (AddrBreakHndlr* found = process_->hndlrs().findAddrBreakHndlr(tempBreakAddress_, 0, &summary))
        process_->hndlrs().removeAddrBreakCallBack(found, &tempBreakCallBack, this, thread_, summary,
                                                   EvHndlrs::OriginalByte::RESTORED);
    tempBreak_ = nullptr;
}

bool StepHndlrBase::startOnStoppedThread(DbkRet_t* ret)
{
    if (!thread_->isStopped()) {
        ret->setErr(DbkErr::busy);
        return false;
    }
    makeDeferred(ret);
    doCallBack_ = true;
    return true;
}

AddrBreakHndlr* StepHndlrBase::placedBreakAt(uint32_t address)
{
    AddrBreakHndlr* breaker = process_->hndlrs().findAddrBreakHndlr(address, 0);
    return breaker && breaker->isSet() ? breaker : nullptr;
}

void StepHndlrBase::stopHere(DbgEvent&)
{
    deleteTempBreak();
    completeOk();
    thread_->changeWhyStopped(DbkTStop::STEP_DONE);
    process_->resumeFromEvent(ContVal::NO_CONTINUE);
}

void StepHndlrBase::finish(DbkErr error)
{
    deleteTempBreak();
    completeErr(error);
}

void StepHndlrBase::cancel()
{
    finish(DbkErr::threadGone);
    process_->runHndlr()->delWaitingHndlr(this);
}

// ---- instruction step into

InstrStepIntoHndlr::InstrStepIntoHndlr(W32ProcView* process, W32ThreadView* thread)
    : StepHndlrBase(EvHndlrOp::INSTR_STEP_INTO_CMD, process, thread)
{
}

EvHndlrState InstrStepIntoHndlr::start(DbkRet_t* ret)
{
    TraceScope trace(trace_class::plain, "instrStep osTId 0x%x ", thread_->osThreadId());
    if (!startOnStoppedThread(ret))
        return EvHndlrState::COMPLETED;
    if (AddrBreakHndlr* breaker = placedBreakAt(thread_->context()->ip())) {
        AddrBreakHndlr::stepThreadOverBreak(breaker, thread_, this);
    } else {
        trace_one_instruction(thread_, this);
        process_->runHndlr()->addWaitingHndlr(WaitMode::ALL_RUN, this, nullptr);
    }
    return EvHndlrState::ACTIVE;
}

void StepHndlrBase::answerOther(ReduceValue value)
{
    if (value == ReduceValue::THREAD_EXIT)
        finish(DbkErr::threadGone);
    else if (value != ReduceValue::ALL_RUNNING)
        unexpected(value);
}

Advance InstrStepIntoHndlr::advance(DbgEvent& event)
{
    switch (event.currentValue()) {
    case ReduceValue::INSTR_STEP:
        if (event.threadOf() != thread_)
            return Advance::NOT_MINE;
        thread_->context()->setTraceFlag(false);
        thread_->stepHandler = nullptr;
        stopHere(event);
        break;
    default: answerOther(event.currentValue());
    }
    process_->runHndlr()->delWaitingHndlr(this);
    return Advance::CONSUMED;
}

// ---- instruction step over

InstrStepOverHndlr::InstrStepOverHndlr(W32ProcView* process, W32ThreadView* thread)
    : StepHndlrBase(EvHndlrOp::INSTR_STEP_OVER_CMD, process, thread)
{
}

uint32_t InstrStepOverHndlr::stepOverAddress(uint32_t address)
{
    const Instruction instruction = decode_at(process_, address);
    if (instruction.length == 0)
        return 0;
    if (instruction.callLike) {
        savedEsp_ = thread_->context()->esp();
        return address + instruction.length;
    }
    if (instruction.repeats) {
        dbkTrace(" InstrStepOver: prefix is %s nextAddr 0x%x", "rep", address + instruction.length);
        return address + instruction.length;
    }
    return 0;
}

EvHndlrState InstrStepOverHndlr::start(DbkRet_t* ret)
{
    TraceScope trace(trace_class::plain, "instrStepOver osTId 0x%x ", thread_->osThreadId());
    if (!startOnStoppedThread(ret))
        return EvHndlrState::COMPLETED;
    const uint32_t address = thread_->context()->ip();
    if (AddrBreakHndlr* breaker = placedBreakAt(address)) {
        stepOverABH_ = breaker;
        AddrBreakHndlr::stepThreadOverBreak(breaker, thread_, this);
        return EvHndlrState::ACTIVE;
    }
    if (const uint32_t target = stepOverAddress(address)) {
        setTempBreak(target);
    } else {
        trace_one_instruction(thread_, this);
    }
    process_->runHndlr()->addWaitingHndlr(WaitMode::ALL_RUN, this, nullptr);
    return EvHndlrState::ACTIVE;
}

Advance InstrStepOverHndlr::advance(DbgEvent& event)
{
    if (event.threadOf() != thread_ && event.currentValue() != ReduceValue::ALL_RUNNING)
        return Advance::NOT_MINE;
    switch (event.currentValue()) {
    case ReduceValue::INSTR_STEP:
        thread_->context()->setTraceFlag(false);
        if (thread_->stepHandler == this)
            thread_->stepHandler = nullptr;
        if (stepOverABH_) {
            // Stepped over the breakpoint it stood on: a call there still runs to its return address.
            const uint32_t address = stepOverABH_->address();
            stepOverABH_ = nullptr;
            const Instruction instruction = decode_at(process_, address);
            if (instruction.callLike && thread_->context()->ip() != address + instruction.length) {
                setTempBreak(address + instruction.length);
                process_->runHndlr()->addWaitingHndlr(WaitMode::ALL_RUN, this, nullptr);
                break;
            }
        }
        stopHere(event);
        break;
    case ReduceValue::AT_BKPT:
        if (savedEsp_ != 0 && thread_->context()->esp() < savedEsp_) {
            // The return address met deeper in the stack: a recursive call, not the return of ours.
            if (dbkCheck(tempBreak_ != nullptr, "stepOverABH != NULL"))
                AddrBreakHndlr::stepThreadOverBreak(tempBreak_, thread_, nullptr);
            break;
        }
        stopHere(event);
        break;
    default: answerOther(event.currentValue());
    }
    process_->runHndlr()->delWaitingHndlr(this);
    return Advance::CONSUMED;
}

// ---- statement step

StmtStepHndlr::StmtStepHndlr(W32ProcView* process, W32ThreadView* thread, StepCalls calls, RunTo goal)
    : StepHndlrBase(EvHndlrOp::STMT_STEP_CMD, process, thread), stepInto_(calls == StepCalls::INTO),
      runToFirstSource_(goal == RunTo::FIRST_SOURCE)
{
}

StmtStepHndlr::Place StmtStepHndlr::placeAt(uint32_t address)
{
    Place place;
    uint32_t lineStart = 0, unused = 0;
    process_->findSourceLine(address, &lineStart, &unused, &place.position);
    place.haveSource =
        place.position.line > 0 && place.position.fileIndex != 0 && !process_->isAGeneratedSourceFile(place.position);
    place.lineStart = place.haveSource && lineStart == address;
    return place;
}

uint32_t StmtStepHndlr::callReturnAt(uint32_t address)
{
    const Instruction instruction = decode_at(process_, address);
    return instruction.callLike ? address + instruction.length : 0;
}

int StmtStepHndlr::findBasicBlock(uint32_t start, bool stepOverCalls, uint32_t& end)
{
    int count = 0;
    end = start;
    for (uint32_t address = start; count < 4096;) {
        const Instruction instruction = decode_at(process_, address);
        if (instruction.length == 0)
            return count;
        // On an old host a return into the shared system area is not followed: the step runs to the next source.
        if (count == 0 && instruction.transfer == debugger::TransferKind::ret && !process_->session()->isNT()) {
            uint8_t bytes[4] = {};
            uint32_t read = 0, error = 0;
            uint32_t returnAddress = 0;
            if (process_->readMemoryNoPatch(thread_->context()->esp(), sizeof bytes, bytes, &read, &error) &&
                read == sizeof bytes)
                std::memcpy(&returnAddress, bytes, sizeof returnAddress);
            if (returnAddress & 0x80000000u) {
                dbkTrace("findBasicBlock: WIN95 hack RET to addr 0x%x ->runto1stSource", returnAddress);
                return -1;
            }
        }
        ++count;
        end = address;
        dbkTrace("findBasicBlock XfrKind %s nextAddr 0x%x", transfer_name(instruction.transfer),
                 address + instruction.length);
        const bool transfers = instruction.transfer != debugger::TransferKind::data;
        if (transfers && !(stepOverCalls && instruction.callLike))
            return count;
        const uint32_t next = address + instruction.length;
        const Place place = placeAt(next);
        if (!place.haveSource || (place.lineStart && !(place.position == start_.position)))
            return count;
        end = next;
        if (instruction.callLike)
            return count;
        address = next;
    }
    return count;
}

// An indirect jump through a cell, as in an import thunk: the old hosts keep their system DLLs in the shared upper
// half of the address space, where tracing is of no use, so a thunk into it is stepped over to the return address.
bool StmtStepHndlr::stepsOnThroughThunk(uint32_t address)
{
    uint8_t bytes[6] = {};
    uint32_t read = 0, error = 0;
    if (!process_->readMemoryNoPatch(address, sizeof bytes, bytes, &read, &error) || read != sizeof bytes ||
        bytes[0] != 0xFF || bytes[1] != 0x25)
        return false;
    if (process_->session()->isNT()) {
        singleStep();
        return true;
    }
    uint32_t cell = 0, target = 0;
    std::memcpy(&cell, bytes + 2, sizeof cell);
    uint8_t targetBytes[4] = {};
    if (process_->readMemoryNoPatch(cell, sizeof targetBytes, targetBytes, &read, &error) && read == sizeof targetBytes)
        std::memcpy(&target, targetBytes, sizeof target);
    dbkTrace("StmtStepHndlr::advance WIN95 jmp thunk hack at 0x%x jmpTargetLoc 0x%x target 0x%x", address, cell,
             target);
    if (target & 0x80000000u)
        placeNextStop(address, false);
    else
        singleStep();
    return true;
}

void StmtStepHndlr::singleStep()
{
    trace_one_instruction(thread_, this);
    process_->runHndlr()->addWaitingHndlr(WaitMode::ALL_RUN, this, nullptr);
}

void StmtStepHndlr::noSource()
{
    dbkTrace("WARN:: stepIntoHndlr::advance stepped to no source");
    if (runToFirstSource_)
        process_->runHndlr()->addWaitingHndlr(WaitMode::ONE_AT_SOURCE, this, thread_);
    else
        process_->runHndlr()->addWaitingHndlr(WaitMode::ALL_RUN, this, nullptr);
}

void StmtStepHndlr::placeNextStop(uint32_t address, bool justTaken)
{
    for (int rounds = 0; rounds < 8; ++rounds) {
        if (callRetAddr_ != 0) {
            if (!justTaken && stepInto_ && runToFirstSource_) {
                process_->runHndlr()->addWaitingHndlr(WaitMode::ONE_AT_SOURCE, this, thread_);
                return;
            }
            setTempBreak(callRetAddr_);
            process_->runHndlr()->addWaitingHndlr(WaitMode::ALL_RUN, this, nullptr);
            return;
        }
        if (!stepInto_ && (callRetAddr_ = callReturnAt(address)) != 0) {
            if (savedEsp_ == 0)
                savedEsp_ = thread_->context()->esp();
            justTaken = true;
            continue;
        }
        uint32_t end = 0;
        const int count = findBasicBlock(address, !stepInto_ && savedEsp_ != 0, end);
        if (count < 0) {
            noSource();
            return;
        }
        if (count > 2 && end != address) {
            callRetAddr_ = end;
            justTaken = true;
            continue;
        }
        callRetAddr_ = callReturnAt(address);
        if (callRetAddr_ && savedEsp_ == 0)
            savedEsp_ = thread_->context()->esp();
        singleStep();
        return;
    }
    singleStep();
}

EvHndlrState StmtStepHndlr::start(DbkRet_t* ret)
{
    if (!thread_->isStopped()) {
        ret->setErr(DbkErr::busy);
        return EvHndlrState::COMPLETED;
    }
    for (EvHndlr* other : process_->hndlrs().stack())
        if (other->op() == EvHndlrOp::STMT_STEP_CMD && other->thread() == thread_ && !other->isCompleted()) {
            ret->setErr(DbkErr::busy);
            return EvHndlrState::COMPLETED;
        }
    // While an evaluation runs the program for a call, no statement step may start.
    uint32_t evaluatorBusy = 0;
    process_->isEvaluatorBusy(&evaluatorBusy);
    if (evaluatorBusy) {
        ret->setErr(DbkErr::busy);
        return EvHndlrState::COMPLETED;
    }
    makeDeferred(ret);
    doCallBack_ = true;
    startAddr_ = thread_->context()->ip();
    start_ = placeAt(startAddr_);
    callRetAddr_ = callReturnAt(startAddr_);
    if (callRetAddr_)
        savedEsp_ = thread_->context()->esp();
    if (AddrBreakHndlr* breaker = placedBreakAt(startAddr_)) {
        stepOverABH_ = breaker;
        AddrBreakHndlr::stepThreadOverBreak(breaker, thread_, this);
        return EvHndlrState::ACTIVE;
    }
    if (!start_.haveSource) {
        noSource();
        return EvHndlrState::ACTIVE;
    }
    if (callRetAddr_ == 0 || stepInto_) {
        callRetAddr_ = 0;
        uint32_t end = 0;
        const int count = findBasicBlock(startAddr_, false, end);
        if (count < 0) {
            noSource();
            return EvHndlrState::ACTIVE;
        }
        if (count < 3) {
            singleStep();
            return EvHndlrState::ACTIVE;
        }
        callRetAddr_ = end;
    }
    setTempBreak(callRetAddr_);
    process_->runHndlr()->addWaitingHndlr(WaitMode::ALL_RUN, this, nullptr);
    return EvHndlrState::ACTIVE;
}

Advance StmtStepHndlr::advance(DbgEvent& event)
{
    const ReduceValue value = event.currentValue();
    if (event.threadOf() != thread_ && value != ReduceValue::PROTECT_ERR && value != ReduceValue::ALL_RUNNING)
        return Advance::NOT_MINE;
    const uint32_t address = thread_->context()->ip();
    const Place place = placeAt(address);
    const bool samePlace = place.position == start_.position || (place.haveSource && !place.lineStart);
    switch (value) {
    case ReduceValue::INSTR_STEP: {
        thread_->context()->setTraceFlag(false);
        if (thread_->stepHandler == this)
            thread_->stepHandler = nullptr;
        stepOverABH_ = nullptr;
        const bool goOn =
            ((!place.haveSource || samePlace) && !(place.haveSource && samePlace && address == startAddr_)) ||
            (place.haveSource && !samePlace && !stepInto_ && callRetAddr_ != 0);
        if (!goOn) {
            stopHere(event);
            break;
        }
        if (callRetAddr_ != 0) {
            if (stepsOnThroughThunk(address))
                break;
            // A single step that ran a call-like instruction whole, as an old host's step into system code did,
            // arrives at its return: the step goes on from there as from a new instruction.
            if (address == callRetAddr_) {
                dbkTrace("stepIntoHndlr::advance WIN95 workaround instruction trace to callRetAddr ");
                callRetAddr_ = callReturnAt(address);
                if (callRetAddr_ != 0 && savedEsp_ == 0)
                    savedEsp_ = thread_->context()->esp();
            }
            placeNextStop(address, false);
            break;
        }
        if (!place.haveSource) {
            noSource();
            break;
        }
        placeNextStop(address, false);
        break;
    }
    case ReduceValue::STMT_FOUND: stopHere(event); break;
    case ReduceValue::AT_BKPT:
        if (tempBreak_) {
            if (!stepInto_ && savedEsp_ != 0 && thread_->context()->esp() < savedEsp_) {
                AddrBreakHndlr::stepThreadOverBreak(tempBreak_, thread_, nullptr);
                break;
            }
            savedEsp_ = 0;
            deleteTempBreak();
            if (!place.haveSource) {
                callRetAddr_ = 0;
                noSource();
            } else if (!samePlace) {
                stopHere(event);
            } else {
                // Still on the line it started on: the thread came back from the call it stepped over.
                dbkCheck(address == callRetAddr_, "(currAddr == callRetAddr)");
                callRetAddr_ = 0;
                placeNextStop(address, false);
            }
        } else if (place.haveSource && !samePlace && (stepInto_ || callRetAddr_ == 0)) {
            stopHere(event);
        } else {
            placeNextStop(address, false);
        }
        break;
    case ReduceValue::PROTECT_ERR:
        finish(DbkErr::protectError);
        process_->resumeFromEvent(ContVal::NO_CONTINUE);
        break;
    case ReduceValue::THREAD_EXIT: finish(DbkErr::threadGone); break;
    case ReduceValue::ALL_RUNNING: break;
    default: unexpected(value);
    }
    if (isCompleted())
        process_->runHndlr()->delWaitingHndlr(this);
    return Advance::CONSUMED;
}

} // namespace qz::dbk
