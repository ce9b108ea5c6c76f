// Breakpoint objects: their lifecycle, the process's lists, and the placing and hits of address and source
// breakpoints. The three event breakpoints are evbkpt.cpp.
#include "debugger/win32src/breakpoints/bkpt.h"
#include "debugger/win32src/handlers/evhndlr.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace qz::dbk {
namespace {

const char* access_text(DbkAccess access)
{
    switch (access) {
    case DbkAccess::READ: return "READ";
    case DbkAccess::WRITE: return "WRITE";
    case DbkAccess::EXEC: return "EXEC";
    }
    return "UNKNOWN ACCCES";
}

// Every byte of a watched range can be read. The client gives the length, so the range is read a page at a time:
// a long one costs no buffer of its own length, and one that runs past the end of the address space is refused.
bool range_readable(W32ProcView* process, uint32_t address, uint32_t length)
{
    constexpr uint64_t page = 4096, address_space = uint64_t{1} << 32;
    const uint64_t end = uint64_t{address} + length;
    if (end > address_space)
        return false;
    uint8_t bytes[page];
    for (uint64_t at = address; at < end;) {
        const auto size = static_cast<uint32_t>(std::min(page - at % page, end - at));
        uint32_t read = 0;
        if (!process->getMemory(static_cast<uint32_t>(at), size, bytes, &read).isOk() || read != size)
            return false;
        at += size;
    }
    return true;
}

} // namespace

// ---- the common part

IBkPt::IBkPt(W32ProcView* process, IDbkBkPtClntOps* clntOps) : process_(process), clntOps_(clntOps) {}

bool IBkPt::processHasClntOps() const
{
    return process_->clntOps() != nullptr;
}

void IBkPt::verify()
{
    relist();
}

void IBkPt::unVerify()
{
    relist();
}

bool IBkPt::reVerify(ILinkUnit*, UnitChange)
{
    unVerify();
    return true;
}

void IBkPt::relist()
{
    if (isVerified_) {
        dbkTrace("IBkPt::verify() bkPt 0x%x unverified->verified", traced(this));
        process_->bkPts().moveToVerified(this);
    } else {
        process_->bkPts().moveToUnverified(this);
    }
}

HResult IBkPt::bkGetFlags(uint32_t* flags, uint32_t* options, uint32_t* word3)
{
    ApiScope scope(process_->session(), scopeName("getFlags").c_str());
    if (flags)
        *flags = unplaced_;
    if (options)
        *options = options_;
    return give_value(word3, 0);
}

