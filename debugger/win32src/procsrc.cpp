// The process's source-line operations: each goes to the link unit that owns the address or the position, and the
// unit's lines reach the client through the process's call-back object.
#include "compiler/ide/dbeval32.h"
#include "debugger/win32src/dbkassert.h"
#include "debugger/win32src/dbkimpl.h"
#include "debugger/win32src/dbktrace.h"
#include "debugger/win32src/hndlr32.h"
#include "debugger/win32src/linkunit.h"
#include "debugger/win32src/pefile.h"
#include "debugger/win32src/proc32.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qz::dbk {
namespace {

// Link-unit number that no evaluator of this kernel serves.
constexpr DbkLinkUnitId_t reserved_link_unit = 32000;

namespace dbg = debugging;

constexpr uint32_t page_size = 4096;

// Whether the program still runs: the memory of one that has ended, before its end is handled, can no longer be
// protected, which is no fault of the kernel's.
bool still_runs(const W32Proc& process)
{
    dbg::DWORD code = 0;
    return process.processState() != 0 && !process.exited() && !process.terminating &&
           dbg::GetExitCodeProcess(process.processHandle(), &code) && code == dbg::STILL_ACTIVE;
}

ILinkUnit* unit_with_source(const PEFile& module)
{
    for (ILinkUnit* unit : module.linkUnits)
        if (unit->hasDebugInfo())
            return unit;
    return nullptr;
}

bool in_generated_file(IDbk* session, ILinkUnit* unit, const DbkCodePos& position)
{
    if (trace_enabled())
        dbkTrace("isAGeneratedSourceFile (%d,%d,%d)", position.fileIndex, position.line, position.linkUnitId);
    const char* name = nullptr;
    unit->getFileName(position.fileIndex, &name);
    if (!name || !session->crossProcStepMap().isGeneratedName(name))
        return false;
    if (trace_enabled())
        dbkTrace("isAGeneratedSourceFile() : ignoring debug info for %s", name);
    return true;
}

// The module's code pages that hold line starts, each with its starts; made once, on first use. The lines of
// generated files are left out.
void build_source_pages(IDbk* session, PEFile& module)
{
    if (module.sourcePagesBuilt)
        return;
    module.sourcePagesBuilt = true;
    ILinkUnit* unit = unit_with_source(module);
    if (!unit)
        return;
    std::map<uint32_t, bool> generated; // by file index
    for (const uint32_t start : unit->lineStarts()) {
        const std::optional<LineAt> line = unit->lineAt(start);
        if (line) {
            const auto [known, added] = generated.try_emplace(line->position.fileIndex, false);
            if (added)
                known->second = in_generated_file(session, unit, line->position);
            if (known->second) {
                if (trace_enabled())
                    dbkTrace("codePosIterator skipping breakpoint");
                continue;
            }
        }
        const uint32_t page = start & ~(page_size - 1);
        if (module.sourcePages.empty() || module.sourcePages.back().start != page)
            module.sourcePages.push_back({page, {}});
        module.sourcePages.back().lineStarts.push_back(start);
    }
    if (trace_enabled())
        dbkTrace("getPageInfo:: %s has %d pages with source", module.name().c_str(),
                 static_cast<int>(module.sourcePages.size()));
}

PEFile::SourcePage* page_of(PEFile& module, uint32_t address)
{
    const uint32_t page = address & ~(page_size - 1);
    for (PEFile::SourcePage& candidate : module.sourcePages)
        if (candidate.start == page)
            return &candidate;
    return nullptr;
}

bool unprotect_page(W32Proc& process, PEFile::SourcePage& page)
{
    if (!page.accessProtected)
        return true;
    uint32_t found = 0;
    if (!dbg::VirtualProtectEx(process.processHandle(), page.start, page_size, page.savedProtection, &found)) {
        if (trace_enabled())
            dbkTrace("could not unprotect page - err %d", dbg::GetLastError());
        return false;
    }
    if (trace_enabled())
        dbkTrace("UNprotecting page 0x%x", page.start);
    page.accessProtected = false;
    page.savedProtection = 0;
    return true;
}

void protect_page(W32Proc& process, PEFile::SourcePage& page)
{
    if (page.accessProtected || page.breaksSet)
        return;
    uint32_t old = 0;
    if (dbg::VirtualProtectEx(process.processHandle(), page.start, page_size, dbg::PAGE_NOACCESS, &old)) {
        page.savedProtection = old;
        page.accessProtected = true;
        if (trace_enabled())
            dbkTrace("protecting page 0x%x nFrags %d", page.start, static_cast<int>(page.lineStarts.size()));
    } else if (trace_enabled()) {
        dbkTrace("could not protect page at 0x%x - err %d", page.start, dbg::GetLastError());
    }
}

void set_page_breaks(W32Proc& process, PEFile::SourcePage& page)
{
    if (page.breaksSet)
        return;
    page.breaksSet = true;
    for (const uint32_t address : page.lineStarts)
        process.hndlrs().addAddrBreakHndlr(address, &RunHndlr::addrBreakCallBack, process.runHndlr(), nullptr, true);
    if (trace_enabled())
        dbkTrace("toggleFrags(page at 0x%x):  written with %d bkPts", page.start,
                 static_cast<int>(page.lineStarts.size()));
}

void clear_page_breaks(W32Proc& process, PEFile::SourcePage& page)
{
    if (!page.breaksSet)
        return;
    page.breaksSet = false;
    for (const uint32_t address : page.lineStarts)
        process.hndlrs().delAddrBreakHndlr(address, &RunHndlr::addrBreakCallBack, process.runHndlr(), nullptr);
}

void copy_text(const std::string& text, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return;
    const size_t length = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = 0;
}

} // namespace

