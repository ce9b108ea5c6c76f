// The event breakpoints of a process: the memory checker's, which stops at the events that the checker reports, the
// exception-event breakpoint, which stops where the program throws or catches a C++ exception, and the ORB event
// breakpoint. Each process has at most one of each kind.
#include "debugger/win32src/breakpoints/bkpt.h"
#include "debugger/win32src/handlers/evhndlr.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/tcontext.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace qz::dbk {
namespace {

constexpr size_t xev_record_size = 120;
constexpr uint32_t xev_notify_offset = 12, xev_present_offset = 16, xev_kind_offset = 20, xev_pc_offset = 24,
                   xev_name_length_offset = 36, xev_name_offset = 40;

const char* xev_kind_text(uint32_t kind)
{
    return enumText(TextTable::cppExceptionEvent, kind);
}

bool write_word(W32ProcView* process, uint32_t address, uint32_t value)
{
    uint32_t written = 0;
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    return process->setMemory(address, 4, bytes, &written).isOk() && written == 4;
}

uint32_t word_at(const uint8_t* record, uint32_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, record + offset, 4);
    return value;
}

} // namespace

// ---- the memory checker's event breakpoint

InterfaceIds IQGEvBkPt::interface_ids() const
{
    return platform::interface_list<IID_IDbkBkPt, IID_IDbkQGEvBkPt>;
}

uint32_t IQGEvBkPt::getQGEvCounter()
{
    dbkCheck(isVerified_, "getQGEvCounter() while unverified");
    return process_->bkPts().qgEvCounter;
}

void IQGEvBkPt::setQGEvCounter(uint32_t value)
{
    dbkCheck(isVerified_, "setQGEvCounter() while unverified");
    process_->bkPts().qgEvCounter = value;
}

uint32_t IQGEvBkPt::incQGEvCounter()
{
    dbkCheck(isVerified_, "getQGEvCounter() while unverified");
    return ++process_->bkPts().qgEvCounter;
}

bool IQGEvBkPt::place()
{
    PEFile* library = nullptr;
    for (PEFile* module : process_->modules())
        if (strcasecmp(module->name().c_str(), "QG32.DLL") == 0 ||
            (module->name().size() > 9 &&
             strcasecmp(module->name().c_str() + module->name().size() - 9, "\\QG32.DLL") == 0) ||
            (module->name().size() > 9 &&
             strcasecmp(module->name().c_str() + module->name().size() - 9, "/QG32.DLL") == 0))
            library = module;
    if (!library)
        return false;
    breakFlagAddr_ = library->findExport("_QG_DBG_BREAK");
    evAddr_ = library->findExport("_QG_DBG_ADDR");
    breakAddr_ = library->findExport("_QG_DBG_STOP");
    errNumAddr_ = library->findExport("__qg_errnum");
    debuggedAddr_ = library->findExport("_QG_DBG_ON");
    if (!breakFlagAddr_ || !evAddr_ || !breakAddr_ || !debuggedAddr_)
        return false;
    uint32_t flag = 0;
    dbkCheck(read_word(process_, breakFlagAddr_, flag), "could not get Memsentry Break Flag");
    dbkCheck(write_word(process_, breakFlagAddr_, 1), "could not set Memsentry Break Flag");
    dbkCheck(write_word(process_, debuggedAddr_, 1), "could not set Memsentry Being Debugged Flag");
    handler_ = process_->hndlrs().addAddrBreakHndlr(breakAddr_, &IQGEvBkPt::addrBreakCallBack, this, nullptr,
                                                    EvHndlrs::Insert::NOW);
    return handler_ != nullptr;
}

void IQGEvBkPt::verify()
{
    if (!isVerified_) {
        const uint32_t counter = process_->bkPts().qgEvCounter;
        if (place()) {
            unplaced_ = 0;
            isVerified_ = true;
            isInvalid_ = false;
            changed_ = true;
            process_->bkPts().qgEvCounter = counter - 1;
        }
    }
    IBkPt::verify();
}

void IQGEvBkPt::unVerify()
{
    dbkTrace("IQGEvBkPt(0x%x)::unVerify() isVerified %d", traced(this), isVerified_);
    if (isVerified_) {
        if (!process_->exited())
            process_->bkPts().qgEvCounter -= 1;
        process_->hndlrs().delAddrBreakHndlr(breakAddr_, &IQGEvBkPt::addrBreakCallBack, this, nullptr);
        handler_ = nullptr;
        unplaced_ = 1;
        isVerified_ = false;
        changed_ = true;
    }
    IBkPt::unVerify();
}

