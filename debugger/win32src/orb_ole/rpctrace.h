// What a process knows of the remote-call libraries inside it: the OLE run time's debugging hook, and the ORB's load
// flag with its debug-interface library. Both are found when their modules load; switching tracing on or off pushes
// a toggle handler (olerpc.h, orbhndlr.h), and the handlers that follow the calls hang here while they live.
#pragma once

#include "debugger/win32src/dbktypes.h"

#include <cstdint>
#include <set>

namespace qz::dbk {

class W32ProcView;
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

// Looks for the OLE hook and the ORB's libraries in a module that has just loaded, and switches tracing on for the
// client when it asked before the library was there.
void scanRpcModules(W32ProcView* process, const PEFile& module);

// The process options OLE_TRACING and ORB_TRACING; false for another option.
bool setRpcTracingOpt(W32ProcView* process, const DbkOption& option, DbkRet_t* ret);

// Pushes the toggle handler when the wanted state differs from the current one and nothing is toggling.
void toggleOleTracing(W32ProcView* process);
void toggleOrbTracing(W32ProcView* process);

// The base name of a module ("orb_v.dll" of "C:\bin\orb_v.dll"), for names compared without case.
const char* moduleBaseName(const PEFile& module);

} // namespace qz::dbk