HResult IBkPt::bkSetOpt(uint32_t option, DbkRet_t* ret)
{
    ApiScope scope(process_->session(), scopeName("setOpt").c_str());
    options_ |= option;
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

HResult IBkPt::bkSetEnable(uint32_t enable, DbkRet_t* ret)
{
    ApiScope scope(process_->session(), scopeName("setEnable").c_str());
    dbkTrace("IBkPt::setEnable(%s)", enable ? "TRUE" : "FALSE");
    const bool on = enable != 0;
    if (on != enabled_) {
        enabled_ = on;
        const bool wasVerified = isVerified_, wasInvalid = isInvalid_;
        if (on)
            verify();
        else
            unVerify();
        if (wasVerified != isVerified_ || wasInvalid != isInvalid_)
            changed_ = true;
        process_->bkPts().postBkptNtfyChanges();
    }
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

HResult IBkPt::bkIsVerified(uint32_t* flag)
{
    ApiScope scope(process_->session(), scopeName("isVerified").c_str());
    return give_value(flag, isVerified_);
}

HResult IBkPt::bkIsInvalid(uint32_t* flag)
{
    ApiScope scope(process_->session(), scopeName("isInvalid").c_str());
    return give_value(flag, isInvalid_);
}

std::string IBkPt::scopeName(const char* operation) const
{
    return std::string(kindName()) + "::" + operation;
}

void IBkPt::traceRelease()
{
    dbkTrace("%s::DbkRelease()", kindName());
}

void IBkPt::releaseBkPt()
{
    traceRelease();
    if (isVerified_)
        unVerify();
    BkPtSet& set = process_->bkPts();
    set.unList(this);
    if (kindName() == std::string_view("IQGEvBkPt")) {
        if (dbkCheck(set.qgEvBkPt == face(), "( iProc.allocatedCGEvBkPt == this )"))
            set.qgEvBkPt = nullptr;
    }
    if (set.xEvBkPt == face())
        set.xEvBkPt = nullptr;
    if (set.orbEvBkPt == face())
        set.orbEvBkPt = nullptr;
    clntOps_ = nullptr;
}

// ---- address breakpoints

IAddrBkPt::IAddrBkPt(W32ProcView* process, IDbkBkPtClntOps* clntOps, uint32_t address, DbkAccess access,
                     uint32_t length)
    : BkPtObject(process, clntOps), address_(address), access_(access), length_(length)
{
}

InterfaceIds IAddrBkPt::interface_ids() const
{
    return platform::interface_list<IID_IDbkBkPt, IID_IDbkAddrBkPt>;
}

HResult IAddrBkPt::occurInfo(uint32_t* address, uint32_t* writeFlag, uint32_t* valid)
{
    ApiScope scope(process_->session(), "IAddrBkPt::occurInfo");
    if (address)
        *address = occurrence_ ? occurrence_->dataAddress : 0;
    if (writeFlag)
        *writeFlag = occurrence_ && occurrence_->write;
    if (valid)
        *valid = occurrence_.has_value();
    return platform::S_OK;
}

void IAddrBkPt::traceRelease()
{
    dbkTrace(" IAddrBkPt()::DbkRelease at 0x%x", address_);
}

bool IAddrBkPt::askClient(uint32_t address, W32ThreadView* thread)
{
    if (!processHasClntOps() || !clntOps_)
        return false;
    uint32_t answer = 0;
    clntOps_->whenOccurs(address, thread->asInterface(), &answer);
    return answer == 1;
}

void IAddrBkPt::verify()
{
    if (isVerified_) {
        IBkPt::verify();
        return;
    }
    if (access_ != DbkAccess::EXEC && process_->isTextAddr(address_)) {
        dbkTrace("W32ProcView::verifyIAddrBkPt at 0x%x -> EXECUTE len 1", address_);
        access_ = DbkAccess::EXEC;
        length_ = 1;
    }
    bool placed = false;
    if (access_ == DbkAccess::EXEC) {
        uint8_t byte = 0;
        uint32_t read = 0;
        if (process_->getMemory(address_, 1, &byte, &read).isOk() && read == 1) {
            handler_ = process_->hndlrs().addAddrBreakHndlr(address_, &IAddrBkPt::addrBreakCallBack, this, nullptr,
                                                            EvHndlrs::Insert::NOW);
            placed = handler_ != nullptr;
        }
    } else if (length_ != 0 && process_->loaderBreakpoint() != 0) {
        if (range_readable(process_, address_, length_))
            placed = process_->addDataBkPt(this);
    }
    if (placed) {
        unplaced_ = 0;
        isVerified_ = true;
        isInvalid_ = false;
        changed_ = true;
    }
    dbkTrace("W32ProcView::verifyIAddrBkPt at 0x%x len %d verified %d", address_, length_, isVerified_);
    IBkPt::verify();
}

void IAddrBkPt::unVerify()
{
    if (isVerified_) {
        if (access_ == DbkAccess::EXEC) {
            process_->hndlrs().delAddrBreakHndlr(address_, &IAddrBkPt::addrBreakCallBack, this, nullptr);
            handler_ = nullptr;
        } else {
            process_->delDataBkPt(this);
        }
        unplaced_ = 1;
        isVerified_ = false;
        changed_ = true;
    }
    IBkPt::unVerify();
}

bool IAddrBkPt::addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread)
{
    dbkTrace("addrBreakCallBack at 0x%x proc %d thread %d", address, process->id(), thread->id());
    return static_cast<IAddrBkPt*>(context)->askClient(address, thread);
}

void IAddrBkPt::print(const char* prefix)
{
    dbkTrace("%s bkPt IAddr %x isVer %d isInv %d addr 0x%x len %d acc %s", prefix, traced(this), isVerified_,
             isInvalid_, address_, length_, access_text(access_));
}

// ---- source breakpoints

W32SrcBkPt::W32SrcBkPt(W32ProcView* process, IDbkSrcBkPtClntOps* clntOps) : BkPtObject(process, clntOps) {}

InterfaceIds W32SrcBkPt::interface_ids() const
{
    return platform::interface_list<IID_IDbkBkPt, IID_IDbkSrcBkPt>;
}

IDbkSrcBkPtClntOps* W32SrcBkPt::srcOps() const
{
    return static_cast<IDbkSrcBkPtClntOps*>(clntOps_.get());
}

HResult W32SrcBkPt::nLocations(uint32_t* count)
{
    return guarded_read(process_->session(), "ISrcBkPt::nLocations", count,
                        [&] { return static_cast<uint32_t>(locations_.size()); });
}

HResult W32SrcBkPt::getLocs(DbkTargetAddr* locations, uint32_t capacity, uint32_t* count)
{
    ApiScope scope(process_->session(), "W32SrcBkPt::getLocs");
    for (uint32_t i = 0; locations && i < capacity && i < locations_.size(); ++i)
        locations[i] = locations_[i]->address;
    if (count)
        *count = static_cast<uint32_t>(locations_.size());
    return platform::S_OK;
}

void W32SrcBkPt::verify()
{
    TraceScope trace(trace_class::plain, "W32SrcBkPt::verify");
    if (!processHasClntOps()) {
        IBkPt::verify();
        return;
    }
    if (!clntOps_) {
        isInvalid_ = true;
        changed_ = true;
        dbkTrace("ISrcBkPt::verify() unverifiable bkpt: no callbacks!");
        IBkPt::verify();
        return;
    }
    for (ILinkUnit* unit : process_->linkUnits()) {
        uint32_t hasInfo = 0;
        unit->hasDbgInfo(&hasInfo);
        if (hasInfo)
            bindToSymTab(unit);
    }
    if (!isVerified_ && !isInvalid_) {
        isInvalid_ = true;
        changed_ = true;
    }
    IBkPt::verify();
}

void W32SrcBkPt::bindToSymTab(ILinkUnit* unit)
{
    if (!dbkCheck(clntOps_.get() != nullptr, "callBacks != NULL"))
        return;
    const char* file = nullptr;
    uint32_t line = 0;
    srcOps()->getFn(&file);
    srcOps()->getLn(&line);
    const std::string fileName = file ? file : "";
    const char* moduleName = nullptr;
    unit->moduleName(&moduleName);
    const char* module = moduleName ? moduleName : "!unknown!";
    dbkTrace("W32SrcBkPt::bindToSymTab(%s) file %s found: looking for line %d", module, fileName.c_str(), line);
    for (const uint32_t address : unit->lineCodeAddresses(fileName, line)) {
        if (std::ranges::any_of(locations_, [&](const SrcBkPtLoc* loc) { return loc->address == address; })) {
            dbkTrace("ISrcBkPt ignoring duplicate location at 0x%x", address);
            continue;
        }
        SrcBkPtLoc* location = process_->bkPts().takeLocation();
        *location = {fileName, line, unit->id(), address, nullptr, this};
        location->handler = process_->hndlrs().addAddrBreakHndlr(address, &W32SrcBkPt::addrBreakCallBack, this, nullptr,
                                                                 EvHndlrs::Insert::NOW);
        locations_.push_back(location);
        if (locations_.size() == 1) {
            isVerified_ = true;
            isInvalid_ = false;
            changed_ = true;
        }
    }
    if (!isVerified_ && !isInvalid_) {
        isInvalid_ = true;
        changed_ = true;
    }
    dbkTrace("W32SrcBkPt::bindToSymTab(%s) (%s,%d)-> %d locs", module, fileName.c_str(), line,
             static_cast<int>(locations_.size()));
}

void W32SrcBkPt::freeLocation(SrcBkPtLoc* location)
{
    process_->hndlrs().delAddrBreakHndlr(location->address, &W32SrcBkPt::addrBreakCallBack, this, nullptr);
    process_->bkPts().freeLocation(location);
}

bool W32SrcBkPt::reVerify(ILinkUnit* unit, UnitChange change)
{
    const bool loaded = change == UnitChange::ADDED;
    dbkCheck(unit != nullptr, "tp != NULL");
    dbkCheck(clntOps_.get() != nullptr, "callBacks != NULL");
    if (!unit || !clntOps_)
        return !locations_.empty();
    const size_t before = locations_.size();
    if (!loaded) {
        std::erase_if(locations_, [&](SrcBkPtLoc* location) {
            if (location->linkUnitId != unit->id())
                return false;
            freeLocation(location);
            return true;
        });
    } else {
        uint32_t hasInfo = 0;
        unit->hasDbgInfo(&hasInfo);
        if (hasInfo)
            bindToSymTab(unit);
    }
    if (locations_.size() != before)
        changed_ = true;
    return !locations_.empty();
}

void W32SrcBkPt::unVerify()
{
    for (SrcBkPtLoc* location : locations_)
        freeLocation(location);
    locations_.clear();
    if (isVerified_ || isInvalid_)
        changed_ = true;
    isVerified_ = false;
    isInvalid_ = false;
    IBkPt::unVerify();
}

bool W32SrcBkPt::addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread)
{
    auto* self = static_cast<W32SrcBkPt*>(context);
    if (!process->clntOps() || !self->clntOps_)
        return false;
    uint32_t answer = 0;
    self->clntOps_->whenOccurs(address, thread->asInterface(), &answer);
    dbkTrace("ISrcBkPt::addrBreakCallBack at 0x%x  thread 0x%x : whenOccurs->%d", address, thread->osThreadId(),
             answer);
    return answer == 1;
}

