// The kernel's evaluator of modules without debug information. It knows the modules' exports and nothing else: as a
// link-unit evaluator it gives each module a LinkUnitAsm, and as an evaluator of the compiler's kind it names an
// address by module and export and answers every other question with nothing.
#include "compiler/ide/dbeval32.h"
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/trace/dbkassert.h"

#include <cstdio>
#include <cstring>

namespace qz::dbk {
namespace {

std::string without_extension(const std::string& name)
{
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The operations that no caller may reach on a module without debug information.
void stub(const char* text)
{
    dbkCheck(false, text);
}

} // namespace

class EvalAsm::Face final : public IDbEval32 {
public:
    explicit Face(EvalAsm* owner) : owner_(owner) {}

    void reserved_vt1() override {}
    void reserved_vt2() override {}
    void reserved_vt3() override {}
    void setServices(DbEval32ClntOps*) override {}
    uint32_t version() override { return dbeval_interface_version; }
    void setOption(uint32_t, const char*) override {}
    void spareA() override {}
    void destroy() override {}
    void endEvaluation() override {}
    void debuggeeAttached() override {}
    void debuggeeDetached() override {}
    int32_t loadModule(const char*, uint32_t, const DbEvalSection*, uint32_t*, uint32_t, int32_t, int32_t*) override
    {
        return -1;
    }
    void releaseModule(int32_t, int32_t) override {}
    uint32_t findLineCodes(int32_t, int32_t, int32_t, uint32_t*) override { return 0; }
    uint32_t findLineCodesIter(int32_t, int32_t, int32_t, DbEvalLineCallback) override { return 0; }
    uint32_t getSrcLines(int32_t, int32_t, int32_t, DbEvalLineCallback) override { return 0; }
    DbEvalSourcePos findSourceLine(uint32_t, uint32_t*, uint32_t*) override { return nowhere(); }
    uint32_t getFileCount(int32_t) override { return 0; }
    const char* getFileName(int32_t, int16_t) override
    {
        stub("DBK call of stub unexpected: EvalAsm::getFileName");
        return nullptr;
    }
    void setFileName(int32_t, int16_t, const char*) override
    {
        stub("DBK call of stub unexpected: EvalAsm::setFileName");
    }
    uint32_t getCompUnitCount(int32_t) override { return 0; }
    uint32_t getCompUnitNames(int32_t, uint32_t, DbEvalUnitCallback) override
    {
        stub("DBK call of stub unexpected: EvalAsm::getCompUnitNames");
        return 0;
    }
    uint32_t getFuncEntryPoints(int32_t, DbEvalEntryCallback) override { return 0; }
    uint32_t getCompUnitEntryPoints(int32_t, DbEvalRangeCallback) override { return 0; }
    uint32_t getEntryPointInfo(uint32_t, uint32_t, DbEvalLineEntryCallback) override { return 0; }
    int32_t describeSymbol(uint32_t address, char* buffer, uint32_t size) override;
    uint32_t getSymbolAddress(int32_t, const char*) override { return 0; }
    int32_t spareB() override { return 0; }
    int32_t evaluate(const char*, char*, uint32_t, int32_t*, int32_t, int32_t, int32_t, int32_t, const char*, uint32_t*,
                     uint32_t*) override
    {
        return 0;
    }
    int32_t modify(const char*, char*, uint32_t) override { return 0; }
    int32_t evalCondition(const char*, char*, uint32_t) override { return 0; }
    int32_t getCallCount() override { return 0; }
    int32_t getCallHeader(int32_t, char*, uint32_t, uint32_t*) override
    {
        dbkCheck(false, "!\"invalid call to EvalAsm::getCallHeader\"");
        return 0;
    }
    DbEvalSourcePos getCallPos(int32_t, DbEvalSourcePos* start, DbEvalSourcePos* end, int32_t*) override
    {
        if (start)
            *start = nowhere();
        if (end)
            *end = nowhere();
        return nowhere();
    }
    void newInspector(void**) override {}
    void deleteInspector(void*) override {}
    int32_t inspect(const char*, void*, int32_t, int32_t, int32_t, uint32_t) override { return 0; }
    int32_t inspectLocals(void*, int32_t, int32_t, int32_t, uint32_t) override { return 2; }
    int32_t refreshInspector(void*) override { return 0; }
    void spareC(void*) override {}
    int32_t verifyInspector(void*) override { return 0; }
    int32_t subInspect(void*, void*, int32_t, int32_t) override { return 0; }
    int32_t changeInspectValue(void*, int32_t, const char*) override { return 0; }
    int32_t changePropertyValue(void*, int32_t, const char*) override { return 0; }
    const char* lastErrorText() override { return nullptr; }
    int32_t getMember(void*, int32_t, const char**, const char**, const char**, uint32_t*, uint32_t*) override
    {
        return 0;
    }
    int32_t getProperty(void*, int32_t, const char**, const char**, const char**, uint32_t*) override { return 0; }
    int32_t getMethod(void*, int32_t, const char**, const char**, const char**, uint32_t*, uint32_t*) override
    {
        return 0;
    }
    int32_t getScopes(int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, DbEvalScopeCallback) override { return 0; }
    int32_t getVariableInfo(const uint32_t*, int32_t, int32_t, uint32_t, uint32_t, DbEvalVariableCallback) override
    {
        return 0;
    }
    int32_t queryProcedureSymbol(uint32_t, char*, uint32_t) override { return 0; }
    int32_t enterContext() override { return 0; }
    StateContext* getContext() override { return nullptr; }
    void setInspectOptions(void*, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    uint32_t inspFlags(void*) override { return 0; }
    uint32_t inspKind(void*) override { return 5; }
    uint32_t memberCount(void*) override { return 0; }
    uint32_t propertyCount(void*) override { return 0; }
    uint32_t methodCount(void*) override { return 0; }
    const char* titleLine(void*) override { return nullptr; }
    const char* typeName(void*) override { return nullptr; }
    const char* address(void*) override { return nullptr; }
    const char* value(void*) override { return nullptr; }
    const char* originalString(void*) override { return nullptr; }
    int32_t setInspectRange(void*, int32_t, int32_t) override { return 0; }
    int32_t inspectRangeStartIndex(void*) override { return 0; }
    DbEvalSourcePos objectSourcePos(void*) override { return nowhere(); }
    int32_t setDisplayFlags(void*, int32_t) override { return 0; }
    int32_t getFileIndex(int32_t, const char*) override
    {
        stub("DBK call of stub unexpected: EvalAsm::getFileIndex");
        return 0;
    }
    int32_t isClassDerived(const char*, const char*) override { return 0; }

private:
    // Positions of this evaluator name no file, no line and no module.
    static DbEvalSourcePos nowhere() { return {0, 0, 0}; }

    EvalAsm* owner_;
};

// An address inside an exported function is named by the export and the offset, as the compiler's evaluator names
// one inside a function it knows. The module part is written only when it fits with the dot and the terminator.
int32_t EvalAsm::Face::describeSymbol(uint32_t address, char* buffer, uint32_t size)
{
    PEFile* module = owner_->process() ? owner_->process()->peFileMap(address) : nullptr;
    const std::optional<PEFile::NamedExport> entry = module ? module->exportContaining(address) : std::nullopt;
    if (!entry || !buffer || size == 0)
        return 0;
    const std::string stem = without_extension(module->name());
    std::string text = stem.size() + 2 <= size ? stem + "." + entry->name : entry->name;
    if (address != entry->address) {
        char offset[24];
        std::snprintf(offset, sizeof offset, " + 0x%X", address - entry->address);
        text += offset;
    }
    if (text.size() >= size)
        text.resize(size - 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

EvalAsm::EvalAsm(ProcView* process) : IEvaluatorBase(process, DbkEval::ASM), face_(std::make_unique<Face>(this)) {}

EvalAsm::~EvalAsm() = default;

IDbEval32* EvalAsm::dbEval32()
{
    return face_.get();
}

ILinkUnit* EvalAsm::makeLinkUnit(PEFile* module)
{
    const uint32_t index = nextIndex_++;
    const DbkLinkUnitId_t id = process_->linkUnitIdFor(this, index, true);
    const uint32_t entry = module->entryPoint() ? module->imageBase() + module->entryPoint() : 0;
    return new LinkUnitAsm(this, module, id, entry);
}

} // namespace qz::dbk
