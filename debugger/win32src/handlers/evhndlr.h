// The event handler engine. Every debug event of a process, and every request that makes a process run or step, goes
// through one stack of handlers per process: a request pushes a handler, and each event is offered to the handlers
// from the newest down until one consumes it. A handler may instead reduce an event, handing it on as (target,
// reduce value) pairs that the stack then advances one by one. A breakpoint is an address-break handler, kept per
// code page, which owns the int3 byte at its address and the callbacks registered there.
#pragma once

#include "debugger/win32src/dbktypes.h"
#include "platform/debugging.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qz::dbk {

class SessionView;
class W32ProcView;
class W32ThreadView;
class W32EvThread;
class EvHndlr;

enum class EvKind : uint32_t {
    NONE = 0,
    WIN16 = 0x1,
    WIN32 = 0x2,
    REDUCE = 0x8,
    ADVANCE = 0x10,
    JAVA = 0x20,
    ORB = 0x40
};
QZ_FLAGS(EvKind);

enum class ReduceValue : uint32_t {
    NONE,
    PROTECT_FAULT,
    STEP_OVER_ABH,
    STMT_FOUND,
    INSTR_STEP,
    AT_BKPT,
    PROTECT_ERR,
    ALL_RUNNING,
    THREAD_EXIT,
    THREAD_CREATE,
    ANY_STOPPED,
    DATA_BKPT_FAULT,
    OLE_RPC_EVENT,
};

enum class ContVal : uint32_t { CONTINUE = 0, EXCPT_CONTINUE = 1, NO_CONTINUE = 2, NOT_SET = 3 };

enum class EvHndlrOp : uint32_t {
    DEFAULT,
    RUN,
    ADDR_BREAK,
    RUN_CMD,
    INSTR_STEP_INTO_CMD,
    INSTR_STEP_OVER_CMD,
    RETURN_FROM_FUNCTION_CMD,
    STMT_STEP_CMD,
    TERMINATE,
    STOP,
    FCALL,
    DATA_BREAKPOINT,
    DEFAULT_W16,
    PROC_CREATE_W16,
    PROC_CONT_W16,
    DEFAULT_D16,
    PROC_CREATE_D16,
    PROC_CONT_D16,
    DEFAULT_JV,
    PROC_CREATE_JV,
    STMT_STEP_JV,
    JAVA_EVENT,
    TOGGLE_OLE_TRACING,
    OLE_RPC,
    TOGGLE_ORB_TRACING,
    ORB_RPC,
};

enum class EvHndlrState : uint32_t { UNINITIALIZED = 0, ACTIVE = 1, CANCELLED = 2, COMPLETED = 3 };

// What advance answers.
enum class Advance : uint32_t { NOT_MINE = 0, CONSUMED = 1, REDUCED = 2 };

// The exception of a Win32 debug event as the kernel keeps it for the thread that took it.
DbkExceptionInfo exceptionInfoOf(const debugging::EXCEPTION_RECORD& record, uint32_t firstChance);

struct ReduceInstance {
    EvHndlr* from;
    EvHndlr* target;
    ReduceValue value;
};

// The kinds of a Java event.
namespace java_event {
constexpr uint32_t debug_string = 0;
constexpr uint32_t breakpoint = 1;
constexpr uint32_t exception = 2;
constexpr uint32_t thread_exit = 3;
constexpr uint32_t process_exit = 4;
constexpr uint32_t class_delta = 5;
constexpr uint32_t thread_delta = 6;
} // namespace java_event

// What a Java event carries besides its ids.
struct JavaEvent {
    uint32_t code = 0;
    uint32_t processWord = 0;
    uint32_t threadWord = 0;
    uint32_t exceptionCode = 0;
    std::string text;
};

// The event that the handlers see: a raw Win32 event, or a reduction of one into instances, or an ADVANCE event
// that a handler posted to itself.
struct DbgEvent {
    SessionView* session = nullptr;
    EvKind kind = EvKind::NONE;
    debugging::DEBUG_EVENT win32 = {};
    uint32_t osProcessId = 0;
    uint32_t osThreadId = 0;
    W32ProcView* process = nullptr;
    W32ThreadView* thread = nullptr;
    std::deque<ReduceInstance> instances;
    EvHndlr* advanceTarget = nullptr;
    uint32_t advanceValue = 0;
    JavaEvent java;

