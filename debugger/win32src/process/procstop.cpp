// The stop by protecting code: every code page of every module is made inaccessible, so that each thread of the
// program faults as soon as it runs code of a module, and the first such fault stops the process where its thread
// stands. A page that source protection already holds stays with it.
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/process/pages.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/proc32.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbktrace.h"

namespace qz::dbk {
namespace {

namespace dbg = debugging;

// Above it lies the shared part of the address space of Windows 95 and 98, where a module without source is never
// protected.
constexpr uint32_t shared_area_start = 0x80000000;

} // namespace

void W32Proc::protectAllModules(Protect protect, ProtectedPages pages)
{
    const bool on = protect == Protect::ON;
    const bool printing = hndlrs_.printing;
    hndlrs_.printing = false;
    if (pages == ProtectedPages::WITH_LINE_STARTS) {
        for (PEFile* module : modules_) {
            if (!module->pageInfoBuilt)
                buildPageInfo(*module);
            const bool hasSource = module->debugInfoKind() != DbkEval::ASM;
            if ((!on || hasSource) && (session_->isNT() || hasSource || module->imageBase() <= shared_area_start))
                toggleAccessProtect(*module, protect, pages);
        }
    } else if (on) {
        TraceScope trace(trace_class::plain, "PEFile::toggleAccessProtect SET");
        for (const PEFile* module : modules_) {
            if (!session_->isNT() && module->debugInfoKind() == DbkEval::ASM && module->imageBase() > shared_area_start)
                continue;
            for (const PEFile::TextSegment& segment : module->textSegments()) {
                if (segment.length == 0)
                    continue;
                const uint64_t end = uint64_t{segment.start} + segment.length;
                for (uint64_t page = segment.start & ~(page_size - 1); page < end; page += page_size) {
                    const auto at = static_cast<uint32_t>(page);
                    uint32_t old = 0;
                    if (stopPages_.contains(at))
                        continue;
                    if (!dbg::VirtualProtectEx(processHandle(), at, page_size, dbg::PAGE_NOACCESS, &old)) {
                        dbkTrace("could not protect page at 0x%x - err %d", at, dbg::GetLastError());
                        continue;
                    }
                    if (old == dbg::PAGE_NOACCESS)
                        continue; // another protection holds it and gives it back
                    stopPages_.emplace(at, old);
                    dbkTrace("protecting page 0x%x nFrags", at);
                }
            }
        }
    } else if (!stopPages_.empty()) {
        TraceScope trace(trace_class::plain, "SymTab32::toggleAccessProtect UNSET");
        for (const auto& [page, old] : stopPages_) {
            uint32_t found = 0;
            if (!dbg::VirtualProtectEx(processHandle(), page, page_size, old, &found)) {
                dbkTrace("could not unprotect page at 0x%x - err %d", page, dbg::GetLastError());
                continue;
            }
            dbkTrace("expect oldProtect == PAGE_NOACCESS: %d == %d\n", found, dbg::PAGE_NOACCESS);
            dbkTrace("UNprotecting page 0x%x", page);
        }
        stopPages_.clear();
    }
    hndlrs_.printing = printing;
}

} // namespace qz::dbk
