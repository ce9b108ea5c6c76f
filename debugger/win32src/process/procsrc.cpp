// The process's source-line operations: each goes to the link unit that owns the address or the position, and the
// unit's lines reach the client through the process's call-back object.
#include "compiler/ide/dbeval32.h"
#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/handlers/hndlr32.h"
#include "debugger/win32src/process/crossproc.h"
#include "debugger/win32src/process/pages.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/proc32.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qz::dbk {
namespace {

// Link-unit number that no evaluator of this kernel serves.
constexpr DbkLinkUnitId_t reserved_link_unit = 32000;

namespace dbg = debugging;

bool in_generated_file(SessionView* session, ILinkUnit* unit, const DbkCodePos& position)
{
    dbkTrace("isAGeneratedSourceFile (%d,%d,%d)", position.fileIndex, position.line, position.linkUnitId);
    const char* name = nullptr;
    unit->getFileName(position.fileIndex, &name);
    if (!name || !session->crossProcStepMap().isGeneratedName(name))
        return false;
    dbkTrace("isAGeneratedSourceFile() : ignoring debug info for %s", name);
    return true;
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
    const bool generated = unit && in_generated_file(session_, unit, position);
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
    if (position)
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

// Every module has exports: the assembler evaluator names the address by module and export.
bool W32Proc::exportSymbolName(uint32_t address, char* buffer, uint32_t size) const
{
    return asmEvaluator_ &&
           static_cast<EvalAsm*>(asmEvaluator_)->dbEval32()->describeSymbol(address, buffer, size) != 0;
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
        copy_text("", buffer, bufferSize);
        found = exportSymbolName(address, buffer, bufferSize);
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