bool IQGEvBkPt::addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread)
{
    auto* self = static_cast<IQGEvBkPt*>(context);
    dbkTrace("IQGEvBkPt addrBreakCallBack at 0x%x proc %d thread %d", address, process->id(), thread->id());
    dbkCheck(read_word(process, self->evAddr_, self->curEv_), "could not get Memsentry current event address");
    W32TContext* context32 = thread->context();
    context32->ip(); // reads the registers unless they are held already
    context32->block().Eip = self->curEv_;
    context32->block().Esp += 4;
    if (!process->clntOps() || !self->clntOps_)
        return false;
    uint32_t answer = 0;
    self->clntOps_->whenOccurs(self->curEv_, thread->asInterface(), &answer);
    if (answer != 1)
        return false;
    thread->changeWhyStopped(DbkTStop::QG_EVENT);
    return true;
}

void IQGEvBkPt::print(const char* prefix)
{
    dbkTrace("%s bkPt IQGEv %x isVer %d isInv %dcurEv 0x%x evAddr 0x%x breakAddr 0x%x", prefix, traced(this),
             isVerified_, isInvalid_, curEv_, evAddr_, breakAddr_);
}

// ---- the exception-event breakpoint

InterfaceIds W32XEvBkPt::interface_ids() const
{
    return platform::interface_list<IID_IDbkBkPt, IID_IDbkXEvBkPt>;
}

void W32XEvBkPt::verify()
{
    TraceScope trace(trace_class::plain, "W32XEvBkPt::verify()");
    for (PEFile* module : process_->modules()) {
        const uint32_t recordAddress = module->findExport("__DebuggerHookData");
        if (recordAddress == 0 ||
            std::ranges::any_of(places_, [&](const Place& place) { return place.recordAddress == recordAddress; }))
            continue;
        uint8_t record[xev_record_size] = {};
        uint32_t moved = 0;
        if (!process_->getMemory(recordAddress, xev_record_size, record, &moved).isOk() || moved != xev_record_size) {
            dbkTrace("ERROR : W32XEvBkPt::verify could not read exception data at 0x%x", recordAddress);
            dbkCheck(false, "W32XEvBkPt::verify could not read exception data");
            continue;
        }
        const uint32_t present = 1;
        std::memcpy(record + xev_present_offset, &present, 4);
        if (!dbkCheck(process_->setMemory(recordAddress, xev_record_size, record, &moved).isOk(),
                      "W32XEvBkPt::verify could not write exception data"))
            continue;
        const uint32_t notify = word_at(record, xev_notify_offset);
        AddrBreakHndlr* handler = process_->hndlrs().addAddrBreakHndlr(notify, &W32XEvBkPt::addrBreakCallBack, this,
                                                                       nullptr, EvHndlrs::Insert::NOW);
        if (!handler)
            continue;
        places_.push_back({handler, recordAddress});
        unplaced_ = 0;
        if (!isVerified_)
            changed_ = true;
        isVerified_ = true;
        isInvalid_ = false;
    }
    IBkPt::verify();
}

bool W32XEvBkPt::reVerify(ILinkUnit* unit, UnitChange change)
{
    const bool loaded = change == UnitChange::ADDED;
    // A module that brings its own run-time library adds a hook record; one that goes takes its handler along.
    if (!loaded && unit && unit->module()) {
        PEFile* module = unit->module();
        std::erase_if(places_, [&](const Place& place) {
            if (!module->contains(place.recordAddress))
                return false;
            process_->hndlrs().delAddrBreakHndlr(place.handler->address(), &W32XEvBkPt::addrBreakCallBack, this,
                                                 nullptr);
            return true;
        });
    } else if (loaded) {
        verify();
    }
    if (places_.empty() && isVerified_) {
        isVerified_ = false;
        unplaced_ = 1;
        changed_ = true;
    }
    return !places_.empty();
}

void W32XEvBkPt::unVerify()
{
    dbkTrace("W32XEvBkPt::unVerify() isVerified %d", isVerified_);
    if (isVerified_) {
        for (const Place& place : places_)
            process_->hndlrs().delAddrBreakHndlr(place.handler->address(), &W32XEvBkPt::addrBreakCallBack, this,
                                                 nullptr);
        places_.clear();
        unplaced_ = 1;
        isVerified_ = false;
        isInvalid_ = false;
        changed_ = true;
    }
    IBkPt::unVerify();
}

