// Link units: a module's symbol table as the client sees it, and the evaluators that own them.
//
// Every module of a debuggee gets one link unit from the evaluator of its kind of debug information. A module with
// debug information (a ".debug" section, or a side file beside it) gets a LinkUnit32 of the source evaluator, which
// reads the module's line tables, files and procedures through the compiler's reader of debug information; a module
// without gets a LinkUnitAsm of the assembler evaluator, which knows nothing but the module's exports.
//
// Positions cross to the client as {file index, line, link-unit id}: the file index is the unit's own (from 1), the
// id the process-wide number of the unit. The kernel's own users (source breakpoints, statement steps, the process's
// source-line operations) reach the lines through the ILinkUnit operations below, which every unit answers.
#pragma once

#include "debugger/win32src/dbkcom.h"
#include "debugger/win32src/dbkintf.h"
#include "platform/com.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qz::debuginfo {
class DebugReader;
}
class IDbEval32;

namespace qz::dbk {

class ProcView;
class PEFile;
class IEvaluatorBase;

// A code line as the unit's table has it: where its code starts and how many bytes it has.
struct LineAt {
    DbkCodePos position; // the link-unit id filled in
    uint32_t codeStart = 0;
    uint32_t codeSize = 0;
};

// The kernel's enumerations call back with one word; a call-back result of false ends the enumeration.
using AddressVisitor = std::function<bool(uint32_t address)>;
using LineVisitor = std::function<bool(uint32_t line)>;

class ILinkUnit : public DbkObject<IDbkLinkUnit> {
public:
    ILinkUnit(IEvaluatorBase* evaluator, PEFile* module, DbkLinkUnitId_t id, uint32_t entry);

    HResult linkUnitId(DbkLinkUnitId_t* id) override;
    HResult entryPoint(DbkTargetAddr* address) override;
    HResult baseAddress(DbkTargetAddr* address) override;
    HResult moduleName(const char** name) override;
    HResult pathName(const char** path, uint32_t* fileTime) override;
    HResult hasDbgInfo(uint32_t* flag) override;
    HResult setClntOps(IDbkLinkUnitClntOps* clntOps) override;
    InterfaceIds interface_ids() const override;
    void DbkRelease() override;

    DbkLinkUnitId_t id() const { return id_; }
    PEFile* module() const { return module_; }
    bool hasDebugInfo() const { return hasDebugInfo_; }
    void forgetModule() { module_ = nullptr; }

    // Source lines, answered from the unit's tables; a unit without debug information has none.
    // The line that holds the address; nothing when the address has no line of this unit.
    virtual std::optional<LineAt> lineAt(uint32_t) { return std::nullopt; }
    // Every code address of a line of a file (the unit's file index); returns the number visited.
    virtual uint32_t visitLineCodes(uint32_t, uint32_t, const AddressVisitor&) { return 0; }
    // The lines with code of a file from `firstLine` on, ascending; returns the number visited.
    virtual uint32_t visitSrcLines(uint32_t, uint32_t, const LineVisitor&) { return 0; }
    // Every address at which the code of a line begins, ascending.
    virtual std::vector<uint32_t> lineStarts() { return {}; }
    // The code addresses of a line of the file that a source breakpoint names, matched as getFileIndex matches.
    std::vector<uint32_t> lineCodeAddresses(const std::string& file, uint32_t line);
    // The unit's file index of a name (0: none).
    virtual uint32_t fileIndexOf(const std::string&) { return 0; }
    // A symbol text for an address of a unit with debug information (the assembler evaluator names the others).
    virtual bool describeSymbol(uint32_t, std::string&) { return false; }
    // The name of the procedure that starts exactly at the address.
    virtual bool procedureName(uint32_t, std::string&) { return false; }
    // The start of the procedure that holds the address (0: unknown).
    virtual uint32_t enclosingProcedure(uint32_t) { return 0; }

protected:
    // The trace scope and API guard of every operation, named for the class's own operation.
    ProcView* process() const;

    IEvaluatorBase* evaluator_;
    PEFile* module_;
    DbkLinkUnitId_t id_;
    std::string name_, path_;
    uint32_t entry_ = 0, base_ = 0;
    bool hasDebugInfo_ = false;
    platform::ComRef<IDbkLinkUnitClntOps> clntOps_;
};

// The unit of a module with debug information, one slot of the source evaluator's reader.
class LinkUnit32 final : public ILinkUnit {
public:
    LinkUnit32(IEvaluatorBase* evaluator, PEFile* module, DbkLinkUnitId_t id, int slot, uint32_t entry,
               bool hasDebugInfo);

    HResult getFuncEntryPoints(DbkRet_t* ret) override;
    HResult getFileCnt(uint32_t* count) override;
    HResult getFileName(uint32_t index, const char** name) override;
    HResult setFileName(uint32_t index, const char* name, DbkRet_t* ret) override;
    HResult getFileIndex(const char* name, uint32_t* index) override;
    HResult getCompUnitCnt(uint32_t* count, DbkRet_t* ret) override;
    HResult getCompUnitNames(uint32_t firstIndex, DbkRet_t* ret) override;
    HResult getCompUnitEntryPoints(uint32_t argument, DbkRet_t* ret) override;
    const char* className() const override { return "LinkUnit32"; }
    void DbkRelease() override;