std::optional<LineAt> W32Proc::sourceLineAt(uint32_t address) const
{
    PEFile* module = peFileMap(address);
    if (!module)
        return std::nullopt;
    for (ILinkUnit* unit : module->linkUnits)
        if (std::optional<LineAt> line = unit->lineAt(address))
            return line;
    return std::nullopt;
}

ILinkUnit* W32Proc::unitOfAddress(uint32_t address) const
{
    PEFile* module = peFileMap(address);
    if (!module || module->linkUnits.empty())
        return nullptr;
    for (ILinkUnit* unit : module->linkUnits)
        if (unit->hasDebugInfo())
            return unit;
    return module->linkUnits.front();
}

bool W32Proc::isLineStart(uint32_t address) const
{
    const std::optional<LineAt> line = sourceLineAt(address);
    return line && line->codeStart == address && !isAGeneratedSourceFile(line->position);
}

bool W32Proc::isAGeneratedSourceFile(const DbkCodePos& position) const
{
    // A file's answer changes only when the list grows.
    const size_t length = session()->crossProcStepMap().generatedCount();
    if (length != generatedListLength_) {
        generatedFiles_.clear();
        generatedListLength_ = length;
    }
    const auto [known, added] = generatedFiles_.try_emplace({position.linkUnitId, position.fileIndex}, false);
    if (!added)
        return known->second;
    ILinkUnit* unit = const_cast<W32Proc*>(this)->linkUnitById(position.linkUnitId);
    const bool generated = unit && in_generated_file(session(), unit, position);
    // Asking may have grown the list by the file and its companions, which changes earlier answers.
    if (session()->crossProcStepMap().generatedCount() != length) {
        generatedFiles_.clear();
        generatedListLength_ = session()->crossProcStepMap().generatedCount();
        generatedFiles_[{position.linkUnitId, position.fileIndex}] = generated;
    } else {
        known->second = generated;
    }
    return generated;
}

void W32Proc::releaseSourcePages(PEFile& module)
{
    // An ended program has neither pages to unprotect nor line breakpoints to take out: its handler stack let go of
    // them all when it went.
    if (!exited_)
        for (PEFile::SourcePage& page : module.sourcePages) {
            unprotect_page(*this, page);
            clear_page_breaks(*this, page);
        }
    module.sourcePages.clear();
}

bool W32Proc::isProtectedSourcePage(uint32_t address) const
{
    PEFile* module = peFileMap(address);
    const PEFile::SourcePage* page = module ? page_of(*module, address) : nullptr;
    return page && page->accessProtected;
}

// A run or step that waits for source lets every thread go with the pages of source kept from running: the first
// fault on such a page is either a thread arriving at a line start, or one arriving in the middle of the page, which
// then runs on with a breakpoint at each line start of the page.
bool W32Proc::protectSource(bool on, uint32_t address)
{
    TraceScope trace(trace_class::plain, "W32Proc::protectSource(%d, 0x%x)", on ? 1 : 0, address);
    if (address != 0) {
        PEFile* module = peFileMap(address);
        if (!module) {
            if (trace_enabled())
                dbkTrace("W32Proc::protectSource no symbol table at fault");
            return false;
        }
        build_source_pages(session(), *module);
        if (PEFile::SourcePage* page = page_of(*module, address)) {
            if (!unprotect_page(*this, *page))
                return false;
            set_page_breaks(*this, *page);
        }
        return true;
    }
    for (PEFile* module : modules_) {
        if (module->debugInfoKind() == DbkEval::ASM)
            continue;
        build_source_pages(session(), *module);
        for (PEFile::SourcePage& page : module->sourcePages) {
            if (on) {
                protect_page(*this, page);
                continue;
            }
            if (!unprotect_page(*this, page) && still_runs(*this))
                dbkCheck(false, "(!\"could not unprotect page\")");
            clear_page_breaks(*this, page);
        }
    }
    return true;
}

