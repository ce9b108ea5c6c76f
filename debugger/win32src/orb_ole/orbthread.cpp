// The thread of the ORB pseudo-process, its context and the ORB steps: the thread stands still on the event that the
// process holds, and a step runs the program on to the next event of the kind the step asks for.
#include "debugger/win32src/orb_ole/orbproc.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/orb_ole/orbhndlr.h"
#include "debugger/win32src/orb_ole/orbstubs.h"
#include "debugger/win32src/trace/dbkassert.h"

namespace qz::dbk {
using namespace orb_stubs;
namespace {

// The step kinds of the thread's step operations.
constexpr uint32_t step_into = 1;
constexpr uint32_t step_over = 2;
constexpr uint32_t step_out = 4;

} // namespace

// ---- ORB steps

OrbStepHndlr* OrbDefaultStepHndlr::advance(const OrbEventInfo& event, uint32_t)
{
    nEvents = 1;
    event_ = event;
    complete = true;
    return this;
}

void OrbDefaultStepHndlr::eventText(int index, char* buffer, uint32_t size)
{
    empty_text(buffer, size);
    if (!dbkCheck(index == 0, "index == 0"))
        return;
    formatOrbEvent(event_.event(), buffer, size);
}

// ---- the context

InterfaceIds OrbTContext::interface_ids() const
{
    return platform::interface_list<IID_IDbkTContext>;
}

HResult OrbTContext::regs(const DbkRegisterBlock** block)
{
    return guarded_read(session_, "OrbTContext::regs()", block, [&] { return &zero_; });
}

HResult OrbTContext::faultNo(uint32_t* number)
{
    return lacks("OrbTContext", "faultNo", number);
}

HResult OrbTContext::faultCode(uint32_t* exceptionCode)
{
    return lacks("OrbTContext", "faultCode", exceptionCode);
}

HResult OrbTContext::currAddr(DbkTargetAddr* address)
{
    ApiScope scope(session_, "OrbTContext::currAddr()");
    zero(address);
    return platform::S_OK;
}

// ---- the thread

OrbThread::OrbThread(SessionView* session, OrbProc* process, DbkThreadId_t id)
    : IThread(session, process, id), orbProc_(process), context_(new OrbTContext(session_))
{
    kind_ = 4;
    state_ = DbkTState::STOPPED;
    whyStopped_ = DbkTStop::DbkTStop_ORB_EVENT;
}

void OrbThread::DbkRelease()
{
    if (context_)
        context_->DbkRelease();
    context_ = nullptr;
    IThread::DbkRelease();
}

HResult OrbThread::threadState(DbkTState* state)
{
    return lacks("OrbThread", "threadState", state);
}

HResult OrbThread::whyStoppedMask(uint32_t* mask)
{
    return guarded_read(session_, "OrbThread::whyStoppedMask", mask,
                        [&] { return Flags<DbkTStop>(DbkTStop::DbkTStop_ORB_EVENT).bits(); });
}

HResult OrbThread::faultString(const char** text)
{
    not_implemented("OrbThread", "faultString");
    if (text)
        *text = "";
    return platform::S_OK;
}

HResult OrbThread::threadOsInfo(DbkThreadOsInfo* info, DbkRet_t* ret)
{
    not_implemented("OrbThread", "threadOsInfo");
    zero(info);
    if (info)
        info->osThreadId = osThreadId_;
    return ok(ret);
}

HResult OrbThread::run(DbkRet_t* ret)
{
    return unexpected_ok("OrbThread", "run", ret);
}

HResult OrbThread::stop(DbkRet_t* ret)
{
    return unexpected_ok("OrbThread", "stop", ret);
}

HResult OrbThread::step(uint32_t stepKind, const char* scopeName, DbkRet_t* ret)
{
    ApiScope scope(session_, scopeName);
    if (ret)
        *ret = orbProc_->startStep(stepKind) ? DbkRet_t::ok() : DbkRet_t::err(DbkErr::busy);
    return platform::S_OK;
}

HResult OrbThread::stmtStep(uint32_t, DbkRet_t* ret)
{
    return step(step_into, "OrbProc::stmtStep", ret);
}

HResult OrbThread::stmtStepOver(uint32_t, DbkRet_t* ret)
{
    return step(step_over, "OrbProc::stmtStepOver", ret);
}

HResult OrbThread::returnFromFunction(DbkRet_t* ret)
{
    return step(step_out, "OrbProc::returnFromFunction", ret);
}

HResult OrbThread::instrStep(DbkRet_t* ret)
{
    return not_implemented_ok("OrbThread", "instrStep", ret);
}

HResult OrbThread::instrStepOver(DbkRet_t* ret)
{
    return not_implemented_ok("OrbThread", "instrStepOver", ret);
}

HResult OrbThread::getEvaluator(IDbkEvaluator** evaluator)
{
    zero(evaluator);
    return platform::S_OK;
}

HResult OrbThread::setEvaluator(IDbkEvaluator*, DbkRet_t* ret)
{
    not_implemented("OrbThread", "setEvaluator", ": ");
    return ok(ret);
}

HResult OrbThread::evaluate(const char*, char* resultBuffer, uint32_t bufferSize, uint32_t* editable, uint32_t,
                            uint32_t, uint32_t, DbkLinkUnitId_t, const char*, uint32_t* location, uint32_t* size,
                            int32_t* result, DbkRet_t* ret)
{
    not_implemented("OrbThread", "evaluate");
    empty_text(resultBuffer, bufferSize);
    zero(editable);
    zero(location);
    zero(size);
    zero(result);
    return ok(ret);
}

HResult OrbThread::modify(const char*, char* resultBuffer, uint32_t bufferSize, int32_t* result, DbkRet_t* ret)
{
    not_implemented("OrbThread", "modify");
    empty_text(resultBuffer, bufferSize);
    zero(result);
    return ok(ret);
}

HResult OrbThread::evalCondition(const char*, char* resultBuffer, uint32_t bufferSize, int32_t* result, DbkRet_t* ret)
{
    not_implemented("OrbThread", "evalCondition");
    empty_text(resultBuffer, bufferSize);
    zero(result);
    return ok(ret);
}

// The call stack: one frame, the current event, without a step; else the events of the step's chain.
HResult OrbThread::getCallCount(uint32_t* count)
{
    ApiScope scope(session_, "OrbStackSource::getCallCount");
    dbkCheck(orbProc_->currOrbThread() == this, "static_cast<OrbThread *>(&thd) == proc.currOrbThread");
    uint32_t frames = 1;
    if (OrbStepHndlr* chain = orbProc_->stepChain()) {
        frames = 0;
        for (OrbStepHndlr* step = chain; step; step = step->parent)
            frames += static_cast<uint32_t>(step->nEvents);
    }
    return give_value(count, frames);
}

HResult OrbThread::getCallHeader(uint32_t frame, char* header, uint32_t headerSize)
{
    ApiScope scope(session_, "OrbStackSource::getCallHeader");
    if (!dbkCheck(header != nullptr && headerSize > 0, "hdr != 0 && hdrSize > 0"))
        return platform::S_OK;
    header[0] = 0;
    OrbStepHndlr* chain = orbProc_->stepChain();
    if (!chain) {
        if (dbkCheck(frame == 1, "idx == 1"))
            formatOrbEvent(orbProc_->currentEvent().event(), header, headerSize);
        return platform::S_OK;
    }
    // Frames count from 1, along the chain from the newest step to its parents.
    int index = static_cast<int>(frame) - 1;
    if (!dbkCheck(index >= 0, "index >= 0"))
        return platform::S_OK;
    for (OrbStepHndlr* step = chain; step; step = step->parent) {
        if (index < step->nEvents) {
            step->eventText(index, header, headerSize);
            return platform::S_OK;
        }
        index -= step->nEvents;
        if (!dbkCheck(step->parent != nullptr, "index < _nEvents || _parent"))
            break;
    }
    return platform::S_OK;
}

HResult OrbThread::getCallPos(uint32_t, DbkCodePos* functionStart, DbkCodePos* functionEnd, uint32_t* flags,
                              DbkCodePos* position)
{
    ApiScope scope(session_, "OrbThread::getCallPos");
    unexpected_call("OrbStackSource", "getCallPos", ": ");
    zero(functionStart);
    zero(functionEnd);
    zero(flags);
    zero(position);
    zero(position);
    return platform::S_OK;
}

HResult OrbThread::newInsp(const char*, const DbkCodePos*, uint32_t, IDbkInspect** inspector)
{
    unexpected_call("OrbThread", "newInsp");
    zero(inspector);
    return platform::S_OK;
}

HResult OrbThread::subInsp(IDbkInspect*, uint32_t, uint32_t, IDbkInspect** inspector)
{
    unexpected_call("OrbThread", "subInsp");
    zero(inspector);
    return platform::S_OK;
}

HResult OrbThread::delInsp(IDbkInspect*)
{
    unexpected_call("OrbThread", "delInsp");
    return platform::S_OK;
}

HResult OrbThread::getScopes(uint32_t, uint32_t, DbkLinkUnitId_t, uint32_t, uint32_t, uintptr_t, uint32_t* count)
{
    return lacks("OrbThread", "getScopes", count);
}

HResult OrbThread::getVariableInfo(uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t, uint32_t* count)
{
    return lacks("OrbThread", "getVariableInfo", count);
}

HResult OrbThread::getInterpThread(IDbkThread** thread)
{
    zero(thread);
    return platform::S_OK;
}

HResult OrbThread::getInterpHostThread(IDbkThread** thread)
{
    zero(thread);
    return platform::S_OK;
}

HResult OrbThread::newInspLocals(const DbkCodePos*, uint32_t, IDbkInspect** inspector)
{
    unexpected_call("OrbThread", "newInspLocals");
    zero(inspector);
    return platform::S_OK;
}

} // namespace qz::dbk