bool W32XEvBkPt::addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread)
{
    auto* self = static_cast<W32XEvBkPt*>(context);
    dbkTrace("W32XEvBkPt addrBreakCallBack at 0x%x proc %d thread %d", address, process->id(), thread->id());
    const auto place =
        std::ranges::find_if(self->places_, [&](const Place& p) { return p.handler->address() == address; });
    if (!dbkCheck(place != self->places_.end(), "W32XEvBkPt::addrBreakCallBack breakpoint at unexpected location"))
        return false;
    std::array<uint8_t, xev_record_size>& record = thread->xevRecord;
    uint32_t moved = 0;
    if (!dbkCheck(process->getMemory(place->recordAddress, xev_record_size, record.data(), &moved).isOk() &&
                      moved == xev_record_size,
                  "W32XEvBkPt::addrBreakCallBack could not read exception data"))
        return false;
    dbkTrace("W32XEvBkPt::addrBreakCallBack event : %s", xev_kind_text(word_at(record.data(), xev_kind_offset)));
    thread->changeWhyStopped(DbkTStop::XEV);
    if (!process->clntOps() || !self->clntOps_)
        return false;
    uint32_t answer = 0;
    self->clntOps_->whenOccurs(address, thread->asInterface(), &answer);
    return answer == 1;
}

HResult W32XEvBkPt::occurInfo(IDbkThread* threadFace, DbkXEvInfo* info, DbkRet_t* ret)
{
    ApiScope scope(process_->session(), "IXEvBkPt::occurInfo");
    DbkRet_t result = DbkRet_t::err(DbkErr::badArgument);
    DbkXEvInfo filled;
    W32ThreadView* thread = nullptr;
    for (W32ThreadView* candidate : process_->w32Threads())
        if (candidate->asInterface() == threadFace)
            thread = candidate;
    if (thread && thread->whyStopped().has(DbkTStop::XEV) && thread->isStopped()) {
        const uint8_t* record = thread->xevRecord.data();
        const uint32_t kind = word_at(record, xev_kind_offset);
        dbkTrace("W32XEvBkPt::occurInfo tOsId 0x%x event : %s", thread->osThreadId(), xev_kind_text(kind));
        static constexpr uint32_t info_kinds[] = {0, 3, 5, 6, 8, 7};
        if (kind >= 1 && kind <= 5) {
            filled.kind = info_kinds[kind];
            filled.pc = word_at(record, xev_pc_offset);
            result = DbkRet_t::ok();
            if (kind == 1 || kind == 2) {
                const uint32_t nameAddress = word_at(record, xev_name_offset);
                const uint32_t length = std::min<uint32_t>(word_at(record, xev_name_length_offset), 255);
                dbkTrace(kind == 1 ? "W32XEvBkPt:: throwPC 0x%x typeName at 0x%x len %d"
                                   : "W32XEvBkPt:: catchPC 0x%x typeName at 0x%x len %d",
                         filled.pc, nameAddress, length);
                uint32_t moved = 0;
                const bool read =
                    length == 0 ||
                    process_->getMemory(nameAddress, length, reinterpret_cast<uint8_t*>(filled.name), &moved).isOk();
                dbkCheck(read, kind == 1 ? "W32XEvBkPt::occurInfo could not read throw type Name"
                                         : "W32XEvBkPt::occurInfo could not read catch type Name");
                filled.name[read ? std::min(moved, length) : 0] = 0;
            }
        }
    }
    if (info)
        *info = filled;
    if (ret)
        *ret = result;
    return platform::S_OK;
}

void W32XEvBkPt::print(const char* prefix)
{
    dbkTrace("%s bkPt IXEv %x isVer %d isInv %d ", prefix, traced(this), isVerified_, isInvalid_);
}

// ---- the ORB event breakpoint

InterfaceIds W32OrbEvBkPt::interface_ids() const
{
    return platform::interface_list<IID_IDbkBkPt, IID_IDbkOrbEvBkPt>;
}

void W32OrbEvBkPt::verify()
{
    dbkTrace("W32ProcEvBkPt::verify()");
    if (!isVerified_) {
        isVerified_ = true;
        isInvalid_ = false;
        changed_ = true;
    }
    IBkPt::verify();
}

void W32OrbEvBkPt::unVerify()
{
    dbkTrace("W32ProcEvBkPt::unverify()");
    if (isVerified_)
        changed_ = true;
    isVerified_ = false;
    isInvalid_ = false;
    IBkPt::unVerify();
}

// The texts of the answered record belong to the breakpoint and stay good until its next hit.
HResult W32OrbEvBkPt::occurInfo(DbkOrbEvent* event, DbkRet_t* ret)
{
    ApiScope scope(process_->session(), "W32OrbEvBkPt::occurInfo");
    dbkTrace("W32OrbEvBkPt::occurInfo");
    if (event && hit_)
        *event = lastEvent_.event();
    if (ret)
        *ret = hit_ && event ? DbkRet_t::ok() : DbkRet_t::err(DbkErr::badArgument);
    return platform::S_OK;
}

void W32OrbEvBkPt::print(const char* prefix)
{
    dbkTrace("%s bkPt IOrbEv %x isVer %d isInv %d ", prefix, traced(this), isVerified_, isInvalid_);
}

} // namespace qz::dbk