HResult W32Proc::findSourceLine(DbkTargetAddr address, uint32_t* word1, uint32_t* word2, DbkCodePos* position)
{
    ApiScope scope(session_, "W32Proc::findSourceLine");
    const std::optional<LineAt> line = sourceLineAt(address);
    if (word1)
        *word1 = line ? line->codeStart : 0;
    if (word2)
        *word2 = line ? line->codeSize : 0;
    if (position)
        *position = line ? line->position : DbkCodePos{};
    return platform::S_OK;
}

HResult W32Proc::findLineCodes(const DbkCodePos* position, uint32_t, uint32_t, DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Proc::findLineCodes");
    ILinkUnit* unit = position ? linkUnitById(position->linkUnitId) : nullptr;
    if (position && trace_enabled())
        dbkTrace("IProc::CodePosMap::importCodePos(f:%u, l:%u, s:%u)", position->fileIndex, position->line,
                 position->linkUnitId);
    uint32_t count = 0;
    if (dbkCheck(unit != nullptr, "eval"))
        count = unit->visitLineCodes(position->fileIndex, position->line, [&](uint32_t address) {
            uint32_t result = 0;
            if (clntOps_)
                clntOps_->findLineCodesIter(address, &result);
            return result != 0;
        });
    if (ret)
        *ret = DbkRet_t::okCount(count);
    return platform::S_OK;
}

HResult W32Proc::getSrcLines(uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId, uint32_t context,
                             DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Proc::getSrcLines");
    if (linkUnitId == reserved_link_unit) {
        // No evaluator of this kernel serves the reserved number: the request is refused.
        if (ret)
            *ret = DbkRet_t::err(DbkErr::badArgument);
        return platform::S_OK;
    }
    ILinkUnit* unit = linkUnitById(linkUnitId);
    uint32_t count = 0;
    if (dbkCheck(unit != nullptr, "eval"))
        count = unit->visitSrcLines(fileIndex, line, [&](uint32_t number) {
            uint32_t result = 0;
            if (clntOps_)
                clntOps_->getSrcLinesIter(number, context, &result);
            return result != 0;
        });
    if (ret)
        *ret = DbkRet_t::okCount(count);
    return platform::S_OK;
}

HResult W32Proc::getNearestSymName(DbkTargetAddr address, char* buffer, uint32_t bufferSize, uint32_t* result)
{
    ApiScope scope(session_, "W32Proc::getNearestSymName");
    std::string text;
    ILinkUnit* unit = unitOfAddress(address);
    bool found = unit && unit->describeSymbol(address, text);
    if (found) {
        copy_text(text, buffer, bufferSize);
    } else {
        // Every module has exports: the assembler evaluator names the address by module and export.
        copy_text("", buffer, bufferSize);
        if (asmEvaluator_)
            found = static_cast<EvalAsm*>(asmEvaluator_)->dbEval32()->describeSymbol(address, buffer, bufferSize) != 0;
    }
    if (result)
        *result = found ? 1 : 0;
    return platform::S_OK;
}

HResult W32Proc::getLinkName(DbkTargetAddr address, char* buffer, uint32_t bufferSize, uint32_t* result)
{
    ApiScope scope(session_, "W32Proc::getLinkName");
    std::string text;
    ILinkUnit* unit = unitOfAddress(address);
    const bool found = unit && unit->procedureName(address, text);
    copy_text(found ? text : std::string(), buffer, bufferSize);
    if (result)
        *result = found ? 1 : 0;
    return platform::S_OK;
}

HResult W32Proc::addrOfEnclosingProcedure(DbkTargetAddr address, DbkTargetAddr* start)
{
    ApiScope scope(session_, "W32Proc::addrOfEnclosingProcedure");
    if (!dbkCheck(start != nullptr, "(procStartAddr != NULL)"))
        return platform::S_OK;
    ILinkUnit* unit = unitOfAddress(address);
    *start = unit ? unit->enclosingProcedure(address) : 0;
    return platform::S_OK;
}

} // namespace qz::dbk
