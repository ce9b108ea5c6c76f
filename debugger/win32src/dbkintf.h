// The interfaces through which a client drives the debugger kernel.
//
// Every operation returns S_OK; its outcome is the DbkRet_t written through its last argument where it has one.
// enumerateOSProcs alone returns the status that the remote host returned (S_OK for this machine). Interface pointers
// returned through out parameters carry a reference for the caller, which the caller gives up with Release. The kernel
// owns its objects: when a process or thread goes away the client is told first, and a pointer that it still holds is
// then good only for Release. All operations are called on the client's thread.
//
// Which object answers which interface: the session IDbkSession; the auxiliary object IDbkAux; a process IDbkProc; a
// thread IDbkThread; a register context IDbkTContext; a link unit IDbkLinkUnit; an evaluator IDbkEvaluator; an
// inspector IDbkInspect; a disassembly cursor IDbkDisasm; a breakpoint IDbkBkPt and its own kind's interface. Every
// object also answers IID_IUnknown with its inner unknown, and anything else with E_NOINTERFACE and a null pointer.
#pragma once

#include "debugger/win32src/dbkclntops.h"
#include "debugger/win32src/dbktypes.h"
#include "platform/com.h"

namespace qz::platform {
class Event;
}

namespace qz::dbk {

class IDbkProc;
class IDbkThread;
class IDbkTContext;
class IDbkLinkUnit;
class IDbkEvaluator;
class IDbkInspect;
class IDbkDisasm;
class IDbkBkPt;
class IDbkAddrBkPt;
class IDbkSrcBkPt;
class IDbkXEvBkPt;
class IDbkQGEvBkPt;
class IDbkOrbEvBkPt;
struct DbkOrbEvent; // the ORB event record that an ORB event breakpoint keeps of its last hit

class IDbkSession : public IUnknown {
public:
    virtual HResult start(IDbkSessionClntOps* clntOps) = 0;
    // `environment` is a block of "name=value" texts ending in an empty one, or null for the kernel's own.
    virtual HResult createProcess(DbkProcId_t* procId, IDbkProcClntOps* procClntOps, DbkHostId_t hostId,
                                  const char* path, const char* args, const char* environment, const char* directory,
                                  DbkRet_t* ret) = 0;
    // `attached`, when given, is signalled once the process is attached.
    virtual HResult attachProcess(DbkProcId_t* procId, IDbkProcClntOps* procClntOps, DbkHostId_t hostId,
                                  uint32_t osProcessId, platform::Event* attached, DbkRet_t* ret) = 0;
    virtual HResult destroyProcess(DbkProcId_t procId, DbkRet_t* ret) = 0;
    virtual HResult getProcIds(DbkProcId_t* ids, uint32_t capacity, uint32_t* count, DbkRet_t* ret) = 0;
    virtual HResult getProc(DbkProcId_t procId, IDbkProc** proc, DbkRet_t* ret) = 0;
    virtual HResult getLastErrInfo(DbkErrInfo* info, DbkRet_t* ret) = 0;
    virtual HResult destruct(DbkRet_t* ret) = 0;
    // A constant expression, evaluated without a process; the arguments go to the evaluator as they are.
    virtual HResult evaluate(const char* expression, char* resultBuffer, uint32_t bufferSize, uint32_t* editable,
                             uint32_t sideEffectsAllowed, const char* format, uint32_t* location, uint32_t* size,
                             int32_t* result, DbkRet_t* ret) = 0;
    virtual HResult getOpt(DbkOption* option, DbkRet_t* ret) = 0;
    virtual HResult setOpt(const DbkOption* option, DbkRet_t* ret) = 0;
    // Pumps the session's messages until a call-back has been made (`completed` 1) or `timeout` ends (0: none).
    virtual HResult waitForNextCallback(uint32_t timeoutMilliseconds, uint32_t* completed) = 0;
    // The password goes to the connection, which keeps it.
    virtual HResult connectToHost(const char* hostName, const char* password, DbkHostId_t* hostId, DbkRet_t* ret) = 0;
    // The host's name, owned by the connection.
    virtual HResult getConnectionInfo(DbkHostId_t hostId, const char** hostName, DbkRet_t* ret) = 0;
    // Lists the host's processes through osProcIter of the session call-back object.
    virtual HResult enumerateOSProcs(DbkHostId_t hostId, uint32_t* count, DbkRet_t* ret) = 0;

protected:
    ~IDbkSession() = default;
};

// The auxiliary object's one operation for the client. It returns the previous block flag, or the result of the
// message that unblocking posts.
class IDbkAux : public IUnknown {
public:
    virtual uint32_t setBlockProcEvents(uint32_t block) = 0;

protected:
    ~IDbkAux() = default;
};

class IDbkProc : public IUnknown {
public:
    virtual HResult procType(uint32_t* kind, uint32_t* subKind) = 0;
    virtual HResult procState(uint32_t* state) = 0;
    virtual HResult dbkProcId(DbkProcId_t* procId) = 0;
    virtual HResult dbkHostId(DbkHostId_t* hostId) = 0;
    virtual HResult procOsInfo(uint32_t* processHandle, uint32_t* osProcessId, DbkTargetAddr* imageBase,
                               DbkRet_t* ret) = 0;
    virtual HResult getThreadIds(DbkThreadId_t* ids, uint32_t capacity, uint32_t* count, DbkRet_t* ret) = 0;
    virtual HResult getThread(DbkThreadId_t threadId, IDbkThread** thread) = 0;
    virtual HResult stop(DbkRet_t* ret) = 0;
    virtual HResult run(DbkRet_t* ret) = 0;
    virtual HResult runToFirstSource(DbkRet_t* ret) = 0;
    virtual HResult terminate(uint32_t word, DbkRet_t* ret) = 0;
    virtual HResult reStart(const char* arguments, DbkRet_t* ret) = 0;
    virtual HResult getMem(DbkTargetAddr address, uint32_t count, uint8_t* buffer, uint32_t* countRead,
                           DbkRet_t* ret) = 0;
    virtual HResult setMem(DbkTargetAddr address, uint32_t count, const uint8_t* buffer, uint32_t* countWritten,
                           DbkRet_t* ret) = 0;
    virtual HResult getMemPAddr(DbkAddr_t address, uint32_t count, uint8_t* buffer, uint32_t* countRead,
                                DbkRet_t* ret) = 0;
    virtual HResult setMemPAddr(DbkAddr_t address, uint32_t count, const uint8_t* buffer, uint32_t* countWritten,
                                DbkRet_t* ret) = 0;
    // The code addresses of a source line, each through findLineCodesIter.
    virtual HResult findLineCodes(const DbkCodePos* position, uint32_t iteration1, uint32_t iteration2,
                                  DbkRet_t* ret) = 0;
    virtual HResult findSourceLine(DbkTargetAddr address, uint32_t* word1, uint32_t* word2, DbkCodePos* position) = 0;
    // The lines with code, each through getSrcLinesIter with `context`.
    virtual HResult getSrcLines(uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId, uint32_t context,
                                DbkRet_t* ret) = 0;
    virtual HResult getNearestSymName(DbkTargetAddr address, char* buffer, uint32_t bufferSize, uint32_t* result) = 0;
    virtual HResult getLinkName(DbkTargetAddr address, char* buffer, uint32_t bufferSize, uint32_t* result) = 0;
    virtual HResult getDisasm(IDbkDisasm** disasm) = 0;
    virtual HResult disasmAt(DbkAddr_t address, char* text, uint32_t textSize, uint32_t* length, uint32_t* flags,
                             DbkRet_t* ret) = 0;
    virtual HResult getOpt(DbkOption* option, DbkRet_t* ret) = 0;
    virtual HResult setOpt(const DbkOption* option, DbkRet_t* ret) = 0;
    virtual HResult getEvaluatorIds(DbkEval* kinds, uint32_t capacity, uint32_t* count, uint32_t* reserved) = 0;
    virtual HResult getEvaluator(DbkEval kind, IDbkEvaluator** evaluator) = 0;
    virtual HResult getLinkUnit(DbkLinkUnitId_t linkUnitId, IDbkLinkUnit** linkUnit) = 0;
    virtual HResult newSrcBkPt(IDbkSrcBkPtClntOps* clntOps, uint32_t createDisabled, IDbkSrcBkPt** bkPt) = 0;
    virtual HResult newAddrBkPt(IDbkBkPtClntOps* clntOps, DbkAddr_t address, uint32_t length, DbkAccess access,
                                IDbkAddrBkPt** bkPt) = 0;
    virtual HResult setQGEvBkPt(IDbkBkPtClntOps* clntOps, IDbkQGEvBkPt** bkPt) = 0;
    virtual HResult setXEvBkPt(IDbkBkPtClntOps* clntOps, IDbkXEvBkPt** bkPt) = 0;
    virtual HResult setOrbEvBkPt(IDbkBkPtClntOps* clntOps, IDbkOrbEvBkPt** bkPt) = 0;
    virtual HResult delBkPt(IDbkBkPt* bkPt) = 0;
    virtual HResult delAllBkPts() = 0;
    // The oldest entry of the event log; `more` 0 when the log was empty. The record's structSize must be set.
    virtual HResult getNextEvent(DbkLogEvent* event, uint32_t* more) = 0;
    virtual HResult clearPendingLogEvents() = 0;
    virtual HResult isEvaluatorBusy(uint32_t* busy) = 0;
    virtual HResult addrOfEnclosingProcedure(DbkTargetAddr address, DbkTargetAddr* start) = 0;
    virtual HResult setClntOps(IDbkProcClntOps* clntOps) = 0;

protected:
    ~IDbkProc() = default;
};

class IDbkThread : public IUnknown {
public:
    virtual HResult threadType(uint32_t* kind) = 0;
    virtual HResult threadState(DbkTState* state) = 0;
    virtual HResult dbkThreadId(DbkThreadId_t* threadId) = 0;
    virtual HResult whyStoppedMask(uint32_t* mask) = 0; // DbkTStop bits
    virtual HResult faultString(const char** text) = 0; // owned by the thread
    virtual HResult threadOsInfo(DbkThreadOsInfo* info, DbkRet_t* ret) = 0;
    virtual HResult ourProc(IDbkProc** proc) = 0;
    virtual HResult run(DbkRet_t* ret) = 0;
    virtual HResult stop(DbkRet_t* ret) = 0;
    virtual HResult stmtStep(uint32_t argument, DbkRet_t* ret) = 0;
    virtual HResult stmtStepOver(uint32_t argument, DbkRet_t* ret) = 0;
    virtual HResult instrStep(DbkRet_t* ret) = 0;
    virtual HResult instrStepOver(DbkRet_t* ret) = 0;
    virtual HResult returnFromFunction(DbkRet_t* ret) = 0;
    virtual HResult getContext(IDbkTContext** context) = 0;
    virtual HResult getDisasm(IDbkDisasm** disasm) = 0;
    virtual HResult getEvaluator(IDbkEvaluator** evaluator) = 0;
    virtual HResult setEvaluator(IDbkEvaluator* evaluator, DbkRet_t* ret) = 0;
    virtual HResult evaluate(const char* expression, char* resultBuffer, uint32_t bufferSize, uint32_t* editable,
                             uint32_t sideEffectsAllowed, uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId,
                             const char* format, uint32_t* location, uint32_t* size, int32_t* result,
                             DbkRet_t* ret) = 0;
    virtual HResult modify(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                           DbkRet_t* ret) = 0;
    virtual HResult evalCondition(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                                  DbkRet_t* ret) = 0;
    virtual HResult getCallCount(uint32_t* count) = 0;
    virtual HResult getCallHeader(uint32_t frame, char* header, uint32_t headerSize) = 0; // frames from 1
    virtual HResult getCallPos(uint32_t frame, DbkCodePos* functionStart, DbkCodePos* functionEnd, uint32_t* flags,
                               DbkCodePos* position) = 0;
    virtual HResult newInsp(const char* expression, const DbkCodePos* position, uint32_t options,
                            IDbkInspect** inspector) = 0;
    virtual HResult subInsp(IDbkInspect* parent, uint32_t memberOrMethod, uint32_t index, IDbkInspect** inspector) = 0;
    virtual HResult delInsp(IDbkInspect* inspector) = 0;
    // The scopes of a position, each through scopeIter with `userData`.
    virtual HResult getScopes(uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId, uint32_t word1,
                              uint32_t word2, uintptr_t userData, uint32_t* count) = 0;
    // The variables, each through varInfoIter with `userData`.
    virtual HResult getVariableInfo(uint32_t word1, uint32_t word2, uint32_t word3, uint32_t word4, uintptr_t userData,
                                    uint32_t* count) = 0;
    virtual HResult getInterpThread(IDbkThread** thread) = 0;
    virtual HResult getInterpHostThread(IDbkThread** thread) = 0;
    virtual HResult newInspLocals(const DbkCodePos* position, uint32_t options, IDbkInspect** inspector) = 0;

protected:
    ~IDbkThread() = default;
};

class IDbkTContext : public IUnknown {
public:
    // The context's own copy of the registers, good until the next call.
    virtual HResult regs(const DbkRegisterBlock** block) = 0;
    virtual HResult faultNo(uint32_t* number) = 0;
    virtual HResult faultCode(uint32_t* exceptionCode) = 0;
    virtual HResult currAddr(DbkTargetAddr* address) = 0;

protected:
    ~IDbkTContext() = default;
};

class IDbkLinkUnit : public IUnknown {
public:
    virtual HResult linkUnitId(DbkLinkUnitId_t* id) = 0;
    virtual HResult entryPoint(DbkTargetAddr* address) = 0;
    virtual HResult baseAddress(DbkTargetAddr* address) = 0;
    virtual HResult moduleName(const char** name) = 0;
    // The modification time in seconds since 1970, when the file exists.
    virtual HResult pathName(const char** path, uint32_t* fileTime) = 0;
    virtual HResult hasDbgInfo(uint32_t* flag) = 0;
    virtual HResult setClntOps(IDbkLinkUnitClntOps* clntOps) = 0;
    virtual HResult getFuncEntryPoints(DbkRet_t* ret) = 0; // through entryPointInfo
    virtual HResult getFileCnt(uint32_t* count) = 0;
    virtual HResult getFileName(uint32_t index, const char** name) = 0; // indexes from 1
    virtual HResult setFileName(uint32_t index, const char* name, DbkRet_t* ret) = 0;
    virtual HResult getFileIndex(const char* name, uint32_t* index) = 0;
    virtual HResult getCompUnitCnt(uint32_t* count, DbkRet_t* ret) = 0;
    virtual HResult getCompUnitNames(uint32_t firstIndex, DbkRet_t* ret) = 0; // through compUnitInfo
    virtual HResult getCompUnitEntryPoints(uint32_t argument, DbkRet_t* ret) = 0;

protected:
    ~IDbkLinkUnit() = default;
};

class IDbkEvaluator : public IUnknown {
public:
    virtual HResult evalTy(DbkEval* kind) = 0;
    virtual HResult getLinkUnitIds(DbkLinkUnitId_t* ids, uint32_t capacity, uint32_t* count) = 0;
    virtual HResult isClassDerived(const char* derived, const char* base, uint32_t* flag) = 0;

protected:
    ~IDbkEvaluator() = default;
};

class IDbkInspect : public IUnknown {
public:
    virtual HResult resultsAvailable(uint32_t* flag) = 0;
    virtual HResult inspkind(uint32_t* kind) = 0;
    virtual HResult flags(uint32_t* flags) = 0;
    virtual HResult memberCount(uint32_t* count) = 0;
    virtual HResult propertyCount(uint32_t* count) = 0;
    virtual HResult methodCount(uint32_t* count) = 0;
    virtual HResult titleLine(const char** text) = 0;
    virtual HResult typeName(const char** text) = 0;
    virtual HResult address(uint32_t* address) = 0;
    virtual HResult value(const char** text) = 0;
    virtual HResult originalString(const char** text) = 0;
    virtual HResult errStr(const char** text) = 0;
    virtual HResult setInspectRange(uint32_t start, uint32_t count) = 0;
    virtual HResult inspectRangeStartIndex(uint32_t* index) = 0;
    virtual HResult objectSourcePos(DbkCodePos* position) = 0;
    virtual HResult getMember(uint32_t index, const char** text1, const char** text2, const char** text3,
                              uint32_t* word1, uint32_t* word2, uint32_t* word3, uint32_t* code, uint32_t* status) = 0;
    virtual HResult getProperty(uint32_t index, const char** text1, const char** text2, const char** text3,
                                uint32_t* word, uint32_t* code, uint32_t* status) = 0;
    virtual HResult getMeth(uint32_t index, const char** text1, const char** text2, const char** text3, uint32_t* word,
                            uint32_t* code, uint32_t* status) = 0;
    virtual HResult inspRc(uint32_t* rc) = 0;
    virtual HResult refreshInspector(uint32_t* result) = 0;
    virtual HResult verifyInspector(uint32_t* result) = 0;
    virtual HResult changeInspectValue(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret) = 0;
    virtual HResult changePropertyValue(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret) = 0;
    virtual HResult setOptions(uint32_t option, uint32_t ignored, uint32_t value1, uint32_t value2, uint32_t value3,
                               uint32_t* result) = 0;
    virtual HResult setDisplayFlags(uint32_t flags, uint32_t* previous) = 0;

protected:
    ~IDbkInspect() = default;
};

// A cursor over the program's code. The text operations write into the caller's buffer and point `text` at it.
class IDbkDisasm : public IUnknown {
public:
    virtual HResult IsValid(uint32_t* flag) = 0;
    virtual HResult GetXferAddr(DbkAddr_t* address) = 0;
    virtual HResult GetNextAddr(DbkAddr_t* address) = 0;
    virtual HResult GetPrevAddr(uint32_t* count, DbkAddr_t* address) = 0;
    virtual HResult GetNumArgs(uint32_t* count) = 0;
    virtual HResult GetLength(uint32_t* length) = 0;
    virtual HResult IsConditional(uint32_t* flag) = 0;
    virtual HResult IsCallLike(uint32_t* flag) = 0;
    virtual HResult GetPrefix(char* buffer, uint32_t bufferSize, const char** text) = 0;
    virtual HResult GetMnemonic(char* buffer, uint32_t bufferSize, const char** text) = 0;
    virtual HResult GetArguments(char* buffer, uint32_t bufferSize, const char** text) = 0;
    virtual HResult GetArgString(uint32_t index, char* buffer, uint32_t bufferSize, const char** text) = 0;
    virtual HResult GetArgValue(uint32_t index, uint32_t word, uint32_t* value) = 0;
    virtual HResult GetMemoryOperand(DbkAddr_t* address, uint32_t* size, uint32_t* found) = 0;
    virtual HResult GetDisassemblyAt(DbkAddr_t address, char* buffer, uint32_t bufferSize, const char** text) = 0;
    virtual HResult ToNext(DbkAddr_t* address) = 0;
    virtual HResult ToPrev(DbkAddr_t* address) = 0;
    virtual HResult ToTarget(DbkAddr_t* address) = 0;
    virtual HResult ToAddress(DbkAddr_t address, DbkAddr_t* decodedAt) = 0;
    virtual HResult IsConditionTrue(uint32_t* flag) = 0;

protected:
    ~IDbkDisasm() = default;
};

class IDbkBkPt : public IUnknown {
public:
    virtual HResult getFlags(uint32_t* flags, uint32_t* options, uint32_t* word3) = 0;
    virtual HResult setOpt(uint32_t option, DbkRet_t* ret) = 0;
    virtual HResult setEnable(uint32_t enable, DbkRet_t* ret) = 0;
    virtual HResult isVerified(uint32_t* flag) = 0;
    virtual HResult isInvalid(uint32_t* flag) = 0;

protected:
    ~IDbkBkPt() = default;
};

// Address, exception-event and ORB event breakpoints tell the data of their last hit.
class IDbkAddrBkPt : public IDbkBkPt {
public:
    virtual HResult occurInfo(uint32_t* word1, uint32_t* word2, uint32_t* word3) = 0;

protected:
    ~IDbkAddrBkPt() = default;
};

class IDbkXEvBkPt : public IDbkBkPt {
public:
    // The C++ exception event at which `thread` stopped; error 9 when it stopped for another reason.
    virtual HResult occurInfo(IDbkThread* thread, DbkXEvInfo* info, DbkRet_t* ret) = 0;

protected:
    ~IDbkXEvBkPt() = default;
};

class IDbkOrbEvBkPt : public IDbkBkPt {
public:
    // The ORB event record of the last hit.
    virtual HResult occurInfo(DbkOrbEvent* event, DbkRet_t* ret) = 0;

protected:
    ~IDbkOrbEvBkPt() = default;
};

class IDbkSrcBkPt : public IDbkBkPt {
public:
    virtual HResult nLocations(uint32_t* count) = 0;
    virtual HResult getLocs(DbkTargetAddr* locations, uint32_t capacity, uint32_t* count) = 0;

protected:
    ~IDbkSrcBkPt() = default;
};

class IDbkQGEvBkPt : public IDbkBkPt {
protected:
    ~IDbkQGEvBkPt() = default;
};

} // namespace qz::dbk
