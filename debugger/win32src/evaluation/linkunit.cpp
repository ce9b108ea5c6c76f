// Link units and the kernel's two evaluators of modules: the source evaluator over the reader of debug information,
// and the assembler evaluator over the exports.
#include "debugger/win32src/evaluation/linkunit.h"

#include "compiler/ide/debuginfo/debug_reader.h"
#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace qz::dbk {
namespace {

void answer_ok(DbkRet_t* ret, uint32_t count = 0)
{
    if (!ret)
        return;
    *ret = DbkRet_t::okCount(count);
}

} // namespace

// ---- the base

ILinkUnit::ILinkUnit(IEvaluatorBase* evaluator, PEFile* module, DbkLinkUnitId_t id, uint32_t entry)
    : evaluator_(evaluator), module_(module), id_(id), name_(module->name()), path_(module->path()), entry_(entry),
      base_(module->imageBase())
{
}

ProcView* ILinkUnit::process() const
{
    return evaluator_->process();
}

InterfaceIds ILinkUnit::interface_ids() const
{
    return platform::interface_list<IID_IDbkLinkUnit>;
}

void ILinkUnit::DbkRelease()
{
    if (module_)
        std::erase(module_->linkUnits, this);
    clntOps_ = nullptr;
    module_ = nullptr;
    DbkCom::DbkRelease();
}

HResult ILinkUnit::linkUnitId(DbkLinkUnitId_t* id)
{
    return guarded_read(process()->session(), "ILinkUnit::linkunitId", id, [&] { return id_; });
}

HResult ILinkUnit::entryPoint(DbkTargetAddr* address)
{
    return guarded_read(process()->session(), "ILinkUnit::entryPoint", address, [&] { return entry_; });
}

HResult ILinkUnit::baseAddress(DbkTargetAddr* address)
{
    return guarded_read(process()->session(), "ILinkUnit::baseAddress", address, [&] { return base_; });
}

HResult ILinkUnit::moduleName(const char** name)
{
    return guarded_read(process()->session(), "ILinkUnit::moduleName", name, [&] { return name_.c_str(); });
}

HResult ILinkUnit::pathName(const char** path, uint32_t* fileTime)
{
    ApiScope scope(process()->session(), "ILinkUnit::pathName");
    if (!dbkCheck(path != nullptr, "pathNamePtr"))
        return platform::S_OK;
    *path = path_.c_str();
    struct stat status = {};
    if (fileTime && !path_.empty() && stat(path_.c_str(), &status) == 0)
        *fileTime = static_cast<uint32_t>(status.st_mtime);
    return platform::S_OK;
}

HResult ILinkUnit::hasDbgInfo(uint32_t* flag)
{
    return guarded_read(process()->session(), "ILinkUnit::hasDbgInfo", flag, [&] { return hasDebugInfo_ ? 1 : 0; });
}

HResult ILinkUnit::setClntOps(IDbkLinkUnitClntOps* clntOps)
{
    clntOps_ = platform::ComRef<IDbkLinkUnitClntOps>(clntOps);
    return platform::S_OK;
}

std::vector<uint32_t> ILinkUnit::lineCodeAddresses(const std::string& file, uint32_t line)
{
    std::vector<uint32_t> addresses;
    const uint32_t index = fileIndexOf(file);
    if (index == 0)
        return addresses;
    visitLineCodes(index, line, [&](uint32_t address) {
        addresses.push_back(address);
        return true;
    });
    return addresses;
}

// ---- units with debug information

LinkUnit32::LinkUnit32(IEvaluatorBase* evaluator, PEFile* module, DbkLinkUnitId_t id, int slot, uint32_t entry,
                       bool hasDebugInfo)
    : ILinkUnit(evaluator, module, id, entry), slot_(slot)
{
    hasDebugInfo_ = hasDebugInfo;
}

