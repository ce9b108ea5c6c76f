// The ORB pseudo-process: the ORB events of a program that the session does not debug natively, shown as a process of
// their own with one thread. It runs, steps from ORB event to ORB event and stops on its ORB event breakpoint; its
// call stack is the current event, or the events of the running ORB step. It has no memory, registers, source lines
// or evaluators: those operations raise the assertion box and answer OK with empty results, so a client can go on.
#pragma once

#include "debugger/win32src/orb_ole/dbkorbevent.h"
#include "debugger/win32src/orb_ole/orbhndlr.h"
#include "debugger/win32src/process/evlog.h"
#include "debugger/win32src/process/proc32.h"

#include <memory>

namespace qz::dbk {

class OrbProc;
class OrbRpcHndlr;
struct OrbServerThread;
struct OrbDeliveredEvent;

// A running ORB step: the events that it has seen. Every kind of event ends the step at the next event.
class OrbStepHndlr {
public:
    virtual ~OrbStepHndlr() = default;
    // The next event: the step that has ended with it, or none while it goes on.
    virtual OrbStepHndlr* advance(const OrbEventInfo& event, uint32_t stepKind) = 0;
    // The text of the index-th event of this step; index 0 only.
    virtual void eventText(int index, char* buffer, uint32_t size) = 0;

    int nEvents = 0;
    bool complete = false;
    OrbStepHndlr* parent = nullptr;
};

class OrbDefaultStepHndlr final : public OrbStepHndlr {
public:
    explicit OrbDefaultStepHndlr(const OrbEventInfo& start) : event_(start) {}
    OrbStepHndlr* advance(const OrbEventInfo& event, uint32_t stepKind) override;
    void eventText(int index, char* buffer, uint32_t size) override;

private:
    OrbEventInfo event_;
};

class OrbTContext final : public DbkObject<IDbkTContext> {
public:
    explicit OrbTContext(SessionView* session) : session_(session) {}
    HResult regs(const DbkRegisterBlock** block) override;
    HResult faultNo(uint32_t* number) override;
    HResult faultCode(uint32_t* exceptionCode) override;
    HResult currAddr(DbkTargetAddr* address) override;
    InterfaceIds interface_ids() const override;
    const char* className() const override { return "OrbTContext"; }

private:
    SessionView* session_;
    DbkRegisterBlock zero_ = {};
};

class OrbThread final : public IThread {
public:
    OrbThread(SessionView* session, OrbProc* process, DbkThreadId_t id);

    HResult threadState(DbkTState* state) override;
    HResult whyStoppedMask(uint32_t* mask) override;
    HResult faultString(const char** text) override;
    HResult threadOsInfo(DbkThreadOsInfo* info, DbkRet_t* ret) override;
    HResult run(DbkRet_t* ret) override;
    HResult stop(DbkRet_t* ret) override;
    HResult stmtStep(uint32_t argument, DbkRet_t* ret) override;
    HResult stmtStepOver(uint32_t argument, DbkRet_t* ret) override;
    HResult instrStep(DbkRet_t* ret) override;
    HResult instrStepOver(DbkRet_t* ret) override;
    HResult returnFromFunction(DbkRet_t* ret) override;
    HResult getEvaluator(IDbkEvaluator** evaluator) override;
    HResult setEvaluator(IDbkEvaluator* evaluator, DbkRet_t* ret) override;
    HResult evaluate(const char* expression, char* resultBuffer, uint32_t bufferSize, uint32_t* editable,
                     uint32_t sideEffectsAllowed, uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId,
                     const char* format, uint32_t* location, uint32_t* size, int32_t* result, DbkRet_t* ret) override;
    HResult modify(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                   DbkRet_t* ret) override;
    HResult evalCondition(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                          DbkRet_t* ret) override;
    HResult getCallCount(uint32_t* count) override;
    HResult getCallHeader(uint32_t frame, char* header, uint32_t headerSize) override;
    HResult getCallPos(uint32_t frame, DbkCodePos* functionStart, DbkCodePos* functionEnd, uint32_t* flags,
                       DbkCodePos* position) override;
    HResult newInsp(const char* expression, const DbkCodePos* position, uint32_t options,
                    IDbkInspect** inspector) override;
    HResult subInsp(IDbkInspect* parent, uint32_t memberOrMethod, uint32_t index, IDbkInspect** inspector) override;
    HResult delInsp(IDbkInspect* inspector) override;
    HResult getScopes(uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId, uint32_t word1, uint32_t word2,
                      uintptr_t userData, uint32_t* count) override;
    HResult getVariableInfo(uint32_t word1, uint32_t word2, uint32_t word3, uint32_t word4, uintptr_t userData,
                            uint32_t* count) override;
    HResult getInterpThread(IDbkThread** thread) override;
    HResult getInterpHostThread(IDbkThread** thread) override;
    HResult newInspLocals(const DbkCodePos* position, uint32_t options, IDbkInspect** inspector) override;
    const char* className() const override { return "OrbThread"; }
    void DbkRelease() override;