void W32SrcBkPt::print(const char* prefix)
{
    if (!trace_enabled())
        return;
    const char* file = "NO_CALLBACKS";
    uint32_t line = 0;
    if (processHasClntOps() && clntOps_) {
        srcOps()->getFn(&file);
        srcOps()->getLn(&line);
    }
    dbkTrace("%s bkPt %lx (%s %ld)  isVer %d isInv %d nLoc %d", prefix, static_cast<unsigned long>(traced(this)),
             file ? file : "", static_cast<long>(line), isVerified_, isInvalid_, static_cast<int>(locations_.size()));
}

// ---- the process's breakpoints

BkPtSet::~BkPtSet() = default;

bool BkPtSet::contains(const IBkPt* bkPt) const
{
    return std::ranges::find(verified_, bkPt) != verified_.end() ||
           std::ranges::find(unverified_, bkPt) != unverified_.end();
}

void BkPtSet::moveToVerified(IBkPt* bkPt)
{
    if (std::erase(unverified_, bkPt) != 0)
        verified_.push_back(bkPt);
}

void BkPtSet::moveToUnverified(IBkPt* bkPt)
{
    if (std::erase(verified_, bkPt) != 0)
        unverified_.push_back(bkPt);
}

void BkPtSet::unList(IBkPt* bkPt)
{
    const bool removed = std::erase(unverified_, bkPt) != 0;
    removals_ += removed;
    dbkCheck(removed, "(removed)");
}

