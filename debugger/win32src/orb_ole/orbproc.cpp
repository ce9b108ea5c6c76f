// The ORB pseudo-process, its thread, context, event breakpoint and ORB steps. Each event of the program arrives on
// the client thread (message 1823), becomes the process's current event and runs through its ORB handler; the
// program's delivering thread waits until the process runs on.
#include "debugger/win32src/orb_ole/orbproc.h"

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkimpl.h"
#include "debugger/win32src/orb_ole/orbevthread.h"
#include "debugger/win32src/orb_ole/orbhndlr.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <cstring>
#include <string>

namespace qz::dbk {
namespace {

// The step kinds of the thread's step operations.
constexpr uint32_t step_into = 1;
constexpr uint32_t step_over = 2;
constexpr uint32_t step_out = 4;

// Operations that the pseudo-process lacks, and operations that nothing should call: both only raise the box.
void not_implemented(const char* className, const char* operation, const char* separator = ":  ")
{
    const std::string text = std::string("DBK not implemented") + separator + className + "::" + operation;
    dbkCheck(false, text.c_str());
}

void unexpected_call(const char* className, const char* operation, const char* separator = ":  ")
{
    const std::string text = std::string("DBK call of stub unexpected") + separator + className + "::" + operation;
    dbkCheck(false, text.c_str());
}

template <class T>
void zero(T* out)
{
    if (out)
        *out = T{};
}

HResult ok(DbkRet_t* ret)
{
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

void empty_text(char* buffer, uint32_t size)
{
    if (buffer && size)
        buffer[0] = 0;
}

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

IUnknown* OrbTContext::queryInterface(const Guid& iid)
{
    return iid == IID_IDbkTContext ? static_cast<IDbkTContext*>(this) : nullptr;
}

HResult OrbTContext::regs(const DbkRegisterBlock** block)
{
    ApiScope scope(session_, "OrbTContext::regs()");
    if (block)
        *block = &zero_;
    return platform::S_OK;
}

HResult OrbTContext::faultNo(uint32_t* number)
{
    not_implemented("OrbTContext", "faultNo");
    zero(number);
    return platform::S_OK;
}

HResult OrbTContext::faultCode(uint32_t* exceptionCode)
{
    not_implemented("OrbTContext", "faultCode");
    zero(exceptionCode);
    return platform::S_OK;
}

HResult OrbTContext::currAddr(DbkTargetAddr* address)
{
    ApiScope scope(session_, "OrbTContext::currAddr()");
    zero(address);
    return platform::S_OK;
}

// ---- the thread

OrbThread::OrbThread(IDbk* session, OrbProc* process, DbkThreadId_t id)
    : IThread(session, process, id), orbProc_(process), context_(new OrbTContext(session))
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
    not_implemented("OrbThread", "threadState");
    zero(state);
    return platform::S_OK;
}

HResult OrbThread::whyStoppedMask(uint32_t* mask)
{
    ApiScope scope(session_, "OrbThread::whyStoppedMask");
    if (mask)
        *mask = Flags<DbkTStop>(DbkTStop::DbkTStop_ORB_EVENT).bits();
    return platform::S_OK;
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
    unexpected_call("OrbThread", "run");
    return ok(ret);
}

HResult OrbThread::stop(DbkRet_t* ret)
{
    unexpected_call("OrbThread", "stop");
    return ok(ret);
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
    not_implemented("OrbThread", "instrStep");
    return ok(ret);
}

HResult OrbThread::instrStepOver(DbkRet_t* ret)
{
    not_implemented("OrbThread", "instrStepOver");
    return ok(ret);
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
    if (count)
        *count = frames;
    return platform::S_OK;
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
    not_implemented("OrbThread", "getScopes");
    zero(count);
    return platform::S_OK;
}

HResult OrbThread::getVariableInfo(uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t, uint32_t* count)
{
    not_implemented("OrbThread", "getVariableInfo");
    zero(count);
    return platform::S_OK;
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

// ---- the ORB event breakpoint

OrbProcEvBkPt::OrbProcEvBkPt(IDbkBkPtClntOps* clntOps) : clntOps_(clntOps) {}

IUnknown* OrbProcEvBkPt::queryInterface(const Guid& iid)
{
    if (iid == IID_IDbkBkPt || iid == IID_IDbkOrbEvBkPt)
        return static_cast<IDbkOrbEvBkPt*>(this);
    return nullptr;
}

void OrbProcEvBkPt::DbkRelease()
{
    clntOps_ = nullptr;
    DbkCom::DbkRelease();
}

void OrbProcEvBkPt::verify()
{
    dbkTrace("OrbProcEvBkPt::verify()");
    verified_ = true;
    changed_ = true;
}

void OrbProcEvBkPt::unverify()
{
    dbkTrace("OrbProcEvBkPt::unverify()");
    verified_ = false;
    changed_ = true;
}

HResult OrbProcEvBkPt::getFlags(uint32_t* flags, uint32_t* options, uint32_t* word3)
{
    if (flags)
        *flags = (verified_ ? 1u : 0u) | (enabled_ ? 0u : 2u);
    if (options)
        *options = options_;
    zero(word3);
    return platform::S_OK;
}

HResult OrbProcEvBkPt::setOpt(uint32_t option, DbkRet_t* ret)
{
    options_ = option;
    return ok(ret);
}

HResult OrbProcEvBkPt::setEnable(uint32_t enable, DbkRet_t* ret)
{
    enabled_ = enable != 0;
    return ok(ret);
}

HResult OrbProcEvBkPt::isVerified(uint32_t* flag)
{
    if (flag)
        *flag = verified_ ? 1 : 0;
    return platform::S_OK;
}

HResult OrbProcEvBkPt::isInvalid(uint32_t* flag)
{
    zero(flag);
    return platform::S_OK;
}

HResult OrbProcEvBkPt::occurInfo(DbkOrbEvent* event, DbkRet_t* ret)
{
    if (event && hit_)
        *event = lastEvent_.event();
    if (ret)
        *ret = hit_ && event ? DbkRet_t::ok() : DbkRet_t::err(DbkErr::badArgument);
    return platform::S_OK;
}

bool OrbProcEvBkPt::occurs(IDbkThread* thread, const OrbEventInfo& event)
{
    if (gone_ || !enabled_ || !clntOps_)
        return false;
    lastEvent_ = event;
    hit_ = true;
    uint32_t answer = 0;
    clntOps_->whenOccurs(0, thread, &answer);
    return answer == 1;
}

// ---- the process

OrbProc::OrbProc(IDbk* session, DbkProcId_t id, uint32_t osProcessId)
    : IProc(session, id, nullptr), osProcessId_(osProcessId), orbRpcHndlr_(std::make_unique<OrbRpcHndlr>(this))
{
    dbkTrace("OrbProc::OrbProc");
    type_ = ProcType::ORB;
    state_ = ProcState::RUNNING;
    DbkRet_t ignored;
    orbRpcHndlr_->start(&ignored);
    orbRpcHndlr_->setState(EvHndlrState::ACTIVE);
}

OrbProc::~OrbProc() = default;

void OrbProc::DbkRelease()
{
    // The program may still wait in the event that it raised last.
    applyContinue(ContVal::CONTINUE);
    if (evBkPt_) {
        evBkPt_->forgetProcess();
        evBkPt_->Release();
        evBkPt_ = nullptr;
    }
    for (IThread* thread : std::vector<IThread*>(threads_))
        delThread(thread);
    thread_ = nullptr;
    IProc::DbkRelease();
}

void OrbProc::newThread()
{
    thread_ = new OrbThread(session_, this, session_->nextThreadId());
    addThread(thread_);
    if (!clntOps_)
        return;
    clntOps_->ntfyNewThread(thread_->id(), thread_->clntOpsSlot());
    if (IDbkThreadClntOps* ops = thread_->clntOps()) {
        TraceScope trace(trace_class::plain, "ntfyThread CREATE");
        ops->ntfyThread(DbkThreadEv::CREATED);
    }
}

void OrbProc::deliver(OrbDeliveredEvent& delivered)
{
    ++eventCounter_;
    server_ = delivered.server;
    current_ = delivered.event;
    if (thread_)
        thread_->setOsThreadId(delivered.osThreadId);
    DbgEvent event;
    event.session = session_;
    event.kind = EvKind::ORB;
    event.osProcessId = delivered.osProcessId;
    event.osThreadId = delivered.osThreadId;
    orbRpcHndlr_->advance(event);
}

void OrbProc::orbEvent(DbgEvent&)
{
    eventLog_.orbEv(current_.event());
    ContVal decision = ContVal::CONTINUE;
    if (chain_) {
        if (chain_->advance(current_, stepKind_)) {
            decision = ContVal::NO_CONTINUE;
            thread_->changeWhyStopped(DbkTStop::STEP_DONE);
        }
        if (chain_->complete && decision == ContVal::CONTINUE)
            deleteStepChain();
    }
    if (evBkPt_ && thread_ && evBkPt_->occurs(thread_, current_)) {
        decision = ContVal::NO_CONTINUE;
        thread_->changeWhyStopped(DbkTStop::AT_BP);
        deleteStepChain();
    }
    resumeFromEvent(decision);
    if (OrbEvThread* events = session_->orbEvThread())
        events->setReadyForNewEvent();
}

// A stop reports the thread to the client; going on lets the program's delivering thread return.
void OrbProc::resumeFromEvent(ContVal value)
{
    if (OrbEvThread* events = session_->orbEvThread())
        events->handled();
    if (value != ContVal::NO_CONTINUE) {
        applyContinue(value);
        return;
    }
    if (!thread_)
        return;
    thread_->setState(DbkTState::STOPPED);
    if (IDbkThreadClntOps* ops = thread_->clntOps()) {
        TraceScope trace(trace_class::plain, "ntfyThread STOP");
        ops->ntfyThread(DbkThreadEv::STOP);
    }
}

void OrbProc::applyContinue(ContVal value)
{
    dbkTrace("OrbProc::applyContinue");
    if (value != ContVal::CONTINUE || !server_)
        return;
    if (thread_)
        thread_->setState(DbkTState::RUNNABLE);
    server_->resumeExecution.set();
    server_ = nullptr;
}

bool OrbProc::startStep(uint32_t stepKind)
{
    if (!dbkCheck(orbRpcHndlr_ != nullptr, "orbProc.orbRpcHndlr"))
        return false;
    if (chain_ && !chain_->complete)
        return false;
    chain_ = std::make_unique<OrbDefaultStepHndlr>(current_);
    stepKind_ = stepKind;
    applyContinue(ContVal::CONTINUE);
    return true;
}

void OrbProc::deleteStepChain()
{
    chain_.reset();
}

HResult OrbProc::run(DbkRet_t* ret)
{
    ApiScope scope(session_, "OrbProc::run");
    deleteStepChain();
    applyContinue(ContVal::CONTINUE);
    return ok(ret);
}

HResult OrbProc::setOrbEvBkPt(IDbkBkPtClntOps* clntOps, IDbkOrbEvBkPt** bkPt)
{
    ApiScope scope(session_, "OrbProc::setOrbEvBkPt");
    if (!evBkPt_) {
        evBkPt_ = new OrbProcEvBkPt(clntOps);
        evBkPt_->verify();
    }
    if (bkPt) {
        evBkPt_->AddRef();
        *bkPt = evBkPt_;
    }
    return platform::S_OK;
}

HResult OrbProc::getNextEvent(DbkLogEvent* event, uint32_t* more)
{
    ApiScope scope(session_, "IProc::getNextEvent");
    uint32_t found = 0;
    if (event) {
        dbkCheck(event->structSize == sizeof(DbkLogEvent), "(ev->structSize == sizeof(DbkLogEvent))");
        found = eventLog_.getNextEvent(*event) ? 1 : 0;
    }
    if (more)
        *more = found;
    return platform::S_OK;
}

HResult OrbProc::clearPendingLogEvents()
{
    eventLog_.clear();
    return platform::S_OK;
}

HResult OrbProc::procOsInfo(uint32_t* processHandle, uint32_t* osProcessId, DbkTargetAddr* imageBase, DbkRet_t* ret)
{
    not_implemented("OrbProc", "procOsInfo");
    zero(processHandle);
    zero(imageBase);
    if (osProcessId)
        *osProcessId = osProcessId_;
    return ok(ret);
}

HResult OrbProc::stop(DbkRet_t* ret)
{
    not_implemented("OrbProc", "stop");
    return ok(ret);
}

HResult OrbProc::reStart(const char*, DbkRet_t* ret)
{
    not_implemented("OrbProc", "reStart");
    return ok(ret);
}

HResult OrbProc::runToFirstSource(DbkRet_t* ret)
{
    unexpected_call("OrbProc", "runToFirstSource");
    return ok(ret);
}

HResult OrbProc::terminate(uint32_t, DbkRet_t* ret)
{
    unexpected_call("OrbProc", "terminate");
    return ok(ret);
}

HResult OrbProc::getMem(DbkTargetAddr, uint32_t, uint8_t*, uint32_t* countRead, DbkRet_t* ret)
{
    not_implemented("OrbProc", "getMem");
    zero(countRead);
    return ok(ret);
}

HResult OrbProc::setMem(DbkTargetAddr, uint32_t, const uint8_t*, uint32_t* countWritten, DbkRet_t* ret)
{
    not_implemented("OrbProc", "setMem");
    zero(countWritten);
    return ok(ret);
}

HResult OrbProc::getMemPAddr(DbkAddr_t, uint32_t, uint8_t*, uint32_t* countRead, DbkRet_t* ret)
{
    not_implemented("OrbProc", "getMemPAddr");
    zero(countRead);
    return ok(ret);
}

HResult OrbProc::setMemPAddr(DbkAddr_t, uint32_t, const uint8_t*, uint32_t* countWritten, DbkRet_t* ret)
{
    not_implemented("OrbProc", "setMemPAddr");
    zero(countWritten);
    return ok(ret);
}

HResult OrbProc::findLineCodes(const DbkCodePos*, uint32_t, uint32_t, DbkRet_t* ret)
{
    not_implemented("OrbProc", "findLineCodes");
    return ok(ret);
}

HResult OrbProc::findSourceLine(DbkTargetAddr, uint32_t* word1, uint32_t* word2, DbkCodePos* position)
{
    not_implemented("OrbProc", "findSourceLine");
    zero(word1);
    zero(word2);
    zero(position);
    return platform::S_OK;
}

HResult OrbProc::getSrcLines(uint32_t, uint32_t, DbkLinkUnitId_t, uint32_t, DbkRet_t* ret)
{
    not_implemented("OrbProc", "getSrcLines");
    return ok(ret);
}

HResult OrbProc::getNearestSymName(DbkTargetAddr, char* buffer, uint32_t bufferSize, uint32_t* result)
{
    not_implemented("OrbProc", "getNearestSymName");
    empty_text(buffer, bufferSize);
    zero(result);
    return platform::S_OK;
}

HResult OrbProc::getLinkName(DbkTargetAddr, char* buffer, uint32_t bufferSize, uint32_t* result)
{
    not_implemented("OrbProc", "getLinkName");
    empty_text(buffer, bufferSize);
    zero(result);
    return platform::S_OK;
}

HResult OrbProc::disasmAt(DbkAddr_t, char* text, uint32_t textSize, uint32_t* length, uint32_t* flags, DbkRet_t* ret)
{
    not_implemented("OrbProc", "disasmAt");
    empty_text(text, textSize);
    zero(length);
    zero(flags);
    return ok(ret);
}

HResult OrbProc::getOpt(DbkOption*, DbkRet_t* ret)
{
    not_implemented("OrbProc", "getOpt");
    return ok(ret);
}

HResult OrbProc::setOpt(const DbkOption*, DbkRet_t* ret)
{
    not_implemented("OrbProc", "setOpt");
    return ok(ret);
}

HResult OrbProc::getEvaluatorIds(DbkEval*, uint32_t, uint32_t* count, uint32_t* reserved)
{
    not_implemented("OrbProc", "getEvaluatorIds");
    zero(count);
    zero(reserved);
    return platform::S_OK;
}

HResult OrbProc::getEvaluator(DbkEval, IDbkEvaluator** evaluator)
{
    not_implemented("OrbProc", "getEvaluator");
    zero(evaluator);
    return platform::S_OK;
}

HResult OrbProc::getLinkUnit(DbkLinkUnitId_t, IDbkLinkUnit** linkUnit)
{
    unexpected_call("OrbProc", "getLinkUnit");
    zero(linkUnit);
    return platform::S_OK;
}

HResult OrbProc::getDisasm(IDbkDisasm** disasm)
{
    not_implemented("OrbProc", "getDisasm");
    zero(disasm);
    return platform::S_OK;
}

HResult OrbProc::newSrcBkPt(IDbkSrcBkPtClntOps*, uint32_t, IDbkSrcBkPt** bkPt)
{
    not_implemented("OrbProc", "newSrcBkPt");
    zero(bkPt);
    return platform::S_OK;
}

HResult OrbProc::newAddrBkPt(IDbkBkPtClntOps*, DbkAddr_t, uint32_t, DbkAccess, IDbkAddrBkPt** bkPt)
{
    not_implemented("OrbProc", "newAddrBkPt");
    zero(bkPt);
    return platform::S_OK;
}

HResult OrbProc::setQGEvBkPt(IDbkBkPtClntOps*, IDbkQGEvBkPt** bkPt)
{
    unexpected_call("OrbProc", "verifyQGBkPt", ": ");
    zero(bkPt);
    return platform::S_OK;
}

HResult OrbProc::setXEvBkPt(IDbkBkPtClntOps*, IDbkXEvBkPt** bkPt)
{
    not_implemented("OrbProc", "setXEvBkPt");
    zero(bkPt);
    return platform::S_OK;
}

HResult OrbProc::delBkPt(IDbkBkPt* bkPt)
{
    // The event breakpoint is the only one the pseudo-process has.
    if (evBkPt_ && bkPt == static_cast<IDbkBkPt*>(evBkPt_)) {
        evBkPt_->unverify();
        evBkPt_->forgetProcess();
        evBkPt_->Release();
        evBkPt_ = nullptr;
        return platform::S_OK;
    }
    not_implemented("OrbProc", "delBkPt");
    return platform::S_OK;
}

HResult OrbProc::delAllBkPts()
{
    if (evBkPt_)
        return delBkPt(evBkPt_);
    return platform::S_OK;
}

HResult OrbProc::isEvaluatorBusy(uint32_t* busy)
{
    not_implemented("OrbProc", "isEvaluatorBusy");
    zero(busy);
    return platform::S_OK;
}

HResult OrbProc::addrOfEnclosingProcedure(DbkTargetAddr, DbkTargetAddr* start)
{
    not_implemented("OrbProc", "addrOfEnclosingProcedure");
    zero(start);
    return platform::S_OK;
}

} // namespace qz::dbk