debuginfo::DebugReader* LinkUnit32::reader() const
{
    return slot_ < 0 ? nullptr : &static_cast<EvalSource*>(evaluator_)->reader();
}

void LinkUnit32::DbkRelease()
{
    dbkTrace("SymTab32::DbkRelease() index %d", slot_);
    if (debuginfo::DebugReader* lines = reader())
        lines->releaseModule(slot_, true);
    slot_ = -1;
    ILinkUnit::DbkRelease();
}

HResult LinkUnit32::getFuncEntryPoints(DbkRet_t* ret)
{
    ApiScope scope(process()->session(), "LinkUnit32::getFuncEntryPoints");
    uint32_t count = 0;
    if (debuginfo::DebugReader* lines = reader())
        count = lines->getFuncEntryPoints(slot_, [&](uint32_t address, std::string_view name) -> uint32_t {
            uint32_t result = 0;
            if (clntOps_) {
                const std::string text(name);
                clntOps_->entryPointInfo(text.c_str(), address, 0, 0, &result);
            }
            return result;
        });
    answer_ok(ret, count);
    return platform::S_OK;
}

HResult LinkUnit32::getFileCnt(uint32_t* count)
{
    ApiScope scope(process()->session(), "LinkUnit32::getFileCnt");
    debuginfo::DebugReader* lines = reader();
    if (count)
        *count = lines ? lines->getFileCount(slot_) & 0xFFFF : 0;
    return platform::S_OK;
}

HResult LinkUnit32::getFileName(uint32_t index, const char** name)
{
    ApiScope scope(process()->session(), "LinkUnit32::getFileName");
    debuginfo::DebugReader* lines = reader();
    std::optional<std::string> text;
    if (lines)
        text = lines->getFileName(slot_, static_cast<int16_t>(index));
    fileName_ = text.value_or("");
    if (name)
        *name = text ? fileName_.c_str() : nullptr;
    return platform::S_OK;
}

HResult LinkUnit32::setFileName(uint32_t index, const char* name, DbkRet_t* ret)
{
    ApiScope scope(process()->session(), "LinkUnit32::setFileName");
    if (debuginfo::DebugReader* lines = reader())
        lines->setFileName(slot_, static_cast<int32_t>(index), name);
    answer_ok(ret);
    return platform::S_OK;
}

HResult LinkUnit32::getFileIndex(const char* name, uint32_t* index)
{
    return guarded_read(process()->session(), "LinkUnit32::getFileIndex", index,
                        [&] { return name ? fileIndexOf(name) : 0; });
}

HResult LinkUnit32::getCompUnitCnt(uint32_t* count, DbkRet_t* ret)
{
    ApiScope scope(process()->session(), "LinkUnit32::getCompUnitCnt");
    debuginfo::DebugReader* lines = reader();
    if (count)
        *count = lines ? lines->getCompUnitCount(slot_) : 0;
    answer_ok(ret);
    return platform::S_OK;
}

HResult LinkUnit32::getCompUnitNames(uint32_t firstIndex, DbkRet_t* ret)
{
    ApiScope scope(process()->session(), "LinkUnit32::getCompUnitNames");
    uint32_t count = 0;
    // The reader gives (last file, first file, unit, name); the client takes them the other way round.
    if (debuginfo::DebugReader* lines = reader())
        count = lines->getCompUnitNames(
            slot_, firstIndex, [&](int32_t lastFile, int32_t firstFile, uint32_t unit, std::string_view name) {
                uint32_t result = 0;
                if (clntOps_) {
                    const std::string text(name);
                    clntOps_->compUnitInfo(text.c_str(), unit, static_cast<uint32_t>(firstFile),
                                           static_cast<uint32_t>(lastFile), &result);
                }
                return result;
            });
    answer_ok(ret, count);
    return platform::S_OK;
}

HResult LinkUnit32::getCompUnitEntryPoints(uint32_t, DbkRet_t* ret)
{
    ApiScope scope(process()->session(), "LinkUnit32::getCompUnitEntryPoints");
    answer_ok(ret);
    return platform::S_OK;
}

