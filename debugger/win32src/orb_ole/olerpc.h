// OLE remote calls of a debugged program. The OLE run time's debugging hook (`DllDebugObjectRPCHook`) is switched on
// by making one thread of the program call it (ToggleOleTracingHndlr); from then on each stage of each remote call
// raises the notification exception 0x804F4C45 with the address of its 48-byte record, which OleRpcHndlr reads: it
// logs the call, asks for 8 bytes of its own to travel with each call, and uses them to carry a statement step from
// the client into the server's method and back out to the caller. While a process of the session does this, the
// kernel's stand-alone debugger is the system's just-in-time debugger (OleRpcJitHook), so that a server that OLE
// starts can be taken on.
#pragma once

#include "debugger/win32src/handlers/evhndlr.h"

#include <cstdint>
#include <string>

namespace qz::dbk {

class AddrBreakHndlr;

// Pushes the toggle handler when the wanted state differs from the current one and nothing is toggling.
void toggleOleTracing(W32ProcView* process);

class ToggleOleTracingHndlr final : public EvHndlr {
public:
    ToggleOleTracingHndlr(W32ProcView* process, bool on);
    ~ToggleOleTracingHndlr() override;
    Advance advance(DbgEvent& event) override;
    void cancel() override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "ToggleOleTracingHndlr"; }

private:
    static bool addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);
    void giveBack();

    bool on_;
    W32ThreadView* caller_ = nullptr; // the thread sent through the hook
    DbkRegisterBlock savedRegs_ = {};
    AddrBreakHndlr* bkPt_ = nullptr;
    uint32_t bkPtAddress_ = 0;
};

class OleRpcHndlr final : public EvHndlr {
public:
    explicit OleRpcHndlr(W32ProcView* process);
    ~OleRpcHndlr() override;
    Advance advance(DbgEvent& event) override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "OleRpcHndlr"; }

private:
    struct Notification;
    void notified(W32ThreadView* thread, const Notification& notification);
    static void traceNotification(const Notification& notification);
    void writePacket(W32ThreadView* thread, const Notification& notification);
    void readPacket(W32ThreadView* thread, const Notification& notification);
    void breakAtMethod(W32ThreadView* thread, const Notification& notification, uint32_t itemId);
    static bool endPointCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);

    AddrBreakHndlr* endPoint_ = nullptr;
    uint32_t endPointAddress_ = 0;
    uint32_t endPointItem_ = 0;
    bool tookJitHook_ = false;
};

// The session's just-in-time debugger entry: taken by the first process that debugs OLE calls, given back by the
// last. The previous value is kept whole and written back as it was.
class OleRpcJitHook {
public:
    void setRegistryKey();
    void unsetRegistryKey();

private:
    int refCount_ = 0;
    bool havePrevious_ = false;
    std::string previous_;
};

// What carries a step of the thread across a call to another program: its running statement step when it steps into
// calls, or its return from a function that a cross-process step entered, once the return has left that function
// (rethndlr.h); none else.
EvHndlr* steppingInto(W32ProcView* process, W32ThreadView* thread);

// The other side of the item's call is reached on this thread: the step that started it ends, and a statement step
// into the first source line goes on here. On the called side the thread is then inside the function that the other
// program called. False when the session knows no such item.
enum class CrossProcSide { callee, caller };
bool continueCrossProcStep(W32ProcView* process, W32ThreadView* thread, uint32_t id, CrossProcSide side);

} // namespace qz::dbk
