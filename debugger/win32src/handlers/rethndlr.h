// Run until the current function has returned. Every code address that the thread's stack holds in the two pages
// above its stack pointer may be the return address, so each gets a breakpoint for this thread, and the first hit
// with the stack pointer above where it started (not a deeper, recursive call returning to the same place) ends the
// run. The stack above those two pages is made inaccessible instead: a function whose frame reaches that far, or one
// that leaves by a way no return address shows, touches it on its way out, and the `ret` that follows such a read
// ends the run.
//
// A function that another program called, and that a cross-process step entered, returns into the code that
// delivered the call, which has no source. Its return goes on to the caller as a step out does: the thread runs to
// the first source line, and the reply carries the return across to the other program, whose thread stops after its
// call while this one runs on.
#pragma once

#include "debugger/win32src/handlers/evhndlr.h"

#include <vector>

namespace qz::dbk {

class ReturnFromFunctionHndlr final : public EvHndlr {
public:
    static constexpr size_t maxRetAddrs = 2048;
    static constexpr uint32_t unprotectedStack = 8192; // above the stack pointer, scanned rather than protected

    ReturnFromFunctionHndlr(W32ProcView* process, W32ThreadView* thread);
    ~ReturnFromFunctionHndlr() override;

    Advance advance(DbgEvent& event) override;
    void cancel() override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "ReturnFromFunctionHndlr"; }
    W32ThreadView* thread() override { return thread_; }

    // The process found a fault on one of this handler's pages: `instruction` made it, reading or writing `page`.
    void noteStackFault(uint32_t instruction, uint32_t page, bool read);
    // Whether the function has returned and the return now runs on to the caller in the other program.
    bool returnsAcross() const { return across_; }

private:
    // The protected range and the code-like words of the stack below it, at most maxRetAddrs of them.
    void findRetAddrs();
    uint32_t stackTop();
    bool togglePageProtect(uint32_t page, bool on);
    void protectStackPages();
    void reprotectFaultPage();
    void stepFaultingThread(W32ThreadView* thread);
    bool retAt(uint32_t address);
    void cleanup();
    // The thread has left the function: it stops here, or the return goes on across.
    void returned();
    void stopReturned();
    static bool addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);

    W32ThreadView* thread_;
    uint32_t startEsp_ = 0;
    std::vector<uint32_t> retAddrs_;
    uint32_t lowestPage_ = 0; // the protected range: its lowest page and the top of the stack
    uint32_t stackTop_ = 0;
    uint32_t nPages_ = 0;
    bool retSeen_ = false;
    uint32_t faultAddress_ = 0;
    uint32_t faultPage_ = 0;
    bool readFault_ = false;
    bool pageUnprotected_ = false;
    bool across_ = false;
};

} // namespace qz::dbk
