// Finding the remote-call libraries in a process's modules, and the options that switch their tracing.
#include "debugger/win32src/orb_ole/rpctrace.h"

#include "debugger/win32src/orb_ole/olerpc.h"
#include "debugger/win32src/orb_ole/orbhndlr.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/proc32.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <cstring>
#include <strings.h>

namespace qz::dbk {
namespace {

bool named(const PEFile& module, const char* first, const char* second)
{
    const char* base = moduleBaseName(module);
    return strcasecmp(base, first) == 0 || strcasecmp(base, second) == 0;
}

void scan_ole(ProcRpcTrace& rpc, const PEFile& module)
{
    if (rpc.ole.available)
        return;
    if (const uint32_t address = module.findExport("DllDebugObjectRPCHook")) {
        rpc.oleHookAddr = address;
        rpc.ole.available = true;
    }
}

void scan_orb(W32ProcView* process, ProcRpcTrace& rpc, const PEFile& module)
{
    dbkTrace("OrbRpcTraceInfo::scanPEFile(%s)", module.name().c_str());
    if (!rpc.orb.available && named(module, "orb_v.dll", "orb_vr.dll")) {
        rpc.orbDebugLoadFlag = module.findExport("___DebugLoadFlag");
        rpc.orb.available = rpc.orbDebugLoadFlag != 0;
        dbkTrace("RpcTraceInfo<ToggleOrbTracingHndlr>::scanPEFile(%s)  ___DebugLoadFlag @ 0x%x", module.name().c_str(),
                 rpc.orbDebugLoadFlag);
        return;
    }
    // The debug-interface library counts only after the run-time library that loads it.
    if (!rpc.orb.available || !named(module, "dbgi_v.dll", "dbgi_vr.dll"))
        return;
    rpc.orbNotifyAddr = module.findExport("_NotifyDebuggerOfORBEvent");
    rpc.orbObjRefAddr = module.findExport("__DbkCorbaObjRef");
    dbkTrace("OrbRpcTraceInfo::scanPEFile(%s)  _postNotify @ 0x%x dbkCorbaObjRef @ 0x%x", module.name().c_str(),
             rpc.orbNotifyAddr, rpc.orbObjRefAddr);
    if (rpc.orbRpcHndlr)
        rpc.orbRpcHndlr->setNotifyBkPt();
    // An attach that the ORB asked for is complete once its debug interface is known.
    if (platform::Event* attached = process->takeAttachedEvent()) {
        attached->set();
        dbkTrace(" OrbRpcTraceInfo AeDebug SetEvent rc %d", 1);
    }
}

} // namespace

const char* moduleBaseName(const PEFile& module)
{
    const char* name = module.name().c_str();
    for (const char* at = name; *at; ++at)
        if (*at == '\\' || *at == '/')
            name = at + 1;
    return name;
}

void scanRpcModules(W32ProcView* process, const PEFile& module)
{
    ProcRpcTrace& rpc = process->rpcTrace();
    const bool oleBefore = rpc.ole.available;
    const bool orbBefore = rpc.orb.available;
    scan_ole(rpc, module);
    scan_orb(process, rpc, module);
    if (!oleBefore && rpc.ole.available)
        toggleOleTracing(process);
    if (!orbBefore && rpc.orb.available)
        toggleOrbTracing(process);
}

bool setRpcTracingOpt(W32ProcView* process, const DbkOption& option, DbkRet_t* ret)
{
    const bool ole = option.kind == DbkProcOpt::OLE_TRACING;
    if (!ole && option.kind != DbkProcOpt::ORB_TRACING)
        return false;
    if (ret)
        *ret = DbkRet_t::ok();
    const auto* value = reinterpret_cast<const uint32_t*>(option.value);
    const bool wanted = value && *value != 0;
    RpcTraceState& state = ole ? process->rpcTrace().ole : process->rpcTrace().orb;
    if (wanted == state.wanted)
        return true;
    state.wanted = wanted;
    if (ole)
        toggleOleTracing(process);
    else
        toggleOrbTracing(process);
    return true;
}

void toggleOrbTracing(W32ProcView* process)
{
    RpcTraceState& state = process->rpcTrace().orb;
    if (!state.available || state.toggling || state.wanted == state.current)
        return;
    process->hndlrs().addHndlr(new ToggleOrbTracingHndlr(process, state.wanted));
}

void toggleOleTracing(W32ProcView* process)
{
    RpcTraceState& state = process->rpcTrace().ole;
    if (!state.available || state.toggling || state.wanted == state.current)
        return;
    process->hndlrs().addHndlr(new ToggleOleTracingHndlr(process, state.wanted));
}

} // namespace qz::dbk
