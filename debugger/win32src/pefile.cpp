// Modules, link units and the assembler evaluator.
#include "debugger/win32src/pefile.h"

#include "debugger/win32src/dbkassert.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkimpl.h"
#include "debugger/win32src/dbktrace.h"
#include "debugger/win32src/proc32.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace qz::dbk {
namespace {

constexpr uint32_t code_section = 0x00000020;
constexpr uint32_t largest_export_count = 65536;
constexpr size_t longest_name = 255;

uint32_t word32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t word16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

std::string base_name(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool names_module(const std::string& moduleName, const std::string& part)
{
    // "KERNEL32" names KERNEL32.DLL: the part is the name without its extension, or the whole name.
    const size_t dot = moduleName.find_last_of('.');
    const std::string stem = dot == std::string::npos ? moduleName : moduleName.substr(0, dot);
    return strcasecmp(stem.c_str(), part.c_str()) == 0 || strcasecmp(moduleName.c_str(), part.c_str()) == 0;
}

} // namespace

PEFile::PEFile(W32Proc* process, uint32_t imageBase, std::string path)
    : process_(process), imageBase_(imageBase), path_(std::move(path)), name_(base_name(path_))
{
    if (name_.size() > longest_name)
        name_.resize(longest_name);
    readHeaders();
    findDbgSyms();
}

// A side file beside the image tells which evaluator reads its debug information.
void PEFile::findDbgSyms()
{
    const size_t dot = path_.find_last_of('.');
    if (dot == std::string::npos || path_.find_first_of("\\/", dot) != std::string::npos)
        return;
    static constexpr std::pair<const char*, DbkEval> side_files[] = {
        {"rsm", DbkEval::OSTREL}, {"kcp", DbkEval::OSTREL}, {"zds", DbkEval::QZC}};
    for (const auto& [extension, kind] : side_files) {
        struct stat status = {};
        if (::stat((path_.substr(0, dot + 1) + extension).c_str(), &status) == 0) {
            if (trace_enabled())
                dbkTrace("findDbgSyms: %s: found %s symbols", path_.c_str(), extension);
            debugInfoKind_ = kind;
            return;
        }
    }
}

bool PEFile::read(uint32_t offset, void* buffer, uint32_t size) const
{
    if (imageSize_ != 0 && (offset > imageSize_ || size > imageSize_ - offset))
        return false;
    uint32_t got = 0, error = 0;
    return process_->readMemoryNoPatch(imageBase_ + offset, size, static_cast<uint8_t*>(buffer), &got, &error) &&
           got == size;
}

// Every offset of the headers and the export directory is checked against the image, so that a damaged image
// leaves the module without exports rather than send reads astray.
void PEFile::readHeaders()
{
    uint8_t dos[64];
    if (!read(0, dos, sizeof dos) || word16(dos) != 0x5A4D)
        return;
    const uint32_t nt = word32(dos + 60);
    uint8_t headers[248];
    if (nt > 0x10000 || !read(nt, headers, sizeof headers) || word32(headers) != 0x00004550)
        return;
    const uint8_t* optional = headers + 24;
    entryPoint_ = word32(optional + 16);
    imageSize_ = word32(optional + 56);
    subsystem_ = word16(optional + 68);
    const uint16_t sections = word16(headers + 6);
    const uint16_t optionalSize = word16(headers + 20);
    for (uint16_t i = 0; i < sections && i < 96; ++i) {
        uint8_t section[40];
        if (!read(nt + 24 + optionalSize + 40u * i, section, sizeof section))
            break;
        if (word32(section + 36) & code_section)
            text_.push_back({imageBase_ + word32(section + 12), word32(section + 8)});
    }
    const uint32_t exportRva = word32(optional + 96);
    const uint32_t exportSize = word32(optional + 100);
    uint8_t directory[40];
    if (exportRva == 0 || !read(exportRva, directory, sizeof directory))
        return;
    ordinalBase_ = word32(directory + 16);
    const uint32_t functions = std::min(word32(directory + 20), largest_export_count);
    const uint32_t names = std::min(word32(directory + 24), functions);
    std::vector<uint32_t> addresses(functions), nameRvas(names);
    std::vector<uint16_t> ordinals(names);
    if ((functions && !read(word32(directory + 28), addresses.data(), functions * 4)) ||
        (names && !read(word32(directory + 32), nameRvas.data(), names * 4)) ||
        (names && !read(word32(directory + 36), ordinals.data(), names * 2)))
        return;
    exports_.resize(functions);
    for (uint32_t i = 0; i < functions; ++i)
        exports_[i] = {{}, addresses[i], addresses[i] >= exportRva && addresses[i] - exportRva < exportSize};
    for (uint32_t i = 0; i < names; ++i) {
        if (ordinals[i] >= functions)
            continue;
        char text[256] = {};
        for (uint32_t at = 0; at + 1 < sizeof text; ++at)
            if (!read(nameRvas[i] + at, text + at, 1) || text[at] == 0)
                break;
        exports_[ordinals[i]].name = text;
    }
}

uint32_t PEFile::findExport(const std::string& name) const
{
    for (const Export& entry : exports_) {
        if (entry.name != name)
            continue;
        if (!entry.forwarder)
            return imageBase_ + entry.address;
        std::string text;
        char byte = 0;
        for (uint32_t at = 0; text.size() < 512 && read(entry.address + at, &byte, 1) && byte; ++at)
            text.push_back(byte);
        return resolveForwarder(process_, text);
    }
    return 0;
}

uint32_t resolveForwarder(const W32Proc* process, const std::string& text)
{
    const size_t dot = text.find_last_of('.');
    if (!dbkCheck(dot != std::string::npos, "(\"invalid forwarder\", p)"))
        return 0;
    const std::string modulePart = text.substr(0, dot);
    std::string symbol = text.substr(dot + 1);
    for (PEFile* module : process->modules()) {
        if (!names_module(module->name(), modulePart))
            continue;
        const bool hashed = !symbol.empty() && symbol[0] == '#';
        const std::string digits = hashed ? symbol.substr(1) : symbol;
        if (!digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
            const unsigned long ordinal = std::stoul(digits);
            if (ordinal < module->ordinalBase() || ordinal - module->ordinalBase() >= module->exports().size())
                return 0;
            const PEFile::Export& entry = module->exports()[ordinal - module->ordinalBase()];
            return entry.forwarder ? 0 : module->imageBase() + entry.address;
        }
        return module->findExport(symbol);
    }
    return 0;
}

// ---- link units

LinkUnit32::LinkUnit32(IEvaluatorBase* evaluator, PEFile* module, DbkLinkUnitId_t id)
    : evaluator_(evaluator), module_(module), id_(id), name_(module->name()), path_(module->path()),
      entry_(module->entryPoint() ? module->imageBase() + module->entryPoint() : 0), base_(module->imageBase())
{
}

IUnknown* LinkUnit32::queryInterface(const Guid& iid)
{
    return iid == IID_IDbkLinkUnit ? static_cast<IDbkLinkUnit*>(this) : nullptr;
}

void LinkUnit32::DbkRelease()
{
    clntOps_ = nullptr;
    module_ = nullptr;
    DbkCom::DbkRelease();
}

HResult LinkUnit32::linkUnitId(DbkLinkUnitId_t* id)
{
    if (id)
        *id = id_;
    return platform::S_OK;
}

HResult LinkUnit32::entryPoint(DbkTargetAddr* address)
{
    if (address)
        *address = entry_;
    return platform::S_OK;
}

HResult LinkUnit32::baseAddress(DbkTargetAddr* address)
{
    if (address)
        *address = base_;
    return platform::S_OK;
}

HResult LinkUnit32::moduleName(const char** name)
{
    if (name)
        *name = name_.c_str();
    return platform::S_OK;
}

HResult LinkUnit32::pathName(const char** path, uint32_t* fileTime)
{
    if (!dbkCheck(path != nullptr, "pathNamePtr"))
        return platform::S_OK;
    *path = path_.c_str();
    struct stat status = {};
    if (fileTime && !path_.empty() && stat(path_.c_str(), &status) == 0)
        *fileTime = static_cast<uint32_t>(status.st_mtime);
    return platform::S_OK;
}

std::vector<uint32_t> LinkUnit32::lineCodeAddresses(const std::string&, uint32_t) const
{
    // Units read from debug information answer from their line table; this unit has none.
    return {};
}

HResult LinkUnit32::hasDbgInfo(uint32_t* flag)
{
    if (flag)
        *flag = 0;
    return platform::S_OK;
}

HResult LinkUnit32::setClntOps(IDbkLinkUnitClntOps* clntOps)
{
    clntOps_ = platform::ComRef<IDbkLinkUnitClntOps>(clntOps);
    return platform::S_OK;
}

HResult LinkUnit32::getFuncEntryPoints(DbkRet_t* ret)
{
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

HResult LinkUnit32::getFileCnt(uint32_t* count)
{
    if (count)
        *count = 0;
    return platform::S_OK;
}

HResult LinkUnit32::getFileName(uint32_t, const char** name)
{
    if (name)
        *name = nullptr;
    return platform::S_OK;
}

HResult LinkUnit32::setFileName(uint32_t, const char*, DbkRet_t* ret)
{
    if (ret)
        *ret = DbkRet_t::err(DbkErr::badArgument);
    return platform::S_OK;
}

HResult LinkUnit32::getFileIndex(const char*, uint32_t* index)
{
    if (index)
        *index = 0;
    return platform::S_OK;
}

HResult LinkUnit32::getCompUnitCnt(uint32_t* count, DbkRet_t* ret)
{
    if (count)
        *count = 0;
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

HResult LinkUnit32::getCompUnitNames(uint32_t, DbkRet_t* ret)
{
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

HResult LinkUnit32::getCompUnitEntryPoints(uint32_t, DbkRet_t* ret)
{
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

// ---- evaluators

IUnknown* IEvaluatorBase::queryInterface(const Guid& iid)
{
    return iid == IID_IDbkEvaluator ? static_cast<IDbkEvaluator*>(this) : nullptr;
}

void IEvaluatorBase::DbkRelease()
{
    TraceScope trace(trace_class::plain, "IEvaluator::DbkRelease()");
    clntOps_ = nullptr;
    DbkCom::DbkRelease();
}

HResult IEvaluatorBase::evalTy(DbkEval* kind)
{
    if (kind)
        *kind = kind_;
    return platform::S_OK;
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
    if (flag)
        *flag = 0;
    return platform::S_OK;
}

void IEvaluatorBase::ntfyLinkUnitDelta(LinkUnit32* unit, bool added)
{
    if (!clntOps_)
        return;
    if (trace_enabled())
        dbkTrace(" callback ntfyLinkUnitDelta linkUnitId 0x%x(%d)", unit->id(), unit->id() & ~linkUnitIdBit);
    IDbkLinkUnitClntOps* ops = nullptr;
    clntOps_->ntfyLinkUnitDelta(unit->id(), added ? 1 : 0, 0, &ops);
    if (added && ops)
        unit->setClntOps(ops);
    if (ops)
        ops->Release();
}

void IEvaluatorBase::addModule(PEFile* module)
{
    if (module->debugInfoKind() != kind_)
        return;
    const DbkLinkUnitId_t id = process_->linkUnitIdFor(this, static_cast<uint32_t>(units_.size() + 1), true);
    auto* unit = new LinkUnit32(this, module, id);
    units_.push_back(unit);
    module->linkUnits.push_back(unit);
    ntfyLinkUnitDelta(unit, true);
}

void IEvaluatorBase::removeModule(PEFile* module)
{
    for (auto it = units_.begin(); it != units_.end();) {
        LinkUnit32* unit = *it;
        if (unit->module() != module) {
            ++it;
            continue;
        }
        ntfyLinkUnitDelta(unit, false);
        it = units_.erase(it);
        unit->DbkRelease();
    }
}

void IEvaluatorBase::freeAllLinkUnits()
{
    TraceScope trace(trace_class::plain, "freeAllLinkUnits()");
    for (LinkUnit32* unit : units_) {
        ntfyLinkUnitDelta(unit, false);
        unit->DbkRelease();
    }
    units_.clear();
}

LinkUnit32* IEvaluatorBase::linkUnitById(DbkLinkUnitId_t id) const
{
    for (LinkUnit32* unit : units_)
        if (unit->id() == id)
            return unit;
    return nullptr;
}

} // namespace qz::dbk