    std::optional<LineAt> lineAt(uint32_t address) override;
    uint32_t visitLineCodes(uint32_t file, uint32_t line, const AddressVisitor& visit) override;
    uint32_t visitSrcLines(uint32_t file, uint32_t firstLine, const LineVisitor& visit) override;
    uint32_t fileIndexOf(const std::string& name) override;
    std::vector<uint32_t> lineStarts() override;
    bool describeSymbol(uint32_t address, std::string& text) override;
    bool procedureName(uint32_t address, std::string& text) override;
    uint32_t enclosingProcedure(uint32_t address) override;

    int slot() const { return slot_; }

private:
    debuginfo::DebugReader* reader() const;

    int slot_;             // negative once released
    std::string fileName_; // what getFileName last answered, valid until the next call
};

// The unit of a module without debug information: its exports.
class LinkUnitAsm final : public ILinkUnit {
public:
    LinkUnitAsm(IEvaluatorBase* evaluator, PEFile* module, DbkLinkUnitId_t id, uint32_t entry)
        : ILinkUnit(evaluator, module, id, entry)
    {
    }

    HResult getFuncEntryPoints(DbkRet_t* ret) override;
    HResult getFileCnt(uint32_t* count) override;
    HResult getFileName(uint32_t index, const char** name) override;
    HResult setFileName(uint32_t index, const char* name, DbkRet_t* ret) override;
    HResult getFileIndex(const char* name, uint32_t* index) override;
    HResult getCompUnitCnt(uint32_t* count, DbkRet_t* ret) override;
    HResult getCompUnitNames(uint32_t firstIndex, DbkRet_t* ret) override;
    HResult getCompUnitEntryPoints(uint32_t argument, DbkRet_t* ret) override;
    const char* className() const override { return "LinkUnitAsm"; }
};

// What happened to a link unit: it came with its module, or it goes with it.
enum class UnitChange : uint32_t { ADDED, REMOVED };

// Whether a look for the process's evaluator of a kind makes one where the process has none.
enum class EvaluatorLookup : uint32_t { FIND, FIND_OR_CREATE };

// The base of the process's evaluators: a kind, its link units and the client's call-back object.
class IEvaluatorBase : public DbkObject<IDbkEvaluator> {
public:
    IEvaluatorBase(ProcView* process, DbkEval kind) : process_(process), kind_(kind) {}

    HResult evalTy(DbkEval* kind) override;
    HResult getLinkUnitIds(DbkLinkUnitId_t* ids, uint32_t capacity, uint32_t* count) override;
    HResult isClassDerived(const char* derived, const char* base, uint32_t* flag) override;
    InterfaceIds interface_ids() const override;
    void DbkRelease() override;

    DbkEval kind() const { return kind_; }
    ProcView* process() const { return process_; }
    IDbkEvaluatorClntOps** clntOpsSlot() { return clntOps_.receive(); }
    // Loads what the evaluator needs; false keeps it out of the process.
    virtual bool load() { return true; }
    // Hands one of the process's evaluator options to the evaluator that this object binds, if it binds one.
    virtual void handOption(DbkEvalOptKind, const std::string&) {}
    // Offers a module: the evaluator makes a link unit of it when the module's kind is its own; true when it did.
    virtual bool handleNewPEFile(PEFile* module);
    virtual void removeModule(PEFile* module);
    void freeAllLinkUnits();
    ILinkUnit* linkUnitById(DbkLinkUnitId_t id) const;
    const std::vector<ILinkUnit*>& units() const { return units_; }

protected:
    // Makes the unit of a module (none refuses it).
    virtual ILinkUnit* makeLinkUnit(PEFile* module) = 0;
    // Tells the client that the unit came with its module or goes with it; a unit that came takes the call-back object
    // that the client answers with.
    void ntfyLinkUnitDelta(ILinkUnit* unit, UnitChange change);

    ProcView* process_;
    DbkEval kind_;
    std::vector<ILinkUnit*> units_;
    platform::ComRef<IDbkEvaluatorClntOps> clntOps_;
};

// The kernel's evaluator of modules without debug information; it knows their exports alone.
class EvalAsm final : public IEvaluatorBase {
public:
    explicit EvalAsm(ProcView* process);
    ~EvalAsm() override;
    const char* className() const override { return "EvalAsm"; }
    // The evaluator's face as the compiler's evaluators have it: it knows exports and answers every other question
    // with nothing.
    IDbEval32* dbEval32();

protected:
    ILinkUnit* makeLinkUnit(PEFile* module) override;

private:
    class Face;
    std::unique_ptr<Face> face_;
    uint32_t nextIndex_ = 1000;
};

// The kernel's evaluator of modules with debug information: it reads their tables and answers with source lines,
// files and procedures; expressions are the compiler's evaluator's work.
class EvalSource : public IEvaluatorBase {
public:
    explicit EvalSource(ProcView* process, DbkEval kind = DbkEval::QZC);
    ~EvalSource() override;
    const char* className() const override { return "EvalSource"; }
    void DbkRelease() override;

    debuginfo::DebugReader& reader() { return *reader_; }

protected:
    ILinkUnit* makeLinkUnit(PEFile* module) override;

private:
    std::unique_ptr<debuginfo::DebugReader> reader_;
};

} // namespace qz::dbk
