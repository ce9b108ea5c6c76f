// What a process knows of the ORB's libraries inside it: the run-time library's load flag and the debug-interface
// library's notification routine. They are found when their modules load; switching tracing on or off pushes a
// toggle handler (orbhndlr.h), and the handler that follows the events hangs here while it lives.
#pragma once

#include "debugger/win32src/dbktypes.h"

#include <cstdint>

namespace qz::dbk {

class W32Proc;
class PEFile;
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
    RpcTraceState orb;
    uint32_t orbDebugLoadFlag = 0; // ___DebugLoadFlag of the ORB's run-time library
    uint32_t orbNotifyAddr = 0;    // _NotifyDebuggerOfORBEvent of the debug-interface library
    uint32_t orbObjRefAddr = 0;    // __DbkCorbaObjRef, where the listener's object reference goes
    OrbRpcHndlr* orbRpcHndlr = nullptr;
};

// Looks for the ORB's libraries in a module that has just loaded, and switches tracing on for the client when it
// asked before the library was there.
void scanRpcModules(W32Proc* process, const PEFile& module);

// The process option ORB_TRACING; false for another option.
bool setRpcTracingOpt(W32Proc* process, const DbkOption& option, DbkRet_t* ret);

// Pushes the toggle handler when the wanted state differs from the current one and nothing is toggling.
void toggleOrbTracing(W32Proc* process);

// The base name of a module ("orb_v.dll" of "C:\bin\orb_v.dll"), for names compared without case.
const char* moduleBaseName(const PEFile& module);

} // namespace qz::dbk