std::optional<LineAt> LinkUnit32::lineAt(uint32_t address)
{
    debuginfo::DebugReader* lines = reader();
    if (!lines || !hasDebugInfo_)
        return std::nullopt;
    uint32_t start = 0, size = 0;
    const debuginfo::SourcePosition found = lines->findSourceLine(address, &start, &size);
    if (found.module != slot_ || found.line <= 0 || found.file <= 0)
        return std::nullopt;
    return LineAt{{static_cast<uint32_t>(found.file), static_cast<uint32_t>(found.line), id_}, start, size};
}

uint32_t LinkUnit32::visitLineCodes(uint32_t file, uint32_t line, const AddressVisitor& visit)
{
    debuginfo::DebugReader* lines = reader();
    if (!lines || !hasDebugInfo_)
        return 0;
    // The reader's enumeration ends on a non-zero answer.
    return lines->findLineCodesIter(static_cast<int32_t>(file), static_cast<int32_t>(line), slot_,
                                    [&](uint32_t address) -> uint32_t { return visit(address) ? 0 : 1; });
}

uint32_t LinkUnit32::visitSrcLines(uint32_t file, uint32_t firstLine, const LineVisitor& visit)
{
    debuginfo::DebugReader* lines = reader();
    if (!lines || !hasDebugInfo_)
        return 0;
    return lines->getSrcLines(static_cast<int32_t>(file), static_cast<int32_t>(firstLine), slot_,
                              [&](uint32_t number) -> uint32_t { return visit(number) ? 1 : 0; });
}

uint32_t LinkUnit32::fileIndexOf(const std::string& name)
{
    debuginfo::DebugReader* lines = reader();
    dbkTrace("Eval32::getFileIndex_impl : %s", name.c_str());
    const int32_t index = lines ? lines->getFileIndex(slot_, name) : 0;
    return index > 0 ? static_cast<uint32_t>(index) : 0;
}

