// Modules of a debuggee, their link units and the evaluators that own those units.
//
// A PEFile is one image mapped in the debuggee: its name, base and size, its code sections and its export table,
// all read from the debuggee's memory through the process, with every offset checked against the image's size. Each
// module becomes a link unit of the evaluator of its kind of debug information; a module without any is given to
// the process's assembler evaluator, which knows no source.
#pragma once

#include "debugger/win32src/dbkcom.h"
#include "debugger/win32src/dbkintf.h"

#include <optional>
#include <string>
#include <vector>

namespace qz::dbk {

class W32Proc;
class IEvaluatorBase;

class PEFile {
public:
    struct TextSegment {
        uint32_t start;
        uint32_t length;
    };
    struct Export {
        std::string name; // empty for an export by ordinal alone
        uint32_t address; // relative to the image base
        bool forwarder;   // the address is that of a forwarder text
    };

    PEFile(W32Proc* process, uint32_t imageBase, std::string path);

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    uint32_t imageBase() const { return imageBase_; }
    uint32_t imageSize() const { return imageSize_; }
    uint32_t entryPoint() const { return entryPoint_; }
    uint16_t subsystem() const { return subsystem_; }
    DbkEval debugInfoKind() const { return debugInfoKind_; }
    void setDebugInfoKind(DbkEval kind) { debugInfoKind_ = kind; }
    const std::vector<TextSegment>& textSegments() const { return text_; }
    uint32_t ordinalBase() const { return ordinalBase_; }
    const std::vector<Export>& exports() const { return exports_; }

    // The address of an export in the debuggee, forwarders resolved; 0 when there is none.
    uint32_t findExport(const std::string& name) const;
    bool contains(uint32_t address) const { return address >= imageBase_ && address - imageBase_ < imageSize_; }

    std::vector<IDbkLinkUnit*> linkUnits; // one per evaluator that took the module

private:
    void readHeaders();
    void findDbgSyms();
    bool read(uint32_t offset, void* buffer, uint32_t size) const;

    W32Proc* process_;
    uint32_t imageBase_;
    std::string path_;
    std::string name_;
    uint32_t imageSize_ = 0;
    uint32_t entryPoint_ = 0;
    uint16_t subsystem_ = 0;
    DbkEval debugInfoKind_ = DbkEval::ASM;
    std::vector<TextSegment> text_;
    uint32_t ordinalBase_ = 1;
    std::vector<Export> exports_;
};

// Resolves a forwarder text "MODULE.Name" or "MODULE.#5" (or "MODULE.5") against the process's modules.
uint32_t resolveForwarder(const W32Proc* process, const std::string& text);

class LinkUnit32 final : public DbkObject<IDbkLinkUnit> {
public:
    LinkUnit32(IEvaluatorBase* evaluator, PEFile* module, DbkLinkUnitId_t id);

    HResult linkUnitId(DbkLinkUnitId_t* id) override;
    HResult entryPoint(DbkTargetAddr* address) override;
    HResult baseAddress(DbkTargetAddr* address) override;
    HResult moduleName(const char** name) override;
    HResult pathName(const char** path, uint32_t* fileTime) override;
    HResult hasDbgInfo(uint32_t* flag) override;
    HResult setClntOps(IDbkLinkUnitClntOps* clntOps) override;
    HResult getFuncEntryPoints(DbkRet_t* ret) override;
    HResult getFileCnt(uint32_t* count) override;
    HResult getFileName(uint32_t index, const char** name) override;
    HResult setFileName(uint32_t index, const char* name, DbkRet_t* ret) override;
    HResult getFileIndex(const char* name, uint32_t* index) override;
    HResult getCompUnitCnt(uint32_t* count, DbkRet_t* ret) override;
    HResult getCompUnitNames(uint32_t firstIndex, DbkRet_t* ret) override;
    HResult getCompUnitEntryPoints(uint32_t argument, DbkRet_t* ret) override;
    IUnknown* queryInterface(const Guid& iid) override;
    const char* className() const override { return "LinkUnit32"; }
    void DbkRelease() override;

    DbkLinkUnitId_t id() const { return id_; }
    PEFile* module() const { return module_; }
    IDbkLinkUnitClntOps** clntOpsSlot() { return clntOps_.receive(); }
    void forgetModule() { module_ = nullptr; }
    // The code addresses of a source line, from the unit's line table; none without debug information.
    std::vector<uint32_t> lineCodeAddresses(const std::string& file, uint32_t line) const;

private:
    IEvaluatorBase* evaluator_;
    PEFile* module_;
    DbkLinkUnitId_t id_;
    std::string name_, path_;
    uint32_t entry_ = 0, base_ = 0;
    platform::ComRef<IDbkLinkUnitClntOps> clntOps_;
};

// The base of the process's evaluators: a kind, its link units and the client's call-back object. The compiler's
// evaluator derives from it as well; the assembler evaluator below is the one that needs no compiler library.
class IEvaluatorBase : public DbkObject<IDbkEvaluator> {
public:
    IEvaluatorBase(W32Proc* process, DbkEval kind) : process_(process), kind_(kind) {}

    HResult evalTy(DbkEval* kind) override;
    HResult getLinkUnitIds(DbkLinkUnitId_t* ids, uint32_t capacity, uint32_t* count) override;
    HResult isClassDerived(const char* derived, const char* base, uint32_t* flag) override;
    IUnknown* queryInterface(const Guid& iid) override;
    void DbkRelease() override;

    DbkEval kind() const { return kind_; }
    IDbkEvaluatorClntOps** clntOpsSlot() { return clntOps_.receive(); }
    // Loads what the evaluator needs; false keeps it out of the process.
    virtual bool load() { return true; }
    // Offers a module: the evaluator makes a link unit of it when the module's kind is its own.
    virtual void addModule(PEFile* module);
    void removeModule(PEFile* module);
    void freeAllLinkUnits();
    LinkUnit32* linkUnitById(DbkLinkUnitId_t id) const;
    const std::vector<LinkUnit32*>& units() const { return units_; }

protected:
    void ntfyLinkUnitDelta(LinkUnit32* unit, bool added);

    W32Proc* process_;
    DbkEval kind_;
    std::vector<LinkUnit32*> units_;
    platform::ComRef<IDbkEvaluatorClntOps> clntOps_;
};

class EvalAsm final : public IEvaluatorBase {
public:
    explicit EvalAsm(W32Proc* process) : IEvaluatorBase(process, DbkEval::ASM) {}
    const char* className() const override { return "EvalAsm"; }
};

} // namespace qz::dbk