    IDbkTContext* contextObject() override { return context_; }
    void setOsThreadId(uint32_t id) { osThreadId_ = id; }

private:
    HResult step(uint32_t stepKind, const char* scope, DbkRet_t* ret);

    OrbProc* orbProc_;
    OrbTContext* context_;
    uint32_t osThreadId_ = 0;
};

// The pseudo-process's ORB event breakpoint: one per process, always verified.
class OrbProcEvBkPt final : public DbkObject<IDbkOrbEvBkPt> {
public:
    explicit OrbProcEvBkPt(IDbkBkPtClntOps* clntOps);

    HResult getFlags(uint32_t* flags, uint32_t* options, uint32_t* word3) override;
    HResult setOpt(uint32_t option, DbkRet_t* ret) override;
    HResult setEnable(uint32_t enable, DbkRet_t* ret) override;
    HResult isVerified(uint32_t* flag) override;
    HResult isInvalid(uint32_t* flag) override;
    HResult occurInfo(DbkOrbEvent* event, DbkRet_t* ret) override;
    InterfaceIds interface_ids() const override;
    const char* className() const override { return "OrbProcEvBkPt"; }
    void DbkRelease() override;

    void verify();
    void unverify();
    // Asks the client whether the hit stops the thread.
    bool occurs(IDbkThread* thread, const OrbEventInfo& event);
    void forgetProcess() { gone_ = true; }

private:
    platform::ComRef<IDbkBkPtClntOps> clntOps_;
    bool verified_ = false;
    bool changed_ = false;
    bool enabled_ = true;
    bool gone_ = false;
    uint32_t options_ = 0;
    OrbEventInfo lastEvent_;
    bool hit_ = false;
};

class OrbProc final : public IProc, public OrbEventTarget {
public:
    OrbProc(SessionView* session, DbkProcId_t id, uint32_t osProcessId);
    ~OrbProc() override;

