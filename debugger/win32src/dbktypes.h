// The ids, enumerations and records that cross the kernel's interfaces.
//
// Records that pass only between the kernel and a client in the same process are native structs; each keeps the
// size field that the callee checks against its own sizeof. What the outside fixes keeps its bytes: the register
// block, the program's exception record and the event-log record have the target's layout, and every id, kind and
// mask has the number that the client and the remote server know it by.
#pragma once

#include "compiler/core/base/flags.h"
#include "debugger/win32src/dbkret.h"

#include <cstddef>
#include <cstdint>

namespace qz::dbk {

using DbkProcId_t = uint32_t;   // from 1 in creation order, per session
using DbkThreadId_t = uint32_t; // from a counter of the session
using DbkLinkUnitId_t = uint32_t;
using DbkHostId_t = uint32_t;   // 0 is this machine
using DbkTargetAddr = uint32_t; // an address in the program under test

// Link-unit ids carry this bit: the n-th unit of a process, counted from 1, has the id linkUnitIdBit + n.
constexpr DbkLinkUnitId_t linkUnitIdBit = 0x80000000u;

// EXITED: after the thread's exit event, until the thread object goes.
enum class DbkTState : uint32_t { STOPPED, RUNNABLE, BLOCKED, EXITED };

// Evaluator kinds; a module's kind of debug information uses the same values.
enum class DbkEval : uint32_t { OSTREL, QZC, MS_C, JAVA, ASM, CONSTANT };

// Why a thread stopped.
enum class DbkTStop : uint32_t {
    TINIT = 0x1,
    STEP_DONE = 0x2,
    AT_BP = 0x4,
    FAULT = 0x8,
    NOT_STOPPED = 0x10,
    RES_FAULT = 0x20,
    UNKNOWN = 0x40,
    QG_EVENT = 0x80, // from the memory checker
    FIRST_CHANCE = 0x100,
    XEV = 0x200,
    DLL_LOAD = 0x400,
    DLL_UNLOAD = 0x800,
    FCALL_RETURN = 0x1000,
    DbkTStop_INTERP_EVENT = 0x2000,
    DbkTStop_THREAD_EXIT = 0x4000,
    DbkTStop_ORB_EVENT = 0x8000,
};
QZ_FLAGS(DbkTStop);

// Why a thread is held: by the event it reported, in sympathy with another thread's event, by the user, or both.
enum class DbkSuspend : uint32_t {
    EVENT_REPORTED,
    EVENT_SYMPATHY,
    SUSPENDED,
    EVREPORTED_AND_SUSPENDED,
    EVENTSYMPATHY_AND_SUSPENDED,
    NOT_SUSPENDED,
};

// What a thread call-back's ntfyThread reports.
enum class DbkThreadEv : uint32_t { CREATED = 0, STOP = 2, FCALL_DONE = 3 };

// Access of an address breakpoint.
enum class DbkAccess : uint32_t { READ = 0, WRITE = 1, EXEC = 2 };

// The kinds of the option record, for the session (1, 2, 11) and for a process (the others).
enum class DbkProcOpt : uint32_t {
    MONITOR_SPAWNED_PROCS = 1,
    JAVA_VM_PARAMS = 2,
    STOP_ON_DLL_UNLOAD = 3,
    STOP_ON_DLL_LOAD = 4,
    FIRST_CHANCE_EXCPT = 5,
    ON_RESUME_SET_HANDLED = 6,
    TRACED_EVENTS_MASK = 7,
    VARIABLE_VIEW_MASK = 8,
    EVALUATOR_OPTION = 9,
    DISASM_HEX_CONST_OPTION = 10,
    DEFAULT_EVALUATOR = 11,
    OLE_TRACING = 12,
    ORB_TRACING = 13,
    RESTRICT_TO_DEFAULT_EVALUATOR = 14,
    STOP_ON_THREAD_EXIT = 15,
};

// Kinds of an evaluator option (process option 9).
enum class DbkEvalOptKind : uint32_t { EOK_SEARCH_PATH = 0, EOK_SRC_PATH = 1 };

// An address as the client gives it: word 0 the offset; word 1 the kind in its low byte and a selector in its high
// half. Kinds 1 and 3 have 16-bit offsets (arithmetic on them wraps at 64 KB), kinds 2 and 4 32-bit ones; kind 3 is a
// selector:offset pair. Kind 0 is the null address.
struct DbkAddr_t {
    enum class Kind : uint8_t { NONE = 0, OFFSET16 = 1, FLAT32 = 2, SELECTOR16 = 3, OFFSET32 = 4 };

