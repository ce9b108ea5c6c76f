// The base of every process of a session, local, remote or ORB: its ids and state, its threads, the blocking-thread
// stack, the options that every kind shares, the link-unit numbering and the operations of IDbkProc that need nothing
// of the program's kind.
#include "debugger/win32src/process/proc32.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/evaluation/eval32.h"
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/handlers/hndlr32.h"
#include "debugger/win32src/process/crossproc.h"
#include "debugger/win32src/process/disasm32.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <utility>

namespace qz::dbk {
namespace {

const char* flag_text(bool flag)
{
    return flag ? "TRUE" : "FALSE";
}

} // namespace

IProc::IProc(SessionView* session, DbkProcId_t id, IDbkProcClntOps* clntOps)
    : session_(session), clntOps_(clntOps), id_(id), defaultEvalKind_(session->opts().defaultEvaluator)
{
}

InterfaceIds IProc::interface_ids() const
{
    return platform::interface_list<IID_IDbkProc>;
}

void IProc::DbkRelease()
{
    clntOps_ = nullptr;
    if (disasm_) {
        disasm_->DbkRelease();
        disasm_ = nullptr;
    }
    DbkCom::DbkRelease();
}

HResult IProc::procType(uint32_t* kind, uint32_t* subKind)
{
    ApiScope scope(session_, "IProc::procType");
    if (kind)
        *kind = static_cast<uint32_t>(type_);
    if (subKind)
        *subKind = static_cast<uint32_t>(startMode_);
    return platform::S_OK;
}

HResult IProc::procState(uint32_t* state)
{
    return guarded_read(session_, "IProc::procState", state, [&] { return static_cast<uint32_t>(state_); });
}

HResult IProc::dbkProcId(DbkProcId_t* procId)
{
    return guarded_read(session_, "IProc::dbkProcId", procId, [&] { return id_; });
}

HResult IProc::dbkHostId(DbkHostId_t* hostId)
{
    return guarded_read(session_, "IProc::dbkHostId", hostId, [&] { return hostId_; });
}

HResult IProc::getThreadIds(DbkThreadId_t* ids, uint32_t capacity, uint32_t* count, DbkRet_t* ret)
{
    ApiScope scope(session_, "IProc::getThreadIds");
    for (uint32_t i = 0; i < threads_.size() && i < capacity && ids; ++i)
        ids[i] = threads_[i]->id();
    if (count)
        *count = static_cast<uint32_t>(threads_.size());
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

HResult IProc::getThread(DbkThreadId_t threadId, IDbkThread** thread)
{
    ApiScope scope(session_, "IProc::getThread");
    IThread* found = nullptr;
    for (IThread* candidate : threads_)
        if (candidate->id() == threadId)
            found = candidate;
    if (!found)
        dbkTrace("bogus DbkThreadId_t passed to IProc::getThread: %d", threadId);
    return give_counted(thread, found);
}

HResult IProc::getDisasm(IDbkDisasm** disasm)
{
    ApiScope scope(session_, "IProc::getDisasm");
    return platform::answer_interface<IDbkDisasm>(disasm_, reinterpret_cast<void**>(disasm));
}

HResult IProc::getLinkUnit(DbkLinkUnitId_t linkUnitId, IDbkLinkUnit** linkUnit)
{
    ApiScope scope(session_, "IProc::getLinkUnit");
    ILinkUnit* unit = linkUnitById(linkUnitId);
    return give_counted(linkUnit, unit);
}

HResult IProc::setClntOps(IDbkProcClntOps* clntOps)
{
    clntOps_ = platform::ComRef<IDbkProcClntOps>(clntOps);
    return platform::S_OK;
}

HResult IProc::getOpt(DbkOption* option, DbkRet_t* ret)
{
    ApiScope scope(session_, "IProc::getOpt");
    DbkRet_t result;
    if (!option || option->structSize != sizeof(DbkOption)) {
        result = DbkRet_t::err(DbkErr::badOption);
    } else {
        auto* value = reinterpret_cast<uint32_t*>(option->value);
        switch (option->kind) {
        case DbkProcOpt::STOP_ON_DLL_UNLOAD: *value = opts_.stopOnDllUnload; break;
        case DbkProcOpt::STOP_ON_DLL_LOAD: *value = opts_.stopOnDllLoad; break;
        case DbkProcOpt::FIRST_CHANCE_EXCPT: {
            auto* pair = reinterpret_cast<DbkRangeCount*>(option->value);
            auto* ranges = static_cast<DbkExceptRange*>(option->ranges);
            const uint32_t stored = static_cast<uint32_t>(opts_.firstChanceRanges.size());
            for (uint32_t i = 0; i < stored && i < pair->capacity && ranges; ++i)
                ranges[i] = opts_.firstChanceRanges[i];
            pair->count = stored;
            break;
        }
        case DbkProcOpt::ON_RESUME_SET_HANDLED: *value = opts_.onResumeSetHandled; break;
        case DbkProcOpt::TRACED_EVENTS_MASK: *value = opts_.tracedEventsMask; break;
        case DbkProcOpt::VARIABLE_VIEW_MASK: *value = opts_.variableViewMask; break;
        case DbkProcOpt::EVALUATOR_OPTION: {
            auto* pair = reinterpret_cast<DbkEvaluatorOption*>(option->value);
            if (!dbkCheck(pair->kind == DbkEvalOptKind::EOK_SEARCH_PATH || pair->kind == DbkEvalOptKind::EOK_SRC_PATH,
                          "(eo.kind >= EOK_SEARCH_PATH && eo.kind < evaluatorOptionKinds)")) {
                result = DbkRet_t::err(DbkErr::badOption);
                break;
            }
            const auto found = std::ranges::find_if(opts_.evaluatorOptions,
                                                    [&](const auto& entry) { return entry.first == pair->kind; });
            if (found == opts_.evaluatorOptions.end())
                result = DbkRet_t::err(DbkErr::badOption);
            else
                pair->value = found->second.c_str();
            break;
        }
        case DbkProcOpt::DISASM_HEX_CONST_OPTION:
        case DbkProcOpt::OLE_TRACING:
        case DbkProcOpt::ORB_TRACING: break;
        case DbkProcOpt::RESTRICT_TO_DEFAULT_EVALUATOR: *value = opts_.restrictToDefaultEvaluator; break;
        case DbkProcOpt::STOP_ON_THREAD_EXIT: *value = opts_.stopOnThreadExit; break;
        default: result = DbkRet_t::err(DbkErr::badOption);
        }
    }
    return give_value(ret, result);
}

HResult IProc::setOpt(const DbkOption* option, DbkRet_t* ret)
{
    ApiScope scope(session_, "IProc::setOpt");
    DbkRet_t result;
    if (!option || option->structSize != sizeof(DbkOption)) {
        result = DbkRet_t::err(DbkErr::badOption);
    } else {
        const auto* value = reinterpret_cast<const uint32_t*>(option->value);
        auto flag = [&](bool& field, const char* format) {
            field = *value != 0;
            dbkTrace(format, flag_text(field));
        };
        switch (option->kind) {
        case DbkProcOpt::STOP_ON_DLL_UNLOAD: flag(opts_.stopOnDllUnload, "IProc::setOpt STOP_ON_DLL_UNLOAD %s"); break;
        case DbkProcOpt::STOP_ON_DLL_LOAD: flag(opts_.stopOnDllLoad, "IProc::setOpt STOP_ON_DLL_LOAD %s"); break;
        case DbkProcOpt::FIRST_CHANCE_EXCPT: {
            const auto* pair = reinterpret_cast<const DbkRangeCount*>(option->value);
            const auto* ranges = static_cast<const DbkExceptRange*>(option->ranges);
            dbkTrace("IProc::setOpt 1STCHANCE_EXCPT nranges %d", pair->capacity);
            opts_.firstChanceRanges.assign(ranges, ranges + (ranges ? pair->capacity : 0));
            for (const DbkExceptRange& range : opts_.firstChanceRanges)
                dbkTrace("IProc::setOpt 1STCHANCE_EXCPT low 0x%x high 0x%x", range.low, range.high);
            break;
        }
        case DbkProcOpt::ON_RESUME_SET_HANDLED:
            flag(opts_.onResumeSetHandled, "IProc::setOpt ON_RESUME_SET_HANDLED %s");
            break;
        case DbkProcOpt::TRACED_EVENTS_MASK:
            opts_.tracedEventsMask = *value;
            dbkTrace("IProc::setOpt TRACED_EVENTS_MASK 0x%x", *value);
            break;
        case DbkProcOpt::VARIABLE_VIEW_MASK:
            opts_.variableViewMask = *value;
            dbkTrace("IProc::setOpt VARIABLE_VIEW_MASK 0x%x", *value);
            break;
        case DbkProcOpt::EVALUATOR_OPTION: {
            const auto* pair = reinterpret_cast<const DbkEvaluatorOption*>(option->value);
            dbkTrace("IProc::setOpt EVALUATOR_OPTION %d", static_cast<int>(pair->kind));
            std::erase_if(opts_.evaluatorOptions, [&](const auto& entry) { return entry.first == pair->kind; });
            opts_.evaluatorOptions.emplace_back(pair->kind, pair->value ? pair->value : "");
            handEvaluatorOption(pair->kind, opts_.evaluatorOptions.back().second);
            break;
        }
        case DbkProcOpt::DISASM_HEX_CONST_OPTION: {
            const char* text = *reinterpret_cast<const char* const*>(option->value);
            opts_.disasmHexConst = text ? text : "";
            opts_.hexConstSet = text != nullptr;
            dbkTrace("IProc::setOpt DISASM_HEX_CONST_OPTION %s", opts_.disasmHexConst.c_str());
            break;
        }
        case DbkProcOpt::OLE_TRACING:
        case DbkProcOpt::ORB_TRACING: break;
        case DbkProcOpt::RESTRICT_TO_DEFAULT_EVALUATOR: opts_.restrictToDefaultEvaluator = *value != 0; break;
        case DbkProcOpt::STOP_ON_THREAD_EXIT:
            flag(opts_.stopOnThreadExit, "IProc::setOpt STOP_ON_THREAD_EXIT %s");
            break;
        default: result = DbkRet_t::err(DbkErr::badOption);
        }
    }
    return give_value(ret, result);
}

void IProc::addThread(IThread* thread)
{
    if (!firstThread_)
        firstThread_ = thread;
    threads_.push_back(thread);
}

void IProc::delThread(IThread* thread)
{
    thread->setState(DbkTState::EXITED);
    if (session_)
        session_->crossProcStepMap().dropThread(thread);
    if (firstThread_ == thread)
        firstThread_ = nullptr;
    const auto found = std::ranges::find(threads_, thread);
    if (found != threads_.end()) {
        threads_.erase(found);
        thread->DbkRelease();
    }
    dbkTrace("IProc::delThread nThread %d", static_cast<int>(threads_.size()));
    if (threads_.empty())
        firstThread_ = nullptr;
    else if (!firstThread_)
        firstThread_ = threads_.front();
}

void IProc::pushBlockingThreadId(uint32_t osThreadId)
{
    if (!dbkCheck(nBlockingIds_ < static_cast<int>(blockingIds_.size()),
                  "( _nBlockEventThreadIds <= MAX_BLOCKING_EVENTS )"))
        return;
    blockingIds_[nBlockingIds_++] = osThreadId;
}

void IProc::popBlockingThreadId()
{
    if (dbkCheck(nBlockingIds_ > 0, "( _nBlockEventThreadIds > 0 )"))
        --nBlockingIds_;
}

uint32_t IProc::topBlockingThreadId() const
{
    dbkCheck(nBlockingIds_ >= 0, "( _nBlockEventThreadIds >= 0 )");
    return nBlockingIds_ > 0 ? blockingIds_[nBlockingIds_ - 1] : 0;
}

bool IProc::standsStill() const
{
    return !blockedOnEvent_ && std::ranges::all_of(threads_, [](IThread* thread) {
        return thread->isStopped() && thread->suspendSetting() != Tsusp::SUSPENDED;
    });
}

void IProc::suspendedByEvent(uint32_t osThreadId)
{
    TraceScope trace(trace_class::plain, "IProc:suspendedByEvent 0x%x", osThreadId);
    for (IThread* base : threads_) {
        auto* thread = static_cast<W32Thread*>(base);
        thread->context()->invalidate();
        if (thread->osThreadId() == osThreadId)
            thread->markSuspended(Tsusp::EVENT_REPORTED);
        else if (thread->suspendSetting() == Tsusp::SUSPENDED)
            thread->markSuspended(Tsusp::EVENTSYMPATHY_AND_SUSPENDED);
        else if (thread->suspendSetting() == Tsusp::NOT_SUSPENDED)
            thread->markSuspended(Tsusp::EVENT_SYMPATHY);
        else if (thread->suspendSetting() > Tsusp::NOT_SUSPENDED) {
            dbkTrace("IProc::suspendedByEvent( tId 0x%x ) invalid Tsusp for osTid 0x%x", osThreadId,
                     thread->osThreadId());
            dbkCheck(false, "(!\"IProc::suspendedByEvent() : invalid thread\" \" suspend state\")");
        }
        dbkTrace("threadOsId 0x%x -> %s", thread->osThreadId(),
                 enumText(TextTable::suspendSetting, static_cast<uint32_t>(thread->suspendSetting())));
    }
    suspendingThreadId_ = osThreadId;
    blockedOnEvent_ = true;
}

void IProc::resumeFromEvent(ContVal value)
{
    TraceScope trace(trace_class::plain, "IProc::resumeFromEvent %s(0x%x) suspThreadId 0x%x blokTid 0x%x blkOnEv %d",
                     enumText(TextTable::continueValue, static_cast<uint32_t>(value)), static_cast<unsigned>(value),
                     suspendingThreadId_, topBlockingThreadId(), blockedOnEvent_);
    SessionView* session = session_;
    if (value == ContVal::NO_CONTINUE) {
        W32Thread* stopping = static_cast<W32Proc*>(this)->threadByOsId(topBlockingThreadId());
        if (!stopping)
            stopping = static_cast<W32Thread*>(firstThread_);
        if (!dbkCheck(stopping != nullptr, "(suspendingThread)"))
            return;
        hndlrs_.markHndlrsCompleted(stopping);
        stopping->stopReported = false;
        session->queueNoContinue(stopping);
        blockedOnEvent_ = false;
        return;
    }
    bool anySuspended = false;
    const uint32_t blocking = topBlockingThreadId();
    for (IThread* base : threads_) {
        auto* thread = static_cast<W32Thread*>(base);
        const Tsusp setting = thread->suspendSetting();
        dbkTrace("resumeFromEvent osThreadId 0x%x stop: %s suspend: %s", thread->osThreadId(),
                 enumText(TextTable::threadState, static_cast<uint32_t>(thread->state())),
                 enumText(TextTable::suspendSetting, static_cast<uint32_t>(setting)));
        anySuspended |= setting != Tsusp::NOT_SUSPENDED;
        if (!thread->isStopped())
            continue;
        const bool isBlocking = thread->osThreadId() == blocking;
        if (setting == Tsusp::EVENT_SYMPATHY || (setting == Tsusp::EVENT_REPORTED && isBlocking))
            thread->markSuspended(Tsusp::NOT_SUSPENDED);
        else if (setting == Tsusp::EVREPORTED_AND_SUSPENDED && isBlocking)
            thread->setSuspendSettingOnly(Tsusp::SUSPENDED);
        else if (setting != Tsusp::EVENT_REPORTED && setting != Tsusp::EVREPORTED_AND_SUSPENDED)
            dbkTrace("ERROR resumeFromEvent unexpected whySuspend state %d for tOsId 0x%x", static_cast<int>(setting),
                     thread->osThreadId());
    }
    if (anySuspended)
        session->queueContinue(value, this);
    blockedOnEvent_ = false;
}

const std::string& IProc::programPath() const
{
    static const std::string none;
    return none;
}

bool IProc::readMemoryNoPatch(uint32_t, uint32_t, uint8_t*, uint32_t* read, uint32_t*)
{
    if (read)
        *read = 0;
    return false;
}

const std::vector<PEFile*>& IProc::modules() const
{
    static const std::vector<PEFile*> none;
    return none;
}

PEFile* IProc::peFileMap(uint32_t) const
{
    return nullptr;
}

DbkRet_t IProc::getMemory(uint32_t, uint32_t, uint8_t*, uint32_t* read)
{
    if (read)
        *read = 0;
    return DbkRet_t::err(DbkErr::memoryAccess);
}

DbkLinkUnitId_t IProc::linkUnitIdFor(const void* evaluator, uint32_t index, bool create)
{
    for (const CodePosEntry& entry : codePosMap_)
        if (entry.evaluator == evaluator && entry.index == index)
            return entry.id;
    if (!create)
        return linkUnitIdBit;
    const DbkLinkUnitId_t id = linkUnitIdBit | ++codePosCounter_;
    codePosMap_.push_back({id, index, evaluator});
    return id;
}

} // namespace qz::dbk
