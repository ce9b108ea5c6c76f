// The process's side of breakpoints and of the event log: creating and deleting breakpoints, re-verifying them when
// modules come and go, and handing the log's records to the client.
#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/breakpoints/bkpt.h"
#include "debugger/win32src/breakpoints/databkpt.h"
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/process/evlog.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/proc32.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <cstring>
#include <strings.h>

namespace qz::dbk {

void W32Proc::PartsDeleter::operator()(BkPtSet* set) const
{
    delete set;
}

void W32Proc::PartsDeleter::operator()(DataBkPtSummary* summary) const
{
    delete summary;
}

void W32Proc::PartsDeleter::operator()(LogEvMgr* log) const
{
    delete log;
}

void W32Proc::makeBkPtParts()
{
    bkPts_.reset(new BkPtSet(this));
    dataBkPts_.reset(new DataBkPtSummary(this));
    eventLog_.reset(new LogEvMgr(this));
}

void W32Proc::releaseBkPtParts()
{
    dataBkPts_->procGoing();
    bkPts_->delAllBkPts();
}

void W32Proc::bkPtsProcGone()
{
    dataBkPts_->procGoing();
    bkPts_->unVerifyBkPts();
}

std::vector<ILinkUnit*> W32Proc::linkUnits() const
{
    std::vector<ILinkUnit*> units;
    for (IEvaluatorBase* evaluator : evaluators_)
        units.insert(units.end(), evaluator->units().begin(), evaluator->units().end());
    return units;
}

void W32Proc::reVerifyBkPts(PEFile* module, UnitChange change)
{
    if (exited_ || bkPts_->count() == 0)
        return;
    for (ILinkUnit* unit : linkUnits())
        if (unit->module() == module)
            bkPts_->verifyBkPts(unit, change);
}

HResult W32Proc::newAddrBkPt(IDbkBkPtClntOps* clntOps, DbkAddr_t address, uint32_t length, DbkAccess access,
                             IDbkAddrBkPt** bkPt)
{
    ApiScope scope(session(), "IProc::newAddrBkPt");
    uint32_t flat = 0;
    switch (address.kind()) {
    case DbkAddr_t::Kind::OFFSET16:
    case DbkAddr_t::Kind::FLAT32:
    case DbkAddr_t::Kind::OFFSET32: flat = address.offset; break;
    case DbkAddr_t::Kind::SELECTOR16: flat = (uint32_t{address.selector()} << 16) + address.offset; break;
    default: flat = 0; break;
    }
    auto* made = new IAddrBkPt(this, clntOps, flat, access, length);
    bkPts_->append(made);
    if (state_ == ProcState::RUNNING)
        bkPts_->verifyBkPts();
    dbkTrace("IProc::newAddrBkPt() -> 0x%x", traced(made));
    if (bkPt) {
        made->AddRef();
        *bkPt = made;
    }
    return platform::S_OK;
}

HResult W32Proc::newSrcBkPt(IDbkSrcBkPtClntOps* clntOps, uint32_t createDisabled, IDbkSrcBkPt** bkPt)
{
    ApiScope scope(session(), "W32Proc::newSrcBkPt");
    if (bkPt)
        *bkPt = nullptr;
    const char* file = nullptr;
    if (clntOps)
        clntOps->getFn(&file);
    if (!file || !*file)
        return platform::S_OK;
    const size_t length = std::strlen(file);
    const bool isJava = length > 5 && strcasecmp(file + length - 5, ".java") == 0;
    W32SrcBkPt* made = nullptr;
    if (!isJava) {
        made = new W32SrcBkPt(this, clntOps);
        if (createDisabled)
            made->disableAtCreation();
        bkPts_->append(made);
        if (state_ == ProcState::RUNNING && made->enabled())
            bkPts_->verifyBkPts();
    }
    dbkTrace("W32Proc::newSrcBkPt(createDisabled %d) -> 0x%x isJava %d", createDisabled, traced(made), isJava);
    if (bkPt && made) {
        made->AddRef();
        *bkPt = made;
    }
    return platform::S_OK;
}

// The one breakpoint of an event kind: made by the first call, handed out again by every later one.
template <class Kind, class Face>
static void one_of_a_kind(W32Proc* process, Kind*& slot, IDbkBkPtClntOps* clntOps, Face** out)
{
    if (!slot) {
        slot = new Kind(process, clntOps);
        process->bkPts().append(slot);
        if (process->processState() == ProcState::RUNNING)
            process->bkPts().verifyBkPts();
    }
    if (out) {
        slot->AddRef();
        *out = slot;
    }
}

HResult W32Proc::setQGEvBkPt(IDbkBkPtClntOps* clntOps, IDbkQGEvBkPt** bkPt)
{
    ApiScope scope(session(), "IProc::setQGEvBkPt");
    one_of_a_kind(this, bkPts_->qgEvBkPt, clntOps, bkPt);
    dbkTrace("IProc::setQGEvBkPt() -> 0x%x", traced(bkPts_->qgEvBkPt));
    return platform::S_OK;
}

uint32_t W32Proc::nextEvCounter()
{
    if (IQGEvBkPt* qg = bkPts().qgEvBkPt; qg && qg->bkPtIsVerified())
        return qg->incQGEvCounter();
    return ++evCounter_;
}

void W32Proc::setEvCounter(uint32_t value)
{
    if (IQGEvBkPt* qg = bkPts().qgEvBkPt; qg && qg->bkPtIsVerified())
        qg->setQGEvCounter(value);
    else
        evCounter_ = value;
}

HResult W32Proc::setXEvBkPt(IDbkBkPtClntOps* clntOps, IDbkXEvBkPt** bkPt)
{
    ApiScope scope(session(), "W32Proc::setXEvBkPt");
    one_of_a_kind(this, bkPts_->xEvBkPt, clntOps, bkPt);
    return platform::S_OK;
}

HResult W32Proc::setOrbEvBkPt(IDbkBkPtClntOps* clntOps, IDbkOrbEvBkPt** bkPt)
{
    ApiScope scope(session(), "W32Proc::setOrbEvBkPt");
    one_of_a_kind(this, bkPts_->orbEvBkPt, clntOps, bkPt);
    return platform::S_OK;
}

HResult W32Proc::delBkPt(IDbkBkPt* bkPt)
{
    TraceScope trace(trace_class::plain, "delBkPt 0x%x", traced(bkPt));
    auto* kernelBkPt = bkPt ? dynamic_cast<IBkPt*>(bkPt) : nullptr;
    // A breakpoint already deleted keeps only the client's reference: deleting it again would free it under it.
    if (kernelBkPt && bkPts_->contains(kernelBkPt))
        ReleaseDbkIntf(bkPt);
    return platform::S_OK;
}

HResult W32Proc::delAllBkPts()
{
    TraceScope trace(trace_class::plain, "IProc::delAllBkPts()");
    bkPts_->delAllBkPts();
    return platform::S_OK;
}

HResult W32Proc::getNextEvent(DbkLogEvent* event, uint32_t* more)
{
    ApiScope scope(session(), "IProc::getNextEvent");
    uint32_t found = 0;
    if (event) {
        if (event->structSize != sizeof(DbkLogEvent)) {
            dbkTrace("IProc::getNextEvent ev->structSize %d sizeof(DbkLogEvent)  %d", event->structSize,
                     static_cast<int>(sizeof(DbkLogEvent)));
            dbkCheck(false, "(ev->structSize == sizeof(DbkLogEvent))");
        }
        found = eventLog_->getNextEvent(*event) ? 1 : 0;
    }
    if (more)
        *more = found;
    return platform::S_OK;
}

HResult W32Proc::clearPendingLogEvents()
{
    ApiScope scope(session(), "IProc::clearPendingLogEvents");
    eventLog_->clear();
    return platform::S_OK;
}

bool W32Proc::addDataBkPt(IAddrBkPt* bkPt)
{
    return dataBkPts().addBkPt(bkPt);
}

void W32Proc::delDataBkPt(IAddrBkPt* bkPt)
{
    dataBkPts().delBkPt(bkPt);
}

} // namespace qz::dbk