    uint32_t offset = 0;
    uint32_t kindAndSelector = 0;

    static DbkAddr_t flat(DbkTargetAddr address) { return {address, static_cast<uint32_t>(Kind::FLAT32)}; }

    Kind kind() const { return static_cast<Kind>(kindAndSelector & 0xFF); }
    uint16_t selector() const { return static_cast<uint16_t>(kindAndSelector >> 16); }
    bool isNull() const { return kind() == Kind::NONE; }
    bool hasWideOffset() const { return kind() == Kind::FLAT32 || kind() == Kind::OFFSET32; }
    // The address `delta` bytes further on, its offset wrapping at 64 KB for the kinds with 16-bit offsets.
    DbkAddr_t advanced(int32_t delta) const
    {
        uint32_t moved = offset + static_cast<uint32_t>(delta);
        return {hasWideOffset() ? moved : moved & 0xFFFF, kindAndSelector};
    }
    // The address that memory operations use: the offset, or for a selector pair selector * 65536 + offset.
    DbkTargetAddr flatten() const
    {
        return kind() == Kind::SELECTOR16 ? static_cast<uint32_t>(selector()) << 16 | (offset & 0xFFFF) : offset;
    }

    friend bool operator==(const DbkAddr_t&, const DbkAddr_t&) = default;
};
static_assert(sizeof(DbkAddr_t) == 8);

// A place in the source: file index, line and link-unit id; traced as "f:%u, l:%u, s:%u".
struct DbkCodePos {
    uint32_t fileIndex = 0;
    uint32_t line = 0;
    DbkLinkUnitId_t linkUnitId = 0;

    friend bool operator==(const DbkCodePos&, const DbkCodePos&) = default;
};
static_assert(sizeof(DbkCodePos) == 12);

class IDbkInspect;

enum class DbkErrInfoKind : uint32_t {
    NONE = 0,
    OS_ERR = 1,
    EVAL_RESULT = 2,
    MODIFY_RESUL = 3,
    EVAL_CONDITION_RESULT = 4,
    INSPECT_RESULT = 5,
    INSPECT_MEMBER_RESULT = 6,
    INSPECT_PROPERTY_RESULT = 7,
    INSPECT_METHOD_RESULT = 8,
};

// The details of the last error, or of a deferred operation that has completed. The payload is read by kind.
struct DbkErrInfo {
    struct OsError {
        uint32_t code;
    };
    struct EvalResult { // EVAL_RESULT
        const char* errorText;
        char* resultText;
        uint32_t words[4];
    };
    struct TextResult { // MODIFY_RESUL, EVAL_CONDITION_RESULT
        const char* errorText;
        char* resultText;
        uint32_t word;
    };
    struct InspectResult {
        IDbkInspect* inspector;
    };
    struct MemberResult { // the three inspect-member kinds
        const char* errorText;
        uintptr_t values[6];
    };
    union Payload {
        OsError os;
        EvalResult eval;
        TextResult text;
        InspectResult inspect;
        MemberResult member;
        uintptr_t words[7];
    };