    W32ProcView* proc() const { return process; }
    W32ThreadView* threadOf() const;
    void reduce(EvHndlr* from, EvHndlr* target, ReduceValue value, W32ProcView* proc, W32ThreadView* thread);
    bool nextInstance();
    ReduceValue currentValue() const { return instances.empty() ? ReduceValue::NONE : instances.front().value; }
    void setAdvance(EvHndlr* handler, uint32_t value, W32ProcView* proc, W32ThreadView* thread);
    bool preface();
    // One trace line for the event under its number, and for an exception a second with what happened where.
    void traceEvent() const;
};

// Who deletes a handler when it is done: the stack that held it, or the object that made it.
enum class DeletedBy : uint32_t { STACK, OWNER };

class EvHndlr {
public:
    EvHndlr(EvHndlrOp op, W32ProcView* process, DeletedBy deletedBy);
    virtual ~EvHndlr() = default;
    EvHndlr(const EvHndlr&) = delete;
    EvHndlr& operator=(const EvHndlr&) = delete;

    virtual void print();
    virtual W32ThreadView* thread() { return nullptr; }
    virtual Advance advance(DbgEvent& event) = 0;
    virtual void cancel() {}
    // The program has ended and the handler stays for its next run: it lets go of what it waited for.
    virtual void programEnded() {}
    virtual EvHndlrState start(DbkRet_t* ret) = 0;
    virtual const char* className() const = 0;

    W32ProcView* process() const { return process_; }
    EvHndlrOp op() const { return op_; }
    EvHndlrState state() const { return state_; }
    void setState(EvHndlrState state) { state_ = state; }
    bool isCompleted() const { return state_ == EvHndlrState::COMPLETED; }
    bool deleteWhenDone() const { return deleteWhenDone_; }
    Flags<EvKind> mask() const { return mask_; }
    const DbkErrInfo& completion() const { return completion_; }
    bool doCallBack() const { return doCallBack_; }

protected:
    // A new deferred number from the session; the result word and the completion record carry it.
    void makeDeferred(DbkRet_t* ret);
    void completeOk();
    void completeErr(DbkErr code);
    void completeOsErr(uint32_t osError);
    // Traces and asserts on a reduce value that the handler does not expect.
    void unexpected(ReduceValue value);

    W32ProcView* process_;
    Flags<EvKind> mask_;
    DbkErrInfo completion_;
    bool doCallBack_ = false;

private:
    EvHndlrOp op_;
    EvHndlrState state_ = EvHndlrState::UNINITIALIZED;
    bool deleteWhenDone_;
};

// The byte of the breakpoint instruction that an address-break handler puts at its address.
constexpr uint8_t int3_opcode = 0xCC;

// A callback at a breakpoint address: nonzero asks the thread to stop there.
using AddrBreakCallBackFn = bool (*)(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);

class AddrBreakHndlr final : public EvHndlr {
public:
    struct CallBack {
        AddrBreakCallBackFn function;
        void* context;
        W32ThreadView* ifThread;
        bool visited = false;
        bool same(AddrBreakCallBackFn f, void* c, W32ThreadView* t) const
        {
            return function == f && context == c && ifThread == t;
        }
    };

    AddrBreakHndlr(W32ProcView* process, uint32_t address);

    void print() override;
    Advance advance(DbgEvent& event) override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "AddrBreakHndlr"; }

    void addCallBack(AddrBreakCallBackFn function, void* context, W32ThreadView* ifThread);
    void removeCallBack(AddrBreakCallBackFn function, void* context, W32ThreadView* ifThread);
    size_t callBackCount() const { return callBacks_.size(); }
    void setReduceTo(EvHndlr* target, ReduceValue value);
    // Inserts (true) or takes out (false) the int3.
    void toggleSet(bool set);
    void pushStepOverHndlr(EvHndlr* waiter);
    EvHndlr* popStepOverHndlr();
    void delStepOverHndlr(EvHndlr* waiter);
    static void stepThreadOverBreak(AddrBreakHndlr* handler, W32ThreadView* thread, EvHndlr* wake);

    uint32_t address() const { return address_; }
    bool isSet() const { return isSet_; }
    uint8_t savedByte() const { return savedByte_; }
    void setSavedByte(uint8_t byte) { savedByte_ = byte; }
    // For a caller that wrote the int3 (true) or the saved byte (false) itself, as a page of breakpoints is written.
    void markInserted(bool inserted) { isSet_ = inserted; }
    bool deleted() const { return deleted_; }
    void markDeleted() { deleted_ = true; }
    uint32_t eventNumber() const { return eventNumber_; }