void BkPtSet::prtBkPts()
{
    if (!trace_enabled())
        return;
    for (IBkPt* bkPt : verified_)
        bkPt->print("VER");
    for (IBkPt* bkPt : unverified_)
        bkPt->print("UNVER");
}

void BkPtSet::verifyBkPts()
{
    TraceScope trace(trace_class::plain, "verifyBkPts");
    prtBkPts();
    bool anyChanged = false;
    const uint64_t removalsBefore = removals_;
    for (IBkPt* bkPt : std::vector<IBkPt*>(unverified_)) {
        // The call-backs of an earlier one's verify may have removed this one, or verified it.
        if (!stillListed(bkPt, removalsBefore) || std::ranges::find(unverified_, bkPt) == unverified_.end())
            continue;
        dbkCheck(!bkPt->bkPtIsVerified(), "(!bp->bkPtIsVerified())");
        bkPt->setChanged(false);
        if (bkPt->enabled())
            bkPt->verify();
        anyChanged |= bkPt->changed();
    }
    if (anyChanged)
        postBkptNtfyChanges();
    prtBkPts();
}

void BkPtSet::verifyBkPts(ILinkUnit* unit, UnitChange change)
{
    const bool loaded = change == UnitChange::ADDED;
    dbkTrace("verifyBkPts(%lu, %s)", static_cast<unsigned long>(unit ? unit->id() : 0), loaded ? "TRUE" : "FALSE");
    if (process_->processState() == ProcState::HELD)
        return;
    std::vector<IBkPt*> lost;
    const uint64_t removalsBefore = removals_;
    for (IBkPt* bkPt : std::vector<IBkPt*>(verified_)) {
        if (!stillListed(bkPt, removalsBefore))
            continue;
        bkPt->setChanged(false);
        if (bkPt->enabled() && !bkPt->reVerify(unit, change))
            lost.push_back(bkPt);
    }
    postBkptNtfyChanges();
    verifyBkPts();
    for (IBkPt* bkPt : lost) {
        if (!stillListed(bkPt, removalsBefore))
            continue;
        if (bkPt->bkPtIsVerified())
            bkPt->unVerify();
        else
            moveToUnverified(bkPt);
    }
    postBkptNtfyChanges();
}

