// Threads of a debuggee. IThread keeps what every target shares (ids, state, why it stopped, its fault text, the
// client's call-back object); W32Thread adds the OS thread and its register context (tcontext.h) and turns a resume
// into a continue decision for the pending debug event. A thread sees its process through the process's view.
#pragma once

#include "debugger/win32src/dbkcom.h"
#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/evaluation/callstack.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/tcontext.h"
#include "platform/debugging.h"

#include <array>
#include <string>
#include <vector>

namespace qz::dbk {

class SessionView;
class IProc;
class W32Proc;
class W32Thread;
class EvHndlr;
class IDisasm;
class IInspect32;
class Eval32;
class IEvaluatorBase;

// Why a thread is held: the kernel's name for the suspension states of the client's records.
using Tsusp = DbkSuspend;

class IThread : public DbkObject<IDbkThread>, public virtual ThreadView {
public:
    IThread(SessionView* session, ProcView* process, DbkThreadId_t id);

    HResult threadType(uint32_t* kind) override;
    HResult threadState(DbkTState* state) override;
    HResult dbkThreadId(DbkThreadId_t* threadId) override;
    HResult whyStoppedMask(uint32_t* mask) override;
    HResult faultString(const char** text) override;
    HResult ourProc(IDbkProc** proc) override;
    HResult getContext(IDbkTContext** context) override;
    HResult getDisasm(IDbkDisasm** disasm) override;
    HResult getEvaluator(IDbkEvaluator** evaluator) override;
    HResult setEvaluator(IDbkEvaluator* evaluator, DbkRet_t* ret) override;
    HResult getCallCount(uint32_t* count) override;
    HResult getCallHeader(uint32_t frame, char* header, uint32_t headerSize) override;
    HResult getCallPos(uint32_t frame, DbkCodePos* functionStart, DbkCodePos* functionEnd, uint32_t* flags,
                       DbkCodePos* position) override;
    InterfaceIds interface_ids() const override;
    void DbkRelease() override;

    virtual void markSuspended(Tsusp setting);
    // A call into the program runs in this thread. When it has ended, or the thread runs on without it, the client
    // is told once, with ntfyThread(FCALL_DONE).
    void functionCallBegun() override { fcallPending_ = true; }
    void functionCallEnded() override;
    virtual IDbkTContext* contextObject() = 0;
    // The operating system's id of the thread, 0 for a thread that has none.
    uint32_t osThreadId() const override { return 0; }

    DbkThreadId_t id() const override { return id_; }
    IDbkThread* asInterface() override { return this; }
    DbkTState state() const override { return state_; }
    void setState(DbkTState state) override { state_ = state; }
    bool isStopped() const override { return state_ == DbkTState::STOPPED; }
    Tsusp suspendSetting() const { return suspend_; }
    bool userSuspended() const override
    {
        return suspend_ == Tsusp::SUSPENDED || suspend_ == Tsusp::EVREPORTED_AND_SUSPENDED ||
               suspend_ == Tsusp::EVENTSYMPATHY_AND_SUSPENDED;
    }
    Flags<DbkTStop> whyStopped() const override { return whyStopped_; }
    void changeWhyStopped(Flags<DbkTStop> reasons) override;
    void setSuspendSettingOnly(Tsusp setting) { suspend_ = setting; }
    IDbkThreadClntOps* clntOps() const override { return clntOps_.get(); }
    IDbkThreadClntOps** clntOpsSlot() { return clntOps_.receive(); }
    void setFaultText(const std::string& text);
    IProc* proc() const { return process_->asProc(); }
    // The evaluator that the client made the thread's own, or none: then the thread's place chooses.
    Eval32* currentEvaluator = nullptr;

protected:
    SessionView* session_;
    ProcView* process_;
    platform::ComRef<IDbkThreadClntOps> clntOps_;
    uint32_t kind_ = 1;
    DbkTState state_ = DbkTState::RUNNABLE;
    Tsusp suspend_ = Tsusp::NOT_SUSPENDED;
    DbkThreadId_t id_;
    Flags<DbkTStop> whyStopped_;
    char faultText_[256] = {};
    IDisasm* disasm_ = nullptr;
    bool fcallPending_ = false;
};

class W32Thread final : public IThread, public W32ThreadView {
public:
    W32Thread(SessionView* session, W32ProcView* process, DbkThreadId_t id, uint32_t osThreadId,
              debugging::HANDLE handle, bool fromCreateThreadEvent);

    HResult threadOsInfo(DbkThreadOsInfo* info, DbkRet_t* ret) override;
    HResult run(DbkRet_t* ret) override;
    HResult stop(DbkRet_t* ret) override;
    HResult stmtStep(uint32_t runToFirstSource, DbkRet_t* ret) override;
    HResult stmtStepOver(uint32_t runToFirstSource, DbkRet_t* ret) override;
    HResult instrStep(DbkRet_t* ret) override;
    HResult instrStepOver(DbkRet_t* ret) override;
    HResult returnFromFunction(DbkRet_t* ret) override;
    HResult evaluate(const char* expression, char* resultBuffer, uint32_t bufferSize, uint32_t* editable,
                     uint32_t sideEffectsAllowed, uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId,
                     const char* format, uint32_t* location, uint32_t* size, int32_t* result, DbkRet_t* ret) override;
    HResult modify(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                   DbkRet_t* ret) override;
    HResult evalCondition(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                          DbkRet_t* ret) override;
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
    const char* className() const override { return "W32Thread"; }
    void DbkRelease() override;

    void markSuspended(Tsusp setting) override;
    IDbkTContext* contextObject() override { return context_; }

    void suspend() override;
    void resume() override;
    // Takes or releases the session's window-message hooks as the process's traced events ask.
    void checkWMHooks();
    void setExceptionInfo(const debugging::EXCEPTION_RECORD& record, uint32_t firstChance);
    // The evaluator that serves the thread now, when it is still one of the process's.
    Eval32* currEvaluator() const override;
    // A compiler evaluator replaces the current one; a thread without one takes the process's evaluator of the
    // default kind instead of the argument, and any other evaluator changes nothing.
    void setCurrEvaluator(IEvaluatorBase* evaluator) override;
    void prepareSafeCall() override;
    W32TContext* context() override { return context_; }
    const DbkRegisterBlock& registers() override { return context_->block(); }
    uint32_t osThreadId() const override { return osThreadId_; }
    debugging::HANDLE handle() const override { return handle_; }
    W32ProcView* procView() const override { return w32process_; }
    // The inspectors that the client did not delete go with the thread, before the evaluators that hold their blocks.
    void releaseInspectors();

    // The scopes of the last getScopes, with the place they were asked for: {count, kind, handle, file, line, unit}.
    std::vector<std::array<uint32_t, 6>> scopes;
    // The frames that the last getCallCount found; forgotten when the thread runs on.
    StackComposite callStack{this};

private:
    W32ProcView* w32process_;
    uint32_t osThreadId_;
    debugging::HANDLE handle_;
    bool fromCreateThreadEvent_;
    uint32_t lastSuspendCount_ = 0;
    W32TContext* context_;
    std::vector<IInspect32*> inspectors_; // handed out by newInsp, newInspLocals and subInsp until delInsp
    bool usesSentHook_ = false;
    bool usesPostedHook_ = false;
};

} // namespace qz::dbk
