// What a process knows of the remote-call libraries inside it: the OLE run time's debugging hook, and the ORB's load
// flag with its debug-interface library. Both are found when their modules load; switching tracing on or off pushes
// a toggle handler (olerpc.h, orbhndlr.h), and the handlers that follow the calls hang here while they live.
#pragma once

#include "debugger/win32src/dbktypes.h"

#include <cstdint>
#include <set>

namespace qz::dbk {

class W32ProcView;
class W32ThreadView;
class PEFile;
class OleRpcHndlr;
class OrbRpcHndlr;

// The state of one kind of tracing: whether the program can do it, whether it does, whether the client wants it,
// and whether a toggle is under way.
struct RpcTraceState {
    bool available = false;
    bool current = false;
    bool wanted = false;
    bool toggling = false;
};

struct ProcRpcTrace {
    RpcTraceState ole;
    uint32_t oleHookAddr = 0; // DllDebugObjectRPCHook
    RpcTraceState orb;
    uint32_t orbDebugLoadFlag = 0; // ___DebugLoadFlag of the ORB's run-time library
    uint32_t orbNotifyAddr = 0;    // _NotifyDebuggerOfORBEvent of the debug-interface library
    uint32_t orbObjRefAddr = 0;    // __DbkCorbaObjRef, where the listener's object reference goes
    OleRpcHndlr* oleRpcHndlr = nullptr;
    OrbRpcHndlr* orbRpcHndlr = nullptr;
    // The threads (by kernel thread id) that a cross-process step has taken into a function that another program
    // called, and that have not been run freely since: a return from that function goes back to the caller as a
    // step out does (olerpc.h).
    std::set<DbkThreadId_t> enteredByCrossProcStep;
};

// The two libraries whose calls a process can follow.
enum class RpcKind : uint32_t { OLE = 1, ORB = 2 };

// What a module that has just loaded brought: the kinds that became available with it, whose tracing the process
// then switches on when the client asked before the library was there, and whether it is the ORB's debug-interface
// library, whose notification the ORB handler then breaks in and which completes an attach that the ORB asked for.
struct RpcModuleScan {
    Flags<RpcKind> available;
    bool orbInterfaceFound = false;
};

// Looks for the OLE hook and the ORB's libraries in the module.
RpcModuleScan scanRpcModules(ProcRpcTrace& rpc, const PEFile& module);

// The process options OLE_TRACING and ORB_TRACING, false for another option; `changed` is the kind whose wanted state
// the option changed, for the process to push its toggle.
bool setRpcTracingOpt(W32ProcView* process, const DbkOption& option, DbkRet_t* ret, Flags<RpcKind>* changed);

// The base name of a module ("orb_v.dll" of "C:\bin\orb_v.dll"), for names compared without case.
const char* moduleBaseName(const PEFile& module);

// Whether a cross-process step took the thread into the function that it runs, and the thread has not been run freely
// since. Marked where the step stops the thread in the called program, forgotten when the process is run or the
// step has been carried back to the caller.
bool enteredByCrossProcStep(W32ProcView* process, const W32ThreadView* thread);
void forgetCrossProcEntry(W32ProcView* process, const W32ThreadView* thread);
void forgetCrossProcEntries(W32ProcView* process);

} // namespace qz::dbk
