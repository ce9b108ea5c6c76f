// What the parts of a debuggee see of the process that owns them: its handlers, breakpoints, evaluators, event log
// and disassembly work through this view, and the process implements it.
#pragma once

#include "debugger/win32src/dbkintf.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qz::dbk {

// How a process came under the kernel.
enum class StartMode : uint32_t { SPAWNED = 0, CREATED = 1, ATTACHED = 2, RPC_ATTACHED = 4 };

class IDbk;
class PEFile;

// The options that the client sets on a process.
struct ProcOpts {
    bool stopOnDllLoad = false;
    bool stopOnDllUnload = false;
    std::vector<DbkExceptRange> firstChanceRanges;
    bool onResumeSetHandled = false;
    uint32_t tracedEventsMask = 0x1F3FF;
    uint32_t variableViewMask = 0;
    std::string disasmHexConst;
    bool hexConstSet = false;
    bool restrictToDefaultEvaluator = false;
    bool stopOnThreadExit = false;
    std::vector<std::pair<DbkEvalOptKind, std::string>> evaluatorOptions;
};

// A process as its parts use it: its session and client, its options, its program and its memory.
class ProcView {
public:
    virtual IDbk* session() const = 0;
    // The client's call-back object of the process; none once the client let it go.
    virtual IDbkProcClntOps* clntOps() const = 0;
    virtual uint32_t osProcId() = 0;
    virtual ProcOpts& opts() = 0;
    // The path of the program file; empty for a process that has none.
    virtual const std::string& programPath() const = 0;
    // Memory, with the kernel's own int3 bytes hidden on reads.
    virtual bool readMemoryNoPatch(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* read,
                                   uint32_t* osError) = 0;
    virtual DbkRet_t getMemory(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* read) = 0;
    // The modules of the program, and the one that holds an address (none when no module does).
    virtual const std::vector<PEFile*>& modules() const = 0;
    virtual PEFile* peFileMap(uint32_t address) const = 0;
    // Numbers link units process-wide: the id of (evaluator, index), made when asked to.
    virtual DbkLinkUnitId_t linkUnitIdFor(const void* evaluator, uint32_t index, bool create) = 0;

protected:
    ~ProcView() = default;
};

// A 32-bit word of the program's memory; false when it cannot be read whole.
inline bool read_word(ProcView* process, uint32_t address, uint32_t& value)
{
    uint32_t read = 0;
    uint8_t bytes[4] = {};
    if (!process->getMemory(address, 4, bytes, &read).isOk() || read != 4)
        return false;
    std::memcpy(&value, bytes, 4);
    return true;
}

// A Win32 process as its handlers, breakpoints, threads and evaluators use it; the process implements it, and they
// reach nothing else of it.
class W32ProcView : public virtual ProcView {
public:
    // ---- handlers

    // ---- breakpoints and the ORB and OLE handlers

    // ---- threads

    // ---- evaluation

protected:
    ~W32ProcView() = default;
};

// A thread of a process as its parts use it.
class ThreadView {
public:
    // The registers as the thread's context holds them.
    virtual const DbkRegisterBlock& registers() = 0;

    // ---- handlers

    // ---- breakpoints and the ORB and OLE handlers

    // ---- evaluation

protected:
    ~ThreadView() = default;
};

} // namespace qz::dbk