void BkPtSet::unVerifyBkPts()
{
    for (IBkPt* bkPt : std::vector<IBkPt*>(verified_)) {
        bkPt->unVerify();
        bkPt->setChanged(true);
    }
    postBkptNtfyChanges();
}

void BkPtSet::postBkptNtfyChanges()
{
    // The client may delete this breakpoint or others when it is told: each is done with before it is told.
    const uint64_t removalsBefore = removals_;
    for (std::vector<IBkPt*>* list : {&verified_, &unverified_})
        for (IBkPt* bkPt : std::vector<IBkPt*>(*list)) {
            if (!stillListed(bkPt, removalsBefore) || !bkPt->changed())
                continue;
            bkPt->setChanged(false);
            IDbkBkPtClntOps* ops = process_->clntOps() ? bkPt->clntOps() : nullptr;
            if (!ops)
                continue;
            const bool verified = bkPt->bkPtIsVerified(), invalid = bkPt->bkPtIsInvalid();
            dbkTrace("postBkptNtfyChanges bkPt 0x%x isVer %d isInv %d", traced(bkPt), verified, invalid);
            ops->AddRef();
            ops->onVerified(verified, invalid);
            ops->Release();
        }
}

void BkPtSet::delAllBkPts()
{
    for (IBkPt* bkPt : std::vector<IBkPt*>(verified_))
        bkPt->unVerify();
    for (IBkPt* bkPt : std::vector<IBkPt*>(unverified_)) {
        dbkTrace("delBkPt 0x%x", traced(bkPt));
        ReleaseDbkIntf(bkPt->face());
    }
}

SrcBkPtLoc* BkPtSet::takeLocation()
{
    for (auto& vec : locationVecs_)
        for (SrcBkPtLoc& slot : *vec)
            if (!slot.owner)
                return &slot;
    locationVecs_.push_back(std::make_unique<std::vector<SrcBkPtLoc>>(32));
    return &locationVecs_.back()->front();
}

void BkPtSet::freeLocation(SrcBkPtLoc* location)
{
    *location = {};
}

} // namespace qz::dbk