// Each code range of the unit's files, and in it the line entries: one pass over the tables.
std::vector<uint32_t> LinkUnit32::lineStarts()
{
    std::vector<uint32_t> starts;
    debuginfo::DebugReader* lines = reader();
    if (!lines || !hasDebugInfo_)
        return starts;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    lines->getCompUnitEntryPoints(slot_, [&](uint32_t size, uint32_t start) -> uint32_t {
        ranges.emplace_back(start, size);
        return 1;
    });
    for (const auto& [start, size] : ranges)
        lines->getEntryPointInfo(start, size, [&](uint32_t address, int32_t, int32_t line, int32_t slot) -> uint32_t {
            if (slot == slot_ && line > 0)
                starts.push_back(address);
            return 1;
        });
    std::ranges::sort(starts);
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

bool LinkUnit32::describeSymbol(uint32_t address, std::string& text)
{
    debuginfo::DebugReader* lines = reader();
    if (!lines || !hasDebugInfo_)
        return false;
    const int saved = lines->current_slot();
    lines->select_debug_module(slot_);
    uint32_t words[2] = {};
    bool thunk = false;
    // The linker's stub of an import has no symbol: the one below it would name some other function.
    constexpr size_t longestImportName = 300;
    const std::optional<std::string> stub = lines->import_stub_name(longestImportName, address);
    const debuginfo::DebugSymbol* symbol = stub ? nullptr : lines->symbol_for_address(address, words, &thunk);
    bool found = false;
    if (stub) {
        text = *stub;
        found = true;
    } else if (symbol && symbol->name != 0 && symbol->value <= address) {
        text = lines->debug_name_display(symbol->name);
        if (address != symbol->value) {
            char offset[16];
            std::snprintf(offset, sizeof offset, "+0x%x", address - symbol->value);
            text += offset;
        }
        found = !text.empty();
    }
    lines->restore_selection(saved);
    return found;
}

bool LinkUnit32::procedureName(uint32_t address, std::string& text)
{
    debuginfo::DebugReader* lines = reader();
    if (!lines || !hasDebugInfo_)
        return false;
    const int saved = lines->current_slot();
    lines->select_debug_module(slot_);
    const std::optional<std::string> name = lines->queryProcedureSymbol(address);
    lines->restore_selection(saved);
    if (!name)
        return false;
    text = *name;
    return true;
}

uint32_t LinkUnit32::enclosingProcedure(uint32_t)
{
    // The compiler's evaluator leaves the question unanswered, and so does this one.
    return 0;
}

// ---- units without debug information

HResult LinkUnitAsm::getFuncEntryPoints(DbkRet_t* ret)
{
    ApiScope scope(process()->session(), "LinkUnitAsm::getFuncEntryPoints");
    uint32_t calls = 0;
    if (module_ && clntOps_)
        for (const PEFile::NamedExport& entry : module_->namedExports()) {
            uint32_t result = 0;
            ++calls;
            clntOps_->entryPointInfo(entry.name.c_str(), entry.address, 0, 0, &result);
            if (result == 0)
                break;
        }
    answer_ok(ret, calls);
    return platform::S_OK;
}

HResult LinkUnitAsm::getFileCnt(uint32_t* count)
{
    return give_value(count, 0);
}

HResult LinkUnitAsm::getFileName(uint32_t, const char** name)
{
    return give_value(name, nullptr);
}

HResult LinkUnitAsm::setFileName(uint32_t, const char*, DbkRet_t* ret)
{
    return give_value(ret, DbkRet_t::err(DbkErr::badArgument));
}

HResult LinkUnitAsm::getFileIndex(const char*, uint32_t* index)
{
    return give_value(index, 0);
}

HResult LinkUnitAsm::getCompUnitCnt(uint32_t* count, DbkRet_t* ret)
{
    if (count)
        *count = 0;
    answer_ok(ret);
    return platform::S_OK;
}

HResult LinkUnitAsm::getCompUnitNames(uint32_t, DbkRet_t* ret)
{
    answer_ok(ret);
    return platform::S_OK;
}

HResult LinkUnitAsm::getCompUnitEntryPoints(uint32_t, DbkRet_t* ret)
{
    answer_ok(ret);
    return platform::S_OK;
}

// ---- evaluators

InterfaceIds IEvaluatorBase::interface_ids() const
{
    return platform::interface_list<IID_IDbkEvaluator>;
}

void IEvaluatorBase::DbkRelease()
{
    TraceScope trace(trace_class::plain, "IEvaluator::DbkRelease()");
    clntOps_ = nullptr;
    DbkCom::DbkRelease();
}

HResult IEvaluatorBase::evalTy(DbkEval* kind)
{
    return give_value(kind, kind_);
}

HResult IEvaluatorBase::getLinkUnitIds(DbkLinkUnitId_t* ids, uint32_t capacity, uint32_t* count)
{
    ApiScope scope(process_->session(), "IEvaluator::getLinkUnitIds");
    for (uint32_t i = 0; i < units_.size() && i < capacity && ids; ++i)
        ids[i] = units_[i]->id();
    if (count)
        *count = static_cast<uint32_t>(units_.size());
    return platform::S_OK;
}

HResult IEvaluatorBase::isClassDerived(const char*, const char*, uint32_t* flag)
{
    return give_value(flag, 0);
}

void IEvaluatorBase::ntfyLinkUnitDelta(ILinkUnit* unit, UnitChange change)
{
    const bool added = change == UnitChange::ADDED;
    if (!clntOps_)
        return;
    dbkTrace(" callback ntfyLinkUnitDelta linkUnitId 0x%x(%d)", unit->id(), unit->id() & ~linkUnitIdBit);
    IDbkLinkUnitClntOps* ops = nullptr;
    clntOps_->ntfyLinkUnitDelta(unit->id(), added ? 1 : 0, unit->hasDebugInfo() ? 1 : 0, &ops);
    if (added && ops)
        unit->setClntOps(ops);
    if (ops)
        ops->Release();
}

bool IEvaluatorBase::handleNewPEFile(PEFile* module)
{
    if (module->debugInfoKind() != kind_)
        return false;
    ILinkUnit* unit = makeLinkUnit(module);
    if (!unit)
        return false;
    units_.push_back(unit);
    module->linkUnits.push_back(unit);
    ntfyLinkUnitDelta(unit, UnitChange::ADDED);
    return true;
}

void IEvaluatorBase::removeModule(PEFile* module)
{
    for (auto it = units_.begin(); it != units_.end();) {
        ILinkUnit* unit = *it;
        if (unit->module() != module) {
            ++it;
            continue;
        }
        ntfyLinkUnitDelta(unit, UnitChange::REMOVED);
        it = units_.erase(it);
        unit->DbkRelease();
    }
}

void IEvaluatorBase::freeAllLinkUnits()
{
    TraceScope trace(trace_class::plain, "freeAllLinkUnits()");
    for (ILinkUnit* unit : units_) {
        ntfyLinkUnitDelta(unit, UnitChange::REMOVED);
        unit->DbkRelease();
    }
    units_.clear();
}

ILinkUnit* IEvaluatorBase::linkUnitById(DbkLinkUnitId_t id) const
{
    for (ILinkUnit* unit : units_)
        if (unit->id() == id)
            return unit;
    return nullptr;
}

EvalSource::EvalSource(ProcView* process, DbkEval kind)
    : IEvaluatorBase(process, kind), reader_(std::make_unique<debuginfo::DebugReader>())
{
    // The program's bytes as the client sees them: the code of a stub where a breakpoint stands is read as it is.
    reader_->services.read_memory = [this](uint32_t address, std::span<uint8_t> bytes) {
        uint32_t got = 0;
        return process_->getMemory(address, static_cast<uint32_t>(bytes.size()), bytes.data(), &got).isOk() &&
               got == bytes.size();
    };
    const auto module_of_slot = [this](int slot) -> PEFile* {
        for (ILinkUnit* unit : units_)
            if (static_cast<LinkUnit32*>(unit)->slot() == slot)
                return unit->module();
        return nullptr;
    };
    reader_->services.export_address = [module_of_slot](int slot, std::string_view name) -> uint32_t {
        PEFile* module = module_of_slot(slot);
        return module ? module->findExport(std::string(name)) : 0;
    };
    reader_->services.named_exports = [module_of_slot](int slot) {
        std::vector<std::pair<std::string, uint32_t>> list;
        if (PEFile* module = module_of_slot(slot))
            for (const PEFile::NamedExport& entry : module->namedExports())
                list.emplace_back(entry.name, entry.address);
        return list;
    };
    reader_->begin_session();
}

EvalSource::~EvalSource() = default;

void EvalSource::DbkRelease()
{
    freeAllLinkUnits();
    reader_->end_session();
    IEvaluatorBase::DbkRelease();
}

ILinkUnit* EvalSource::makeLinkUnit(PEFile* module)
{
    if (module->path().empty())
        return nullptr;
    int status = 0;
    uint32_t entry = 0;
    const int slot = reader_->loadModule(module->path(), 0, nullptr, &entry, module->imageBase(), -1, &status);
    dbkTrace("EvalSource::loadModule(%s) -> %d status %d", module->path().c_str(), slot, status);
    if (slot < 0)
        return nullptr;
    const DbkLinkUnitId_t id = process_->linkUnitIdFor(this, static_cast<uint32_t>(slot), true);
    if (entry == 0 && module->entryPoint())
        entry = module->imageBase() + module->entryPoint();
    return new LinkUnit32(this, module, id, slot, entry, status == 0);
}

} // namespace qz::dbk
