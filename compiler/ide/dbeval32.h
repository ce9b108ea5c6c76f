// The debugger's expression evaluator as the debugger kernel sees it: the object that the compiler library hands out
// (`IDbEval32`), and the services object through which the evaluator reaches the program under test
// (`DbEval32ClntOps`). The kernel calls both by the position of their operations, so the order of the declarations
// below is binding, and so are the widths of the arguments: addresses in the program under test are 32-bit values,
// buffers of the caller are pointers of this host.
//
//   IDbEval32* evaluator = DbEval32InitProc(&services, 0);
//   evaluator->setServices(&services);
//   evaluator->enterContext();
//   int status = evaluator->evaluate("p.x", text, sizeof text, &editable, 0, 0, 0, 255, nullptr, &where, &size);
//   evaluator->endEvaluation();
//   evaluator->destroy();
#pragma once

#include <cstdint>

namespace qz {
struct StateContext;
}

// The 12-byte position that the source-line operations return: file number, line, module slot.
struct DbEvalSourcePos {
    int32_t file = 0;
    int32_t line = 0;
    int32_t module = -1;
};

// A section of a running image: start address and size.
struct DbEvalSection {
    uint32_t start = 0;
    uint32_t size = 0;
};

// The register block that the services copy: EAX, EBX, ECX, EDX, ESI, EDI, EBP, ESP, EIP, EFLAGS as 32-bit words,
// then CS, DS, SS, ES, FS, GS as 16-bit words, then the top of the floating-point stack as a 10-byte real at offset
// 52. The rest belongs to the kernel.
constexpr uint32_t dbeval_register_block_size = 174;

class DbEval32ClntOps {
public:
    virtual void reserved_vt1() = 0;
    virtual void reserved_vt2() = 0;
    virtual void reserved_vt3() = 0;
    virtual uint32_t version() = 0;
    virtual uint8_t* getDebugRegs() = 0;
    virtual void getRegisters(uint8_t* block) = 0;
    virtual void setRegisters(const uint8_t* block) = 0;
    virtual uint32_t setCurrentThread(uint32_t thread) = 0;
    virtual uint32_t setDebugMem(uint32_t address, const void* source, uint32_t length) = 0;
    virtual uint32_t getDebugMem(uint32_t address, void* destination, uint32_t length) = 0;
    // The return address that a call must push, or 0 when no call is possible.
    virtual uint32_t startFuncCall() = 0;
    virtual void doneFuncCall() = 0;
    // Runs the program until the call returns: 1, or 0 when the call was aborted.
    virtual int32_t callFunction(uint32_t code) = 0;
    virtual void terminateEval() = 0;
    // Gives out room for a call's arguments, below the old top, which is returned; 0 when there is none.
    virtual uint32_t reserveStackSpace(uint32_t size) = 0;
    virtual void releaseStackSpace(uint32_t top) = 0;
    virtual uint32_t getEvalThreadID() = 0;
    virtual uint32_t getExceptionRecord() = 0;
    virtual void logMessage(const char* text) = 0;
    virtual uint32_t getNamedExports(int32_t module) = 0;
    virtual uint32_t getNamedExportItem(int32_t module, uint32_t position, const char** name) = 0;
    virtual uint32_t getExportAddress(int32_t module, const char* name, int (*compare)(const char*, const char*)) = 0;
    virtual const char* getExportName(int32_t module, uint32_t address) = 0;

protected:
    ~DbEval32ClntOps() = default;
};

using DbEvalLineCallback = uint32_t (*)(uint32_t value);
using DbEvalUnitCallback = uint32_t (*)(int32_t last_file, int32_t first_file, uint32_t unit, const char* name);
using DbEvalRangeCallback = uint32_t (*)(uint32_t size, uint32_t start);
using DbEvalEntryCallback = uint32_t (*)(uint32_t address, const char* name);
using DbEvalLineEntryCallback = uint32_t (*)(uint32_t address, int32_t file, int32_t line, int32_t module);
// Scope records are {symbol count, scope kind, scope handle}, extended by the caller with {file, line, module}.
using DbEvalScopeCallback = uint32_t (*)(uint32_t client, const uint32_t* scope);
using DbEvalVariableCallback = uint32_t (*)(uint32_t client, uint32_t frame_flag, uint32_t kind_flags, uint32_t address,
                                            const char* type, const char* value, const char* name);