private:
    uint32_t eventNumber_;
    std::vector<CallBack> callBacks_;
    bool deleted_ = false;
    EvHndlr* reduceTo_ = nullptr;
    ReduceValue reduceValue_ = ReduceValue::NONE;
    uint8_t savedByte_ = 0;
    bool isSet_ = false;
    uint32_t address_;
    std::vector<EvHndlr*> waiters_; // at most four
};

// The breakpoints of one 4096-byte page. Handlers are stored where they never move; a removed one stays, marked
// deleted, until every handler of the page has been removed and the page is emptied.
struct AddrBreakPgSummary {
    uint32_t pageBase = 0;
    std::deque<AddrBreakHndlr> storage;
    uint32_t nAll = 0;
    uint32_t nDel = 0;
    std::vector<AddrBreakHndlr*> lookup; // live handlers, by address

    AddrBreakHndlr* find(uint32_t address) const;
    void remove(AddrBreakHndlr* handler);
};

class EvHndlrs {
public:
    EvHndlrs() = default;
    // The process is set once it is whole, by the process's own constructor.
    void setProcess(W32ProcView* process) { process_ = process; }
    ~EvHndlrs();

    // Deletes every handler and breakpoint record, before the threads they refer to go.
    void clear();
    DbkRet_t addHndlr(EvHndlr* handler);
    // With REPORT the handler's completion becomes the last-error record and, for a handler that calls back, goes to
    // the client through apiComplete; a handler cancelled by the kernel itself goes without a word.
    enum class Completion : uint32_t { SILENT, REPORT };
    void delHndlr(EvHndlr* handler, Completion completion);
    // Offers the session's current event to the handlers; see the engine's rules above. An ADVANCE event that a
    // handler posted comes as its own record, so that the event thread's event, which may already be the next one,
    // stays as it is.
    void doEvent(bool blockEvThread, DbgEvent* advance = nullptr);
    void procGone();
    void markHndlrsCompleted(W32ThreadView* thread);
    void printHndlrs(const char* text);
    bool findHndlr(const EvHndlr* handler) const;
    bool findHndlrOfKind(EvHndlrOp op) const;
    bool reduceThreadExit(DbgEvent& event, W32ThreadView* thread);
    // Deletes the completed handlers and reports their completions.
    void deleteCompleted();
    void emptyFinishedPages();

    AddrBreakHndlr* findAddrBreakHndlr(uint32_t address, uint32_t byteCount, AddrBreakPgSummary** summary = nullptr);
    // Whether an address break writes its int3 into the program now, or leaves that to whoever inserts the page's
    // breaks later.
    enum class Insert : uint32_t { LATER, NOW };
    AddrBreakHndlr* addAddrBreakHndlr(uint32_t address, AddrBreakCallBackFn function, void* context,
                                      W32ThreadView* ifThread, Insert insert);
    void delAddrBreakHndlr(uint32_t address, AddrBreakCallBackFn function, void* context, W32ThreadView* ifThread);
    // Whether the break that loses its last call-back puts its original byte back itself, or leaves it to the caller,
    // which writes the whole page.
    enum class OriginalByte : uint32_t { LEFT_TO_CALLER, RESTORED };
    void removeAddrBreakCallBack(AddrBreakHndlr* handler, AddrBreakCallBackFn function, void* context,
                                 W32ThreadView* ifThread, AddrBreakPgSummary* summary, OriginalByte originalByte);

    const std::vector<EvHndlr*>& stack() const { return stack_; }
    bool printing = true;

private:
    // Completes with an error the runs and steps of the thread, or of every thread, that are still pending.
    void cancelPending(W32ThreadView* thread);

    W32ProcView* process_ = nullptr;
    std::vector<EvHndlr*> stack_; // the newest first
    uint64_t changes_ = 0;        // of the stack, so that a copy of it knows when it is out of date
    std::map<uint32_t, AddrBreakPgSummary> pages_;
};

} // namespace qz::dbk
