// Run until the current function has returned: every code address that the thread's stack holds above its stack
// pointer may be the return address, so each gets a breakpoint for this thread, and the first hit with the stack
// pointer above where it started (not a deeper, recursive call returning to the same place) ends the run.
#pragma once

#include "debugger/win32src/evhndlr.h"

#include <vector>

namespace qz::dbk {

class ReturnFromFunctionHndlr final : public EvHndlr {
public:
    static constexpr size_t maxRetAddrs = 2048;

    ReturnFromFunctionHndlr(W32Proc* process, W32Thread* thread);
    ~ReturnFromFunctionHndlr() override;

    Advance advance(DbgEvent& event) override;
    void cancel() override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "ReturnFromFunctionHndlr"; }
    W32Thread* thread() override { return thread_; }

private:
    // The code-like words of the stack from startESP up to its top, at most maxRetAddrs of them.
    void findRetAddrs();
    uint32_t stackTop();
    void cleanup();
    static bool addrBreakCallBack(uint32_t address, void* context, W32Proc* process, W32Thread* thread);

    W32Thread* thread_;
    uint32_t startEsp_ = 0;
    std::vector<uint32_t> retAddrs_;
};

} // namespace qz::dbk
