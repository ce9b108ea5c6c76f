// The ORB pseudo-process and its event breakpoint. Each event of the program arrives on the client thread (message
// 1823), becomes the process's current event and runs through its ORB handler; the program's delivering thread waits
// until the process runs on. Its thread, context and steps are in orbthread.cpp.
#include "debugger/win32src/orb_ole/orbproc.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/orb_ole/orbevthread.h"
#include "debugger/win32src/orb_ole/orbhndlr.h"
#include "debugger/win32src/orb_ole/orbstubs.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <string>

namespace qz::dbk {
using namespace orb_stubs;

namespace {

// The pseudo-process has no memory: its reads and writes move no byte and say so.
HResult no_memory(const char* operation, uint32_t* count, DbkRet_t* ret)
{
    not_implemented("OrbProc", operation);
    zero(count);
    return ok(ret);
}

} // namespace

// ---- the ORB event breakpoint

OrbProcEvBkPt::OrbProcEvBkPt(IDbkBkPtClntOps* clntOps) : clntOps_(clntOps) {}

InterfaceIds OrbProcEvBkPt::interface_ids() const
{
    return platform::interface_list<IID_IDbkBkPt, IID_IDbkOrbEvBkPt>;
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
    return give_read(flag, [&] { return verified_ ? 1 : 0; });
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

OrbProc::OrbProc(SessionView* session, DbkProcId_t id, uint32_t osProcessId)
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
        // A step that has seen its last event is over, whether it stopped the process or not.
        if (chain_->complete)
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
    // The step only waits for the next event: the program goes on when the process is run.
    chain_ = std::make_unique<OrbDefaultStepHndlr>(current_);
    stepKind_ = stepKind;
    return true;
}

void OrbProc::deleteStepChain()
{
    chain_.reset();
}

HResult OrbProc::run(DbkRet_t* ret)
{
    // A step that was started stays: it ends at the next event, on a breakpoint or with the process.
    ApiScope scope(session_, "OrbProc::run");
    resumeFromEvent(ContVal::CONTINUE);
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
    return give_value(more, found);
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
    return not_implemented_ok("OrbProc", "stop", ret);
}

HResult OrbProc::reStart(const char*, DbkRet_t* ret)
{
    return not_implemented_ok("OrbProc", "reStart", ret);
}

HResult OrbProc::runToFirstSource(DbkRet_t* ret)
{
    return unexpected_ok("OrbProc", "runToFirstSource", ret);
}

HResult OrbProc::terminate(uint32_t, DbkRet_t* ret)
{
    return unexpected_ok("OrbProc", "terminate", ret);
}

HResult OrbProc::getMem(DbkTargetAddr, uint32_t, uint8_t*, uint32_t* countRead, DbkRet_t* ret)
{
    return no_memory("getMem", countRead, ret);
}

HResult OrbProc::setMem(DbkTargetAddr, uint32_t, const uint8_t*, uint32_t* countWritten, DbkRet_t* ret)
{
    return no_memory("setMem", countWritten, ret);
}

HResult OrbProc::getMemPAddr(DbkAddr_t, uint32_t, uint8_t*, uint32_t* countRead, DbkRet_t* ret)
{
    return no_memory("getMemPAddr", countRead, ret);
}

HResult OrbProc::setMemPAddr(DbkAddr_t, uint32_t, const uint8_t*, uint32_t* countWritten, DbkRet_t* ret)
{
    return no_memory("setMemPAddr", countWritten, ret);
}

HResult OrbProc::findLineCodes(const DbkCodePos*, uint32_t, uint32_t, DbkRet_t* ret)
{
    return not_implemented_ok("OrbProc", "findLineCodes", ret);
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
    return not_implemented_ok("OrbProc", "getSrcLines", ret);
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
    return not_implemented_ok("OrbProc", "getOpt", ret);
}

HResult OrbProc::setOpt(const DbkOption*, DbkRet_t* ret)
{
    return not_implemented_ok("OrbProc", "setOpt", ret);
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
    return lacks("OrbProc", "getEvaluator", evaluator);
}

HResult OrbProc::getLinkUnit(DbkLinkUnitId_t, IDbkLinkUnit** linkUnit)
{
    unexpected_call("OrbProc", "getLinkUnit");
    zero(linkUnit);
    return platform::S_OK;
}

HResult OrbProc::getDisasm(IDbkDisasm** disasm)
{
    return lacks("OrbProc", "getDisasm", disasm);
}

HResult OrbProc::newSrcBkPt(IDbkSrcBkPtClntOps*, uint32_t, IDbkSrcBkPt** bkPt)
{
    return lacks("OrbProc", "newSrcBkPt", bkPt);
}

HResult OrbProc::newAddrBkPt(IDbkBkPtClntOps*, DbkAddr_t, uint32_t, DbkAccess, IDbkAddrBkPt** bkPt)
{
    return lacks("OrbProc", "newAddrBkPt", bkPt);
}

HResult OrbProc::setQGEvBkPt(IDbkBkPtClntOps*, IDbkQGEvBkPt** bkPt)
{
    unexpected_call("OrbProc", "verifyQGBkPt", ": ");
    zero(bkPt);
    return platform::S_OK;
}

HResult OrbProc::setXEvBkPt(IDbkBkPtClntOps*, IDbkXEvBkPt** bkPt)
{
    return lacks("OrbProc", "setXEvBkPt", bkPt);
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
    return lacks("OrbProc", "isEvaluatorBusy", busy);
}

HResult OrbProc::addrOfEnclosingProcedure(DbkTargetAddr, DbkTargetAddr* start)
{
    return lacks("OrbProc", "addrOfEnclosingProcedure", start);
}

} // namespace qz::dbk
