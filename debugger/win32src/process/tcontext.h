// The registers of a Win32 thread: W32TContext reads them once per stop and writes them back only when they changed,
// and keeps the block that the client and the evaluator see.
#pragma once

#include "debugger/win32src/dbkcom.h"
#include "debugger/win32src/dbkintf.h"
#include "platform/debugging.h"

namespace qz::dbk {

class W32ThreadView;

// Whether a register read or write failed because the program has ended. A program that dies under the debugger is
// a normal event, which its exit event reports; only a refusal by a program that is still there breaks an invariant.
inline bool programHasEnded(uint32_t osError)
{
    return osError == debugging::ERROR_PROCESS_ABORTED;
}

class W32TContext final : public DbkObject<IDbkTContext> {
public:
    explicit W32TContext(W32ThreadView* thread) : thread_(thread) {}

    HResult regs(const DbkRegisterBlock** block) override;
    HResult faultNo(uint32_t* number) override;
    HResult faultCode(uint32_t* exceptionCode) override;
    HResult currAddr(DbkTargetAddr* address) override;
    InterfaceIds interface_ids() const override;
    const char* className() const override { return "W32TContext"; }

    void get();
    void set();
    bool traceFlag();
    void setTraceFlag(bool on);
    void adjustIpForAddrBreak();
    enum class CopyDirection { toBlock, fromBlock };
    // Between the context as the system holds it and the register block that the client and the evaluator see.
    void copyRegs(CopyDirection direction);
    enum class SaveRestore { restore = 0, save = 1 };
    void saveRestore(SaveRestore what);
    uint32_t ip();
    uint32_t esp();
    void invalidate() { haveContext_ = false; }
    void setFaultCode(uint32_t code) { faultCode_ = code; }
    DbkRegisterBlock& block() { return block_; }
    bool haveContext() const { return haveContext_; }
    void forgetThread() { thread_ = nullptr; }

private:
    void copyToBlock();
    void copyFromBlock();
    void traceRegs() const;

    W32ThreadView* thread_;
    DbkRegisterBlock block_ = {};
    bool haveContext_ = false;
    bool getFailed_ = false;
    uint32_t faultCode_ = 0;
    debugging::CONTEXT readContext_ = {};
    debugging::CONTEXT working_ = {};
    struct {
        debugging::CONTEXT context;
        DbkRegisterBlock block;
        bool isSaved;
    } saved_ = {};
};

} // namespace qz::dbk
