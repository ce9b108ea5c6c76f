// Finding the remote-call libraries in a process's modules, and the options that switch their tracing.
#include "debugger/win32src/orb_ole/rpctrace.h"

#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/procview.h"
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

// True when the module is the ORB's debug-interface library, found after its run-time library.
bool scan_orb(ProcRpcTrace& rpc, const PEFile& module)
{
    dbkTrace("OrbRpcTraceInfo::scanPEFile(%s)", module.name().c_str());
    if (!rpc.orb.available && named(module, "orb_v.dll", "orb_vr.dll")) {
        rpc.orbDebugLoadFlag = module.findExport("___DebugLoadFlag");
        rpc.orb.available = rpc.orbDebugLoadFlag != 0;
        dbkTrace("RpcTraceInfo<ToggleOrbTracingHndlr>::scanPEFile(%s)  ___DebugLoadFlag @ 0x%x", module.name().c_str(),
                 rpc.orbDebugLoadFlag);
        return false;
    }
    // The debug-interface library counts only after the run-time library that loads it.
    if (!rpc.orb.available || !named(module, "dbgi_v.dll", "dbgi_vr.dll"))
        return false;
    rpc.orbNotifyAddr = module.findExport("_NotifyDebuggerOfORBEvent");
    rpc.orbObjRefAddr = module.findExport("__DbkCorbaObjRef");
    dbkTrace("OrbRpcTraceInfo::scanPEFile(%s)  _postNotify @ 0x%x dbkCorbaObjRef @ 0x%x", module.name().c_str(),
             rpc.orbNotifyAddr, rpc.orbObjRefAddr);
    return true;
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

RpcModuleScan scanRpcModules(ProcRpcTrace& rpc, const PEFile& module)
{
    const bool oleBefore = rpc.ole.available;
    const bool orbBefore = rpc.orb.available;
    scan_ole(rpc, module);
    RpcModuleScan scan;
    scan.orbInterfaceFound = scan_orb(rpc, module);
    if (!oleBefore && rpc.ole.available)
        scan.available |= RpcKind::OLE;
    if (!orbBefore && rpc.orb.available)
        scan.available |= RpcKind::ORB;
    return scan;
}

bool setRpcTracingOpt(W32ProcView* process, const DbkOption& option, DbkRet_t* ret, Flags<RpcKind>* changed)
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
    *changed = ole ? RpcKind::OLE : RpcKind::ORB;
    return true;
}

bool enteredByCrossProcStep(W32ProcView* process, const W32ThreadView* thread)
{
    return process->rpcTrace().enteredByCrossProcStep.contains(thread->id());
}

void forgetCrossProcEntry(W32ProcView* process, const W32ThreadView* thread)
{
    if (thread)
        process->rpcTrace().enteredByCrossProcStep.erase(thread->id());
}

void forgetCrossProcEntries(W32ProcView* process)
{
    process->rpcTrace().enteredByCrossProcStep.clear();
}

} // namespace qz::dbk
