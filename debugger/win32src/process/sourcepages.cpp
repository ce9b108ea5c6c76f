// Source protection: a run or step that waits for the first source line keeps the code pages that hold source from
// running. Each module keeps a record of every page of its text segments, with the pieces of source line ranges that
// lie in it (fragments). The pages with fragments are made inaccessible; the first thread that faults on one lets that
// page go with a breakpoint at each line start of its fragments, so that the thread stops at the next source line.
// A page's breakpoints go in and come out with one read and one write of the whole page.
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/handlers/evhndlr.h"
#include "debugger/win32src/handlers/hndlr32.h"
#include "debugger/win32src/process/pages.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/proc32.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>

namespace qz::dbk {
namespace {

namespace dbg = debugging;

ILinkUnit* unit_with_source(const PEFile& module)
{
    for (ILinkUnit* unit : module.linkUnits)
        if (unit->hasDebugInfo())
            return unit;
    return nullptr;
}

// The code of one source line: where it begins and how many bytes it has.
struct LineRange {
    uint32_t start;
    uint32_t length;
};

std::vector<LineRange> line_ranges(ILinkUnit& unit, const std::vector<uint32_t>& lineStarts)
{
    std::vector<LineRange> ranges;
    for (const uint32_t start : lineStarts)
        if (const std::optional<LineAt> line = unit.lineAt(start); line && line->codeSize > 0)
            ranges.push_back({start, line->codeSize});
    return ranges;
}

// The whole page as the program holds it, breakpoint bytes included.
bool read_page(W32Proc& process, uint32_t start, std::vector<uint8_t>& bytes)
{
    bytes.assign(page_size, 0);
    uint32_t read = 0, error = 0;
    return process.readMemoryNoPatch(start, page_size, bytes.data(), &read, &error) && read == page_size;
}

// Whether the program still runs: the memory of one that has ended, before its end is handled, can no longer be
// read, written or protected, which is no fault of the kernel's.
bool still_runs(const W32Proc& process)
{
    dbg::DWORD code = 0;
    return process.processState() != ProcState::NOT_RUNNING && !process.exited() && !process.terminating &&
           dbg::GetExitCodeProcess(process.processHandle(), &code) && code == dbg::STILL_ACTIVE;
}

// The check of a call on the program's memory: raised only for a program that still runs. Gives whether it held.
bool check_while_running(const W32Proc& process, bool held, const char* text)
{
    if (!held && still_runs(process))
        dbkCheck(false, text);
    return held;
}

void write_page(W32Proc& process, uint32_t start, const std::vector<uint8_t>& bytes)
{
    check_while_running(process, process.writeRaw(start, bytes.data(), page_size), "( nWritten == PAGE_SIZE )");
}

// Lets the page go: it gets back the protection it had before it was kept from running.
void unprotect_for_source(W32Proc& process, PageInfo& page)
{
    if (!page.isAccessProtected)
        return;
    dbg::DWORD found = 0;
    if (dbg::VirtualProtectEx(process.processHandle(), page.start, page_size, page.oldProtect, &found)) {
        dbkCheck(found == dbg::PAGE_NOACCESS || found == dbg::PAGE_READONLY,
                 "( (oldProtect == PAGE_NOACCESS) || (oldProtect == PAGE_READONLY) )");
        dbkTrace("unprotected access to page at 0x%x", page.start);
        page.oldProtect = 0;
    } else {
        dbkTrace("could not unprotect page - err %d", dbg::GetLastError());
        check_while_running(process, false, "(!\"could not unprotect page\")");
    }
    page.isAccessProtected = false;
}

// Puts in (set) or takes out the breakpoints at the line starts of the page's fragments, with one read and one write
// of the page rather than one write for each breakpoint.
void toggle_frags(W32Proc& process, PageInfo& page, bool set, const PEFile& module)
{
    EvHndlrs& handlers = process.hndlrs();
    RunHndlr* run = process.runHndlr();
    std::vector<uint8_t> bytes;
    if (!set) {
        bool haveBytes = false, changed = false;
        for (AddrBreakHndlr* handler : page.fragBkPts) {
            dbkTrace("deleting fragBkPtVec 0x%x at addr 0x%x", traced(handler), handler->address());
            AddrBreakPgSummary* summary = nullptr;
            if (handlers.findAddrBreakHndlr(handler->address(), 0, &summary) != handler)
                continue;
            if (!haveBytes)
                haveBytes = check_while_running(process, read_page(process, page.start, bytes), "(readRet)");
            // Without the page in hand, each breakpoint puts its own byte back.
            handlers.removeAddrBreakCallBack(handler, &RunHndlr::addrBreakCallBack, run, nullptr, summary,
                                             haveBytes ? EvHndlrs::OriginalByte::LEFT_TO_CALLER
                                                       : EvHndlrs::OriginalByte::RESTORED);
            if (haveBytes && handler->callBackCount() == 0 && handler->isSet()) {
                bytes[handler->address() - page.start] = handler->savedByte();
                handler->markInserted(false);
                changed = true;
            }
        }
        if (changed)
            write_page(process, page.start, bytes);
        page.fragBkPts.clear();
        return;
    }
    ILinkUnit* unit = unit_with_source(module);
    if (!unit)
        return;
    const std::vector<uint32_t>& lineStarts = module.sourceLineStarts;
    for (const PageInfo::Frag& frag : page.frags) {
        const size_t before = page.fragBkPts.size();
        const uint64_t fragEnd = uint64_t{frag.start} + frag.length;
        for (auto at = std::ranges::lower_bound(lineStarts, frag.start); at != lineStarts.end() && *at < fragEnd;
             ++at) {
            const std::optional<LineAt> line = unit->lineAt(*at);
            if (!line)
                continue;
            if (line->position.line == 0) {
                dbkCheck(false, "(!\"code compiled with obsolete compiler\")");
                continue;
            }
            // A generated file's lines are no source to stop at, whether or not a step counts it as passed by.
            if (process.isAGeneratedSourceFile(line->position)) {
                dbkTrace("codePosIterator skipping breakpoint");
                continue;
            }
            AddrBreakHndlr* handler =
                handlers.addAddrBreakHndlr(*at, &RunHndlr::addrBreakCallBack, run, nullptr, EvHndlrs::Insert::LATER);
            dbkTrace("adding fragBkPtVec 0x%x at addr 0x%x", traced(handler), *at);
            page.fragBkPts.push_back(handler);
            dbkTrace("addFragBkPt for (%d, %d, %d) at %x", line->position.fileIndex, line->position.line,
                     line->position.linkUnitId, *at);
        }
        dbkTrace("PageInfo::toggleFrags setIt %d : frag [0x%x-0x%x), %d bkpts", 1, frag.start,
                 static_cast<uint32_t>(fragEnd), static_cast<int>(page.fragBkPts.size() - before));
    }
    if (page.fragBkPts.empty() || !check_while_running(process, read_page(process, page.start, bytes), "(readRet)"))
        return;
    std::vector<AddrBreakHndlr*> inserted;
    for (AddrBreakHndlr* handler : page.fragBkPts) {
        if (handler->isSet() || std::ranges::find(inserted, handler) != inserted.end())
            continue;
        uint8_t& byte = bytes[handler->address() - page.start];
        handler->setSavedByte(byte);
        byte = int3_opcode;
        inserted.push_back(handler);
    }
    if (!inserted.empty()) {
        write_page(process, page.start, bytes);
        for (AddrBreakHndlr* handler : inserted)
            handler->markInserted(true);
    }
    dbkTrace("toggleFrags(page at 0x%x):  written with %d bkPts", page.start, static_cast<int>(inserted.size()));
}

void toggle_page_source_protect(W32Proc& process, PEFile& module, bool on, uint32_t address)
{
    TraceScope trace(trace_class::plain, "ILinkUnit::togglePageSourceProtect onOff %d, ADDRESS 0x%x", on ? 1 : 0,
                     address);
    PageInfo* page = module.pageInfoAt(address);
    if (!dbkCheck(page != nullptr, "(pi != &pef->pageInfoVec[pef->nPages])"))
        return;
    if (on && !page->fragsSet) {
        dbkTrace("pi: start 0x%x isAccessProtected %d nFrags %d", page->start, page->isAccessProtected,
                 static_cast<int>(page->nFrags()));
        unprotect_for_source(process, *page);
        if (page->nFrags() > 0) {
            toggle_frags(process, *page, true, module);
            page->fragsSet = true;
        }
    } else if (!on && page->fragsSet) {
        if (page->nFrags() > 0)
            toggle_frags(process, *page, false, module);
        page->fragsSet = false;
    }
}

// Lets the page of the address run (on) with breakpoints at the line starts of its fragments, or takes those
// breakpoints out again (off).
void toggle_unit_source_protect(W32Proc& process, ILinkUnit* unit, bool on, uint32_t address)
{
    PEFile* module = unit ? unit->module() : nullptr;
    if (dbkCheck(module != nullptr, "(pi != &pef->pageInfoVec[pef->nPages])"))
        toggle_page_source_protect(process, *module, on, address);
}

// The print flag of the handler stack is off while protection changes, which touches many breakpoints.
class QuietHandlers {
public:
    explicit QuietHandlers(EvHndlrs& handlers) : handlers_(handlers), printing_(handlers.printing)
    {
        handlers.printing = false;
    }
    ~QuietHandlers() { handlers_.printing = printing_; }
    QuietHandlers(const QuietHandlers&) = delete;
    QuietHandlers& operator=(const QuietHandlers&) = delete;

private:
    EvHndlrs& handlers_;
    bool printing_;
};

} // namespace

// ---- the pages of a module

void W32Proc::buildPageInfo(PEFile& module)
{
    module.pageInfoBuilt = true;
    module.isProtected = false;
    module.pageInfoVec.clear();
    module.sourceLineStarts.clear();
    for (const PEFile::TextSegment& object : module.textSegments()) {
        if (object.length == 0)
            continue;
        dbg::MEMORY_BASIC_INFORMATION info = {};
        if (!check_while_running(*this,
                                 dbg::VirtualQueryEx(processHandle(), object.start, &info, sizeof info) == sizeof info,
                                 "(!\"SymTab32::toggleProtect VirtualQueryEx failed\")"))
            continue;
        // Every page that the object touches, the partial first and last ones included.
        const uint32_t first = page_of(object.start);
        const uint64_t end = uint64_t{object.start} + object.length;
        if (!dbkCheck(end <= uint64_t{1} << 32, "(v2 >= v1)"))
            continue;
        const auto pages = static_cast<uint32_t>((end - first + page_size - 1) / page_size);
        dbkTrace("getPageInfo:: text object at 0x%x-0x%x has %d pages", object.start, static_cast<uint32_t>(end),
                 static_cast<int>(pages));
        for (uint32_t i = 0; i < pages; ++i) {
            PageInfo& page = module.pageInfoVec.emplace_back();
            page.start = first + page_size * i;
            dbkTrace("getPageInfo:: page 0x%x-0x%x NONE", page.start, page.start + page_size);
        }
    }
    if (module.debugInfoKind() == DbkEval::ASM)
        return;
    ILinkUnit* unit = unit_with_source(module);
    if (!unit)
        return;
    module.sourceLineStarts = unit->lineStarts();
    const std::vector<LineRange> ranges = line_ranges(*unit, module.sourceLineStarts);
    for (PageInfo& page : module.pageInfoVec) {
        const uint64_t pageEnd = uint64_t{page.start} + page_size;
        // The ranges are in address order; the first that can reach into the page starts a page before it at most.
        auto range = std::ranges::lower_bound(ranges, page.start, {}, &LineRange::start);
        while (range != ranges.begin() && uint64_t{std::prev(range)->start} + std::prev(range)->length > page.start)
            --range;
        for (; range != ranges.end() && range->start < pageEnd; ++range) {
            const uint64_t rangeEnd = uint64_t{range->start} + range->length;
            if (rangeEnd <= page.start)
                continue;
            const uint32_t from = std::max(range->start, page.start);
            const auto to = static_cast<uint32_t>(std::min(rangeEnd, pageEnd));
            page.addFrag(from, to - from);
        }
        if (page.nFrags() > 0)
            dbkTrace("doLineRange page 0x%x-0x%x nFrags %d %s", page.start, page.start + page_size,
                     static_cast<int>(page.nFrags()), "PARTIAL");
    }
}

void W32Proc::toggleAccessProtect(PEFile& module, Protect protect, ProtectedPages pages)
{
    const bool on = protect == Protect::ON;
    // The pages with line starts are those that hold the breaks of source lines.
    const bool onlyWithFrags = pages == ProtectedPages::WITH_LINE_STARTS;
    const dbg::HANDLE handle = processHandle();
    if (on && !module.isProtected) {
        TraceScope trace(trace_class::plain, "PEFile::toggleAccessProtect SET");
        for (PageInfo& page : module.pageInfoVec) {
            if (onlyWithFrags && page.nFrags() == 0) {
                dbkTrace("toggleAccessProtect page at 0x%x has no breakpoints : skipped", page.start);
                continue;
            }
            if (page.isAccessProtected)
                continue;
            dbg::DWORD old = 0;
            if (dbg::VirtualProtectEx(handle, page.start, page_size, dbg::PAGE_NOACCESS, &old)) {
                page.oldProtect = old;
                page.isAccessProtected = true;
                dbkTrace("protecting page 0x%x nFrags", page.start);
            } else {
                page.oldProtect = 0;
                dbkTrace("could not protect page at 0x%x - err %d", page.start, dbg::GetLastError());
            }
        }
        module.isProtected = true;
    } else if (!on && module.isProtected) {
        TraceScope trace(trace_class::plain, "SymTab32::toggleAccessProtect UNSET");
        for (PageInfo& page : module.pageInfoVec) {
            if (!page.isAccessProtected)
                continue;
            dbg::DWORD found = 0;
            const bool restored = dbg::VirtualProtectEx(handle, page.start, page_size, page.oldProtect, &found);
            dbkTrace("expect oldProtect == PAGE_NOACCESS: %d == %d\n", found, dbg::PAGE_NOACCESS);
            check_while_running(*this, restored, "(!\"could not unprotect page\")");
            page.oldProtect = 0;
            page.isAccessProtected = false;
            dbkTrace("UNprotecting page 0x%x", page.start);
        }
        module.isProtected = false;
    }
}

// ---- the process

bool W32Proc::protectSource(bool on, uint32_t address)
{
    TraceScope trace(trace_class::plain, "W32Proc::protectSource(%d, 0x%x)", on ? 1 : 0, address);
    const QuietHandlers quiet(hndlrs_);
    if (address != 0) {
        PEFile* module = peFileMap(address);
        if (!module) {
            dbkTrace("W32Proc::protectSource no symbol table at fault");
            return false;
        }
        if (!module->pageInfoBuilt)
            buildPageInfo(*module);
        toggle_page_source_protect(*this, *module, on, address);
        return true;
    }
    protectAllModules(on ? Protect::ON : Protect::OFF, ProtectedPages::WITH_LINE_STARTS);
    if (!on)
        for (PEFile* module : modules_)
            if (module->debugInfoKind() != DbkEval::ASM && unit_with_source(*module))
                for (const PageInfo& page : module->pageInfoVec)
                    toggle_unit_source_protect(*this, unit_with_source(*module), false, page.start);
    return true;
}

bool W32Proc::isProtectedSourcePage(uint32_t address) const
{
    const PEFile* module = peFileMap(address);
    return module && module->isPageProtected(address);
}

void W32Proc::releaseSourcePages(PEFile& module)
{
    // An ended program has neither pages to unprotect nor line breakpoints to take out: its handler stack let go of
    // them all when it went. A module that goes is no longer there to be read: each breakpoint is taken out alone.
    if (!exited_)
        for (PageInfo& page : module.pageInfoVec) {
            unprotect_for_source(*this, page);
            for (AddrBreakHndlr* handler : page.fragBkPts) {
                AddrBreakPgSummary* summary = nullptr;
                if (hndlrs_.findAddrBreakHndlr(handler->address(), 0, &summary) == handler)
                    hndlrs_.removeAddrBreakCallBack(handler, &RunHndlr::addrBreakCallBack, runHndlr(), nullptr, summary,
                                                    EvHndlrs::OriginalByte::RESTORED);
            }
            page.fragBkPts.clear();
        }
    module.pageInfoVec.clear();
    module.sourceLineStarts.clear();
    module.pageInfoBuilt = false;
}

} // namespace qz::dbk
