// The handlers that let a Win32 debuggee run: the default handler, which hands each raw event to the process's event
// routines; the process's run handler, which every other handler asks to let threads run and to wait for a stop;
// and the handlers of the commands run, stop, terminate and restart, and of the instruction and statement steps.
#pragma once

#include "debugger/win32src/handlers/evhndlr.h"

#include <vector>

namespace qz::dbk {

class W32ProcView;
class W32ThreadView;
class AddrBreakHndlr;

// A handler that stands at the bottom of its process's stack for the process's whole life: it starts deferred, and
// nothing cancels it.
class StandingHndlr : public EvHndlr {
public:
    StandingHndlr(EvHndlrOp op, W32ProcView* process, Flags<EvKind> mask);
    void cancel() override;
    EvHndlrState start(DbkRet_t* ret) override;
};

class DefW32Hndlr final : public StandingHndlr {
public:
    explicit DefW32Hndlr(W32ProcView* process);
    Advance advance(DbgEvent& event) override;
    const char* className() const override { return "DefW32Hndlr"; }
};

enum class WaitMode : uint32_t { ALL_RUN = 0, ANY_AT_SOURCE = 1, ONE_AT_SOURCE = 2, ANY_STOPPED = 3 };

class RunHndlr final : public StandingHndlr {
public:
    explicit RunHndlr(W32ProcView* process);
    Advance advance(DbgEvent& event) override;
    const char* className() const override { return "RunHndlr"; }

    // OK when every thread runs at once, else DEFERRED with the waiter's number left as it is.
    bool addWaitingHndlr(WaitMode mode, EvHndlr* handler, W32ThreadView* thread);
    void delWaitingHndlr(EvHndlr* handler);
    bool runThreads();
    void stopThreads();
    void emptyWaiting() { waiting_.clear(); }
    void programEnded() override { emptyWaiting(); }
    void setFaultAddress(uint32_t address) { faultAddress_ = address; }
    bool protecting() const { return sourceProtect_ || stopProtect_; }
    void forgetThread(W32ThreadView* thread);
    // The call-back of the breakpoints at the line starts of a page let go: the thread has reached source.
    static bool addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);

private:
    struct Waiting {
        EvHndlr* handler;
        WaitMode mode;
        W32ThreadView* thread;
    };
    bool match(DbgEvent& event, ReduceValue value, W32ThreadView* thread);
    void checkProtectionNeeded();
    // Lets the page of a protection fault go and the thread run on; false when no module holds the fault.
    bool passFault(uint32_t fault);
    bool inGeneratedSource(uint32_t address);

    std::vector<Waiting> waiting_;
    W32ThreadView* threadToStep_ = nullptr;
    AddrBreakHndlr* stepOverABH_ = nullptr;
    bool protectPending_ = false;
    bool sourceProtect_ = false;
    bool stopProtect_ = false;
    uint32_t faultAddress_ = 0;
};

// Where the run command of a process ends: at the next stop, or at the first line with source.
enum class RunTo : uint32_t { NEXT_STOP, FIRST_SOURCE };

class RunCmdHndlr final : public EvHndlr {
public:
    RunCmdHndlr(W32ProcView* process, RunTo goal);
    Advance advance(DbgEvent& event) override;
    void cancel() override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "RunCmdHndlr"; }

private:
    bool runToFirstSource_;
};

class StopHndlr final : public EvHndlr {
public:
    explicit StopHndlr(W32ProcView* process);
    Advance advance(DbgEvent& event) override;
    void cancel() override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "StopHndlr"; }
};

// What follows the end of a program that a terminate command ends.
enum class AfterTerminate : uint32_t { END, RESTART };

class TerminateHndlr final : public EvHndlr {
public:
    TerminateHndlr(W32ProcView* process, AfterTerminate after);
    Advance advance(DbgEvent& event) override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "TerminateHndlr"; }

private:
    // True when at least one stopped thread was sent to ExitThread.
    bool exitStoppedThreads();
    bool restart_;
};

// The common part of the three step handlers: the thread and the temporary breakpoint.
class StepHndlrBase : public EvHndlr {
public:
    StepHndlrBase(EvHndlrOp op, W32ProcView* process, W32ThreadView* thread);
    ~StepHndlrBase() override;
    W32ThreadView* thread() override { return thread_; }
    // Cancelled, a step ends with error 21 and its temporary breakpoint goes.
    void cancel() override;

protected:
    // An instruction step starts only on a stopped thread, and then completes through apiComplete; on a thread that
    // runs it answers busy.
    bool startOnStoppedThread(DbkRet_t* ret);
    // The breakpoint placed at an address, which a step must step over; none when nothing is placed there.
    AddrBreakHndlr* placedBreakAt(uint32_t address);
    // Stops the thread with STEP_DONE and completes with OK.
    void stopHere(DbgEvent& event);
    void finish(DbkErr error);
    // The reduce values that an instruction step answers alike: all threads running asks nothing of it, its thread's
    // exit ends it, and any other value is one it does not expect.
    void answerOther(ReduceValue value);
    void setTempBreak(uint32_t address);
    void deleteTempBreak();
    static bool tempBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);

    W32ThreadView* thread_;
    AddrBreakHndlr* tempBreak_ = nullptr;
    uint32_t tempBreakAddress_ = 0;
    AddrBreakHndlr* stepOverABH_ = nullptr;
};

class InstrStepIntoHndlr final : public StepHndlrBase {
public:
    InstrStepIntoHndlr(W32ProcView* process, W32ThreadView* thread);
    Advance advance(DbgEvent& event) override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "InstrStepIntoHndlr"; }
};

class InstrStepOverHndlr final : public StepHndlrBase {
public:
    InstrStepOverHndlr(W32ProcView* process, W32ThreadView* thread);
    Advance advance(DbgEvent& event) override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "InstrStepOverHndlr"; }

private:
    // Where a call or a repeated string instruction at `address` ends, or 0 for a single step.
    uint32_t stepOverAddress(uint32_t address);

    uint32_t savedEsp_ = 0;
};

// Whether a statement step goes into the functions that the line calls, or over them.
enum class StepCalls : uint32_t { OVER, INTO };

class StmtStepHndlr final : public StepHndlrBase {
public:
    StmtStepHndlr(W32ProcView* process, W32ThreadView* thread, StepCalls calls, RunTo goal);
    Advance advance(DbgEvent& event) override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "StepHndlr"; }
    bool stepsInto() const { return stepInto_; }

private:
    struct Place {
        DbkCodePos position;
        bool haveSource = false;
        bool lineStart = false;
    };
    Place placeAt(uint32_t address);
    // The end of the straight code from `start` within its line, and how many instructions it holds; -1 to give up.
    int findBasicBlock(uint32_t start, bool stepOverCalls, uint32_t& end);
    void placeNextStop(uint32_t address, bool justTaken);
    void noSource();
    // True when the instruction there is a jump through a cell, which this step then goes on past.
    bool stepsOnThroughThunk(uint32_t address);
    void singleStep();
    uint32_t callReturnAt(uint32_t address);

    bool stepInto_;
    bool runToFirstSource_;
    Place start_;
    uint32_t startAddr_ = 0;
    uint32_t callRetAddr_ = 0;
    uint32_t savedEsp_ = 0;
};

} // namespace qz::dbk