class IDbEval32 {
public:
    virtual void reserved_vt1() = 0;
    virtual void reserved_vt2() = 0;
    virtual void reserved_vt3() = 0;
    virtual void setServices(DbEval32ClntOps* services) = 0;
    virtual uint32_t version() = 0;
    virtual void setOption(uint32_t kind, const char* value) = 0; // one of the process's search or source paths
    virtual void spareA() = 0;
    virtual void destroy() = 0;
    virtual void endEvaluation() = 0;
    virtual void debuggeeAttached() = 0;
    virtual void debuggeeDetached() = 0;
    virtual int32_t loadModule(const char* file_name, uint32_t section_count, const DbEvalSection* sections,
                               uint32_t* entry_address, uint32_t image_base, int32_t host_file,
                               int32_t* no_debug_information) = 0;
    virtual void releaseModule(int32_t module, int32_t keep) = 0;
    virtual uint32_t findLineCodes(int32_t file, int32_t line, int32_t module, uint32_t* address) = 0;
    virtual uint32_t findLineCodesIter(int32_t file, int32_t line, int32_t module, DbEvalLineCallback callback) = 0;
    virtual uint32_t getSrcLines(int32_t file, int32_t first_line, int32_t module, DbEvalLineCallback callback) = 0;
    virtual DbEvalSourcePos findSourceLine(uint32_t address, uint32_t* code_start, uint32_t* code_size) = 0;
    virtual uint32_t getFileCount(int32_t module) = 0;
    virtual const char* getFileName(int32_t module, int16_t file) = 0;
    virtual void setFileName(int32_t module, int16_t file, const char* text) = 0;
    virtual uint32_t getCompUnitCount(int32_t module) = 0;
    virtual uint32_t getCompUnitNames(int32_t module, uint32_t first_unit, DbEvalUnitCallback callback) = 0;
    virtual uint32_t getFuncEntryPoints(int32_t module, DbEvalEntryCallback callback) = 0;
    virtual uint32_t getCompUnitEntryPoints(int32_t module, DbEvalRangeCallback callback) = 0;
    virtual uint32_t getEntryPointInfo(uint32_t start, uint32_t length, DbEvalLineEntryCallback callback) = 0;
    virtual int32_t describeSymbol(uint32_t address, char* buffer, uint32_t size) = 0;
    virtual uint32_t getSymbolAddress(int32_t module, const char* name) = 0;
    virtual int32_t spareB() = 0;
    virtual int32_t evaluate(const char* text, char* result, uint32_t size, int32_t* editable,
                             int32_t side_effects_allowed, int32_t file, int32_t line, int32_t module,
                             const char* format, uint32_t* location, uint32_t* value_size) = 0;
    virtual int32_t modify(const char* text, char* result, uint32_t size) = 0;
    virtual int32_t evalCondition(const char* text, char* result, uint32_t size) = 0;
    virtual int32_t getCallCount() = 0;
    virtual int32_t getCallHeader(int32_t frame, char* buffer, uint32_t size, uint32_t* return_slot) = 0;
    virtual DbEvalSourcePos getCallPos(int32_t frame, DbEvalSourcePos* procedure_start, DbEvalSourcePos* procedure_end,
                                       int32_t* relative_frame) = 0;
    virtual void newInspector(void** block) = 0;
    virtual void deleteInspector(void* block) = 0;
    virtual int32_t inspect(const char* text, void* block, int32_t file, int32_t line, int32_t module,
                            uint32_t extra) = 0;
    virtual int32_t inspectLocals(void* block, int32_t file, int32_t line, int32_t module, uint32_t extra) = 0;
    virtual int32_t refreshInspector(void* block) = 0;
    virtual void spareC(void* block) = 0;
    virtual int32_t verifyInspector(void* block) = 0;
    virtual int32_t subInspect(void* parent, void* block, int32_t item_kind, int32_t index) = 0;
    virtual int32_t changeInspectValue(void* block, int32_t item, const char* text) = 0;
    virtual int32_t changePropertyValue(void* block, int32_t item, const char* text) = 0;
    virtual const char* lastErrorText() = 0;
    virtual int32_t getMember(void* block, int32_t index, const char** name, const char** type, const char** value,
                              uint32_t* address, uint32_t* flags) = 0;
    virtual int32_t getProperty(void* block, int32_t index, const char** name, const char** type, const char** value,
                                uint32_t* flags) = 0;
    virtual int32_t getMethod(void* block, int32_t index, const char** name, const char** type,
                              const char** address_text, uint32_t* address, uint32_t* flags) = 0;
    virtual int32_t getScopes(int32_t file, int32_t line, int32_t module, int32_t unit, int32_t all, uint32_t client,
                              DbEvalScopeCallback callback) = 0;
    virtual int32_t getVariableInfo(const uint32_t* scope, int32_t frame_offset, int32_t first, uint32_t display_flags,
                                    uint32_t client, DbEvalVariableCallback callback) = 0;
    virtual int32_t queryProcedureSymbol(uint32_t address, char* buffer, uint32_t size) = 0;
    virtual int32_t enterContext() = 0;
    virtual qz::StateContext* getContext() = 0;
    virtual void setInspectOptions(void* block, uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;
    virtual uint32_t inspFlags(void* block) = 0;
    virtual uint32_t inspKind(void* block) = 0;
    virtual uint32_t memberCount(void* block) = 0;
    virtual uint32_t propertyCount(void* block) = 0;
    virtual uint32_t methodCount(void* block) = 0;
    virtual const char* titleLine(void* block) = 0;
    virtual const char* typeName(void* block) = 0;
    virtual const char* address(void* block) = 0;
    virtual const char* value(void* block) = 0;
    virtual const char* originalString(void* block) = 0;
    virtual int32_t setInspectRange(void* block, int32_t first, int32_t count) = 0;
    virtual int32_t inspectRangeStartIndex(void* block) = 0;
    virtual DbEvalSourcePos objectSourcePos(void* block) = 0;
    virtual int32_t setDisplayFlags(void* block, int32_t flags) = 0;
    virtual int32_t getFileIndex(int32_t module, const char* file_name) = 0;
    virtual int32_t isClassDerived(const char* class_name, const char* base_name) = 0;

protected:
    ~IDbEval32() = default;
};

// A version word holds the major number in its high half and the minor in its low half. Two sides with different
// major numbers speak different interfaces; a higher minor only adds to a lower one.
constexpr uint32_t dbeval_interface_version = 0x50002;
constexpr uint32_t dbeval_required_services_version = 0x50000;

constexpr uint32_t dbeval_major_version(uint32_t version)
{
    return version >> 16;
}

constexpr uint32_t dbeval_minor_version(uint32_t version)
{
    return version & 0xFFFF;
}

extern "C" [[gnu::visibility("default")]] IDbEval32* DbEval32InitProc(DbEval32ClntOps* services, uint32_t flags);