    uint32_t dbkErrInfoStructSize = sizeof(DbkErrInfo);
    DbkStatus status = DbkStatus::OK;
    DbkErr errCode = DbkErr::none;
    DbkErrInfoKind kind = DbkErrInfoKind::NONE;
    uint32_t deferredNumber = 0;
    Payload payload = {};
};

// The option record of getOpt and setOpt. For session options the value word is the value itself (kinds 1 and 11)
// or the buffer's size (kind 2). For process options it points at the value: kind 5 at a DbkRangeCount with `ranges`
// at the caller's DbkExceptRange array, kind 9 at a DbkEvaluatorOption, kind 10 at a text pointer.
struct DbkOption {
    uint32_t structSize = sizeof(DbkOption);
    DbkProcOpt kind = DbkProcOpt::MONITOR_SPAWNED_PROCS;
    uintptr_t value = 0;
    void* buffer = nullptr;
    void* ranges = nullptr;
};

struct DbkExceptRange {
    uint32_t low;
    uint32_t high;
};

// Kind 5: on get, `count` comes back and `capacity` says how many ranges the array holds; on set, `count` ranges
// replace the process's.
struct DbkRangeCount {
    uint32_t count;
    uint32_t capacity;
};

struct DbkEvaluatorOption {
    DbkEvalOptKind kind;
    const char* value;
};

#pragma pack(push, 2)
// A thread's registers as the kernel keeps them, in the target's layout (174 bytes): the x87 save area follows the
// system's floating-point save record.
struct DbkRegisterBlock {
    uint32_t Eax, Ebx, Ecx, Edx, Esi, Edi, Ebp, Esp, Eip, EFlags;
    uint16_t SegCs, SegDs, SegSs, SegEs, SegFs, SegGs;
    uint8_t ST0[10];        // the top of the floating-point stack, 80 bits
    uint8_t FloatSave[112]; // control, status and tag words, error and data pointers, the eight registers, Cr0NpxState
};
#pragma pack(pop)
static_assert(sizeof(DbkRegisterBlock) == 174);
static_assert(offsetof(DbkRegisterBlock, SegCs) == 40 && offsetof(DbkRegisterBlock, ST0) == 52 &&
              offsetof(DbkRegisterBlock, FloatSave) == 62);

// The program's record of its last exception, in the target's layout (84 bytes).
struct DbkExceptionInfo {
    static constexpr int maximumParameters = 15;

    uint32_t exceptionCode;
    uint32_t exceptionFlags;
    uint32_t exceptionRecord; // an address in the program
    uint32_t exceptionAddress;
    uint32_t numberParameters;
    uint32_t exceptionInformation[maximumParameters];
    uint32_t firstChance;
};
static_assert(sizeof(DbkExceptionInfo) == 84);

// What threadOsInfo answers; the exception record belongs to the thread object.
struct DbkThreadOsInfo {
    uint32_t threadHandle;
    uint32_t osThreadId;
    uint32_t reserved1;
    uint32_t reserved2;
    const DbkExceptionInfo* threadExceptInfo;
    uint32_t reserved3;
};

// A C++ exception event of the program: kind 3 throw, 5 catch, 6 destructor, 7 terminate, 8 unexpected, with the
// program counter of the event and, for throw and catch, the type's name.
struct DbkXEvInfo {
    uint32_t kind = 0;
    uint32_t pc = 0;
    uint32_t reserved = 0;
    char name[256] = {};
};

// One entry of a process's event log, as getNextEvent fills it (280 bytes).
struct DbkLogEvent {
    enum Kind : uint32_t {
        OUTPUT_DEBUG_STRING = 0x1,
        PROCESS_STARTED = 0x4,
        PROCESS_ENDED = 0x8,
        MODULE_LOADED = 0x40,
        MODULE_UNLOADED = 0x80,
        WINDOW_MESSAGE_SENT = 0x400,
        WINDOW_MESSAGE_POSTED = 0x800,
        OLE_CALL_STARTED = 0x20000,
        OLE_CALL_RECEIVED = 0x40000,
        OLE_CALL_RETURNED = 0x80000,
        ORB_EVENT = 0x100000,
    };
    static constexpr size_t bodySize = 264;

    uint32_t structSize = sizeof(DbkLogEvent);
    uint32_t kind = 0;
    uint32_t eventNumber = 0;
    uint32_t osThreadId = 0;
    uint8_t body[bodySize] = {};
};
static_assert(sizeof(DbkLogEvent) == 280);

} // namespace qz::dbk
