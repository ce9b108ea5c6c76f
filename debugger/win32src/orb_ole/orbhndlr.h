// ORB events of a natively debugged program. The ORB's run-time library announces every request, reply, locate and
// bind step to the routine `_NotifyDebuggerOfORBEvent` of its debug-interface library while its load flag is set;
// the kernel sets the flag (ToggleOrbTracingHndlr) and breaks in that routine (OrbRpcHndlr), three bytes in, where
// the event record's address is the routine's argument at [ebp+8]. Each event is logged, stops the program when the
// client's ORB event breakpoint says so, and carries a statement step across to the other side of the call by its
// request id.
#pragma once

#include "debugger/win32src/handlers/evhndlr.h"
#include "debugger/win32src/orb_ole/dbkorbevent.h"

namespace qz::dbk {

class AddrBreakHndlr;

// Pushes the toggle handler when the wanted state differs from the current one and nothing is toggling.
void toggleOrbTracing(W32ProcView* process);

class ToggleOrbTracingHndlr final : public EvHndlr {
public:
    ToggleOrbTracingHndlr(W32ProcView* process, bool on);
    Advance advance(DbgEvent& event) override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "ToggleOrbTracingHndlr"; }

private:
    bool on_;
};

// One per process. For a native process it owns the breakpoint at the notification routine; for the ORB
// pseudo-process it runs the ORB steps of its thread (orbproc.h).
// The ORB pseudo-process as the handler of its events sees it: the program's events go to it, and a cancelled
// handler ends its chain of steps.
class OrbEventTarget {
public:
    virtual uint32_t osProcId() = 0;
    virtual void orbEvent(DbgEvent& event) = 0;
    virtual void deleteStepChain() = 0;

protected:
    ~OrbEventTarget() = default;
};

class OrbRpcHndlr final : public EvHndlr {
public:
    explicit OrbRpcHndlr(W32ProcView* process);
    explicit OrbRpcHndlr(OrbEventTarget* process);
    ~OrbRpcHndlr() override;

    Advance advance(DbgEvent& event) override;
    void cancel() override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "OrbRpcHndlr"; }

    // Breaks in the notification routine once its library is known, and tells the library where the kernel's
    // listener is.
    void setNotifyBkPt();

    // Reads the event record that the notification routine was given; false when it cannot be read.
    static bool readEventRecord(W32ProcView* process, W32ThreadView* thread, OrbEventInfo& event);

private:
    static bool notifyCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);
    void atNotifyBreakpoint(DbgEvent& event);
    void crossProcStep(W32ThreadView* thread, const DbkOrbEvent& event);

    OrbEventTarget* orbProc_ = nullptr;
    AddrBreakHndlr* notifyBkPt_ = nullptr;
    bool objRefWritten_ = false;
};

} // namespace qz::dbk