    HResult procOsInfo(uint32_t* processHandle, uint32_t* osProcessId, DbkTargetAddr* imageBase,
                       DbkRet_t* ret) override;
    HResult stop(DbkRet_t* ret) override;
    HResult run(DbkRet_t* ret) override;
    HResult runToFirstSource(DbkRet_t* ret) override;
    HResult terminate(uint32_t word, DbkRet_t* ret) override;
    HResult reStart(const char* arguments, DbkRet_t* ret) override;
    HResult getMem(DbkTargetAddr address, uint32_t count, uint8_t* buffer, uint32_t* countRead, DbkRet_t* ret) override;
    HResult setMem(DbkTargetAddr address, uint32_t count, const uint8_t* buffer, uint32_t* countWritten,
                   DbkRet_t* ret) override;
    HResult getMemPAddr(DbkAddr_t address, uint32_t count, uint8_t* buffer, uint32_t* countRead,
                        DbkRet_t* ret) override;
    HResult setMemPAddr(DbkAddr_t address, uint32_t count, const uint8_t* buffer, uint32_t* countWritten,
                        DbkRet_t* ret) override;
    HResult findLineCodes(const DbkCodePos* position, uint32_t iteration1, uint32_t iteration2, DbkRet_t* ret) override;
    HResult findSourceLine(DbkTargetAddr address, uint32_t* word1, uint32_t* word2, DbkCodePos* position) override;
    HResult getSrcLines(uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId, uint32_t context,
                        DbkRet_t* ret) override;
    HResult getNearestSymName(DbkTargetAddr address, char* buffer, uint32_t bufferSize, uint32_t* result) override;
    HResult getLinkName(DbkTargetAddr address, char* buffer, uint32_t bufferSize, uint32_t* result) override;
    HResult disasmAt(DbkAddr_t address, char* text, uint32_t textSize, uint32_t* length, uint32_t* flags,
                     DbkRet_t* ret) override;
    HResult getOpt(DbkOption* option, DbkRet_t* ret) override;
    HResult setOpt(const DbkOption* option, DbkRet_t* ret) override;
    HResult getEvaluatorIds(DbkEval* kinds, uint32_t capacity, uint32_t* count, uint32_t* reserved) override;
    HResult getEvaluator(DbkEval kind, IDbkEvaluator** evaluator) override;
    HResult getLinkUnit(DbkLinkUnitId_t linkUnitId, IDbkLinkUnit** linkUnit) override;
    HResult getDisasm(IDbkDisasm** disasm) override;
    HResult newSrcBkPt(IDbkSrcBkPtClntOps* clntOps, uint32_t createDisabled, IDbkSrcBkPt** bkPt) override;
    HResult newAddrBkPt(IDbkBkPtClntOps* clntOps, DbkAddr_t address, uint32_t length, DbkAccess access,
                        IDbkAddrBkPt** bkPt) override;
    HResult setQGEvBkPt(IDbkBkPtClntOps* clntOps, IDbkQGEvBkPt** bkPt) override;
    HResult setXEvBkPt(IDbkBkPtClntOps* clntOps, IDbkXEvBkPt** bkPt) override;
    HResult setOrbEvBkPt(IDbkBkPtClntOps* clntOps, IDbkOrbEvBkPt** bkPt) override;
    HResult delBkPt(IDbkBkPt* bkPt) override;
    HResult delAllBkPts() override;
    HResult getNextEvent(DbkLogEvent* event, uint32_t* more) override;
    HResult clearPendingLogEvents() override;
    HResult isEvaluatorBusy(uint32_t* busy) override;
    HResult addrOfEnclosingProcedure(DbkTargetAddr address, DbkTargetAddr* start) override;
    const char* className() const override { return "OrbProc"; }
    void DbkRelease() override;

    uint32_t osProcId() override { return osProcessId_; }
    void applyContinue(ContVal value) override;
    void procExitCleanup() override {}
    LinkUnit32* linkUnitById(DbkLinkUnitId_t) override { return nullptr; }

    // Makes the one thread and tells the client of it.
    void newThread();
    // An ORB event of this program, on the client thread: it runs through the process's ORB handler.
    void deliver(OrbDeliveredEvent& delivered);
    // The ORB handler's work on each event (orbhndlr.h).
    void orbEvent(DbgEvent& event) override;
    // Starts an ORB step on the thread, which ends at the next event once the process runs; false while one runs.
    bool startStep(uint32_t stepKind);
    void deleteStepChain() override;
    void resumeFromEvent(ContVal value) override;

    OrbThread* currOrbThread() const { return thread_; }
    const OrbEventInfo& currentEvent() const { return current_; }
    OrbStepHndlr* stepChain() const { return chain_.get(); }

private:
    uint32_t osProcessId_;
    uint32_t eventCounter_ = 0;
    OrbServerThread* server_ = nullptr;
    OrbThread* thread_ = nullptr;
    OrbEventInfo current_;
    std::unique_ptr<OrbRpcHndlr> orbRpcHndlr_;
    OrbProcEvBkPt* evBkPt_ = nullptr;
    std::unique_ptr<OrbStepHndlr> chain_;
    uint32_t stepKind_ = 0;
    LogEvMgr eventLog_{this};
};

} // namespace qz::dbk
