// The compiler's expression evaluator, bound into the kernel.
//
// The kernel does not evaluate expressions itself: for each process it keeps one Eval32 per kind of debug
// information, which loads the compiler library, takes the evaluator that its "DbEval32InitProc" hands out, and is in
// turn that evaluator's services object: registers, memory, calls into the program, stack space for their arguments
// and the export tables of the loaded modules. The session keeps one more, without a process, for constant
// expressions.
//
// Every evaluation of a process runs on the Eval32's own thread. The client's thread hands the request over and
// waits; when the expression calls a function of the program, the evaluator thread parks inside callFunction, the
// request returns DEFERRED, and the function-call handler runs the program on the debug-event path and wakes the
// evaluator thread when the call has returned. The last result reaches the client through apiComplete.
#pragma once

#include "compiler/ide/dbeval32.h"
#include "debugger/win32src/evaluation/callstack.h"
#include "debugger/win32src/evaluation/linkunit.h"
#include "debugger/win32src/handlers/evhndlr.h"
#include "debugger/win32src/process/pefile.h"
#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qz::dbk {

class SessionView;
class W32ProcView;
class W32ThreadView;
class FCallHndlr;
class IInspect32;

// The operations that the evaluator thread runs, in the order of their numbers.
enum class EvalOp : uint32_t {
    EVALUATE,
    MODIFY,
    EVAL_CONDITION,
    INSPECT,
    INSPECT_LOCALS,
    SUB_INSPECT,
    REFRESH_INSPECTOR,
    GET_MEMBER,
    GET_PROPERTY,
    CHANGE_PROPERTY_VALUE,
    CHANGE_INSPECT_VALUE,
};

// It is also the process's source evaluator of its kind: EvalSource reads the line tables of each module, and the
// compiler's evaluator is handed the same module for expressions. Without a compiler library the units keep their
// lines and every evaluation gives error 11.
// An object that holds on to an evaluator, as an inspector does to the evaluator of its block.
class EvaluatorUser {
public:
    // The evaluator is going, and what the object holds of it with it.
    virtual void forgetEvaluator() = 0;

protected:
    ~EvaluatorUser() = default;
};

// An inspector whose inspection the evaluator thread answers after the request that started it.
class WaitingInspector {
public:
    virtual void deferredDone(int32_t returned) = 0;
    // The inspector as the client sees it.
    virtual IDbkInspect* asInterface() = 0;

protected:
    ~WaitingInspector() = default;
};

class Eval32 final : public EvalSource, public DbEval32ClntOps, public StackSource {
public:
    // The one request that is in flight, filled by the API side and answered by the evaluator thread: what every
    // request has, then one record for each kind of operation, and the calls into the program that it makes.
    struct EvalArgs {
        std::atomic<bool> stayAlive{true}; // cleared when the evaluator thread is to end
        EvalOp operation = EvalOp::EVALUATE;
        std::atomic<bool> busy{false};      // a request is in flight
        std::atomic<bool> completed{false}; // the evaluator thread has answered it
        std::string text;                   // the client's text: an expression, a condition or a new value
        std::vector<char> result = std::vector<char>(256); // the evaluator's text: a value or an error message
        DbkCodePos position;                               // where the names of an evaluation or inspection are seen
        int32_t returned = 0;                              // the compiler evaluator's answer
        DbkRet_t deferred;
        bool deferredOpen = false;         // the client has a DEFERRED result whose apiComplete is still to come
        std::vector<void*> releasedBlocks; // of inspectors released while a request was in flight

        // EVALUATE: what the evaluation may do and what it tells of the value besides its text.
        struct Evaluation {
            int32_t sideEffects = 0;
            std::optional<std::string> format;
            int32_t editable = 0;
            uint32_t location = 0;
            uint32_t size = 0;
        } evaluation;
        // INSPECT, INSPECT_LOCALS, SUB_INSPECT and REFRESH_INSPECTOR: the inspector's block and, for a member, the
        // parent's block and which of its members or methods.
        struct Inspection {
            void* block = nullptr;
            void* parentBlock = nullptr;
            uint32_t options = 0;
            int32_t itemKind = 0;
            int32_t index = 0;
            WaitingInspector* waitingInspector = nullptr; // told when a deferred inspection is done
        } inspection;
        // GET_MEMBER, GET_PROPERTY, CHANGE_PROPERTY_VALUE and CHANGE_INSPECT_VALUE: an item of an inspector's block,
        // and what a read gives back of it.
        struct Item {
            void* block = nullptr;
            int32_t index = 0;
            const char* texts[3] = {}; // the name, the type and the value
            uint32_t address = 0;      // none for a property
            uint32_t flags = 0;
        } item;
        // The calls into the program that the request makes, run by one handler.
        struct Call {
            std::atomic<uint32_t> address{0}; // of the call that runs now, else 0
            std::atomic<bool> aborted{false};
            uint32_t nStarted = 0; // the evaluator's requests to begin a call (startFuncCall)
            uint32_t nMade = 0;    // its calls made (callFunction)
            FCallHndlr* handler = nullptr;
        } call;
    };

    // A process's evaluator of `kind` (OSTREL or QZC), with its evaluator thread.
    Eval32(W32ProcView* process, DbkEval kind);
    // The session's evaluator of constant expressions: no process, no thread.
    explicit Eval32(SessionView* session);

    const char* className() const override { return "Eval32"; }
    void DbkRelease() override;
    HResult isClassDerived(const char* derived, const char* base, uint32_t* flag) override;

    // Binds the compiler's evaluator: the client's, else the client's library, else the one COMPILERDLL names. The
    // evaluator stays in the process without one, for the source lines of its units.
    bool load() override;
    void handOption(DbkEvalOptKind kind, const std::string& value) override;
    // The process has ended: everything that the evaluator holds of it goes.
    void processGone();
    // Wakes an evaluation parked in a call into the program with the call aborted, and waits until it has ended.
    void abortPendingCalls();

    // Announces the services, makes `thread` (when given) the evaluation thread, and enters the evaluator's state;
    // null without an evaluator. An evaluation parked in a call selects its own state again when it wakes.
    IDbEval32* compEvalApi(W32ThreadView* thread);
    void setEvalThread(W32ThreadView* thread) { evalThread_ = thread; }
    // An inspector's block, given back now or, while the request in flight works on it, once that is over.
    void releaseBlock(void* block, bool inFlight);
    IDbEval32* bound() const { return compEvalApi_; }
    // The objects bound to this evaluator, each told when the evaluator goes so that none reads it afterwards.
    void attach(EvaluatorUser* user) { users_.push_back(user); }
    void detach(EvaluatorUser* user) { std::erase(users_, user); }
    W32ThreadView* evalThread() const { return evalThread_; }
    EvalArgs& args() { return args_; }
    // The compiler evaluator's index of a link unit's module, or -1.
    int32_t moduleIndexOf(const ILinkUnit* unit) const;

    // Hands the request that the caller has set to the evaluator thread and waits until it is answered or waits for
    // a call into the program; in the second case the call starts and the request's DEFERRED status comes back.
    DbkRet_t handOver();
    // Fills the request; false (and nothing changes) while another is in flight.
    bool setRequest(EvalOp operation, const char* text, uint32_t resultLength);

    // The call stack as this evaluator's debug information shows it, frames from 1.
    int32_t callCount(W32ThreadView* thread) override;
    uint32_t callHeader(W32ThreadView* thread, uint32_t frame, char* text, uint32_t size) override;
    DbkCodePos callPos(W32ThreadView* thread, uint32_t frame, DbkCodePos* functionStart, DbkCodePos* functionEnd,
                       uint32_t* flags) override;
    const char* sourceName() const override;
    // An evaluator-local source position as the client sees it, and back.
    DbkCodePos exportPos(const DbEvalSourcePos& position);

    // What FCallHndlr needs of the request.
    platform::Event& evalPending() { return evalPending_; }
    platform::Event& evalDoneOrDeferred() { return evalDoneOrDeferred_; }
    // Waits for `event` and resets it; false when the evaluator thread has gone meanwhile, or `deadline`, when one is
    // given, has passed.
    bool waitFor(platform::Event& event, std::optional<std::chrono::steady_clock::time_point> deadline = {});
    // How long a release waits for the evaluator thread to end.
    static constexpr std::chrono::seconds thread_end_bound{2};
    void fillCompletion(DbkErrInfo& info);
    // The blocks of inspectors released during a request, given back once it is over.
    void deleteReleasedBlocks();

    // DbEval32ClntOps
    void reserved_vt1() override;
    void reserved_vt2() override;
    void reserved_vt3() override;
    uint32_t version() override { return dbeval_interface_version; }
    uint8_t* getDebugRegs() override;
    void getRegisters(uint8_t* block) override;
    void setRegisters(const uint8_t* block) override;
    uint32_t setCurrentThread(uint32_t thread) override;
    uint32_t setDebugMem(uint32_t address, const void* source, uint32_t length) override;
    uint32_t getDebugMem(uint32_t address, void* destination, uint32_t length) override;
    uint32_t startFuncCall() override;
    void doneFuncCall() override;
    int32_t callFunction(uint32_t code) override;
    void terminateEval() override;
    uint32_t reserveStackSpace(uint32_t size) override;
    void releaseStackSpace(uint32_t top) override;
    uint32_t getEvalThreadID() override;
    uint32_t getExceptionRecord() override;
    void logMessage(const char* text) override;
    uint32_t getNamedExports(int32_t module) override;
    uint32_t getNamedExportItem(int32_t module, uint32_t position, const char** name) override;
    uint32_t getExportAddress(int32_t module, const char* name, int (*compare)(const char*, const char*)) override;
    const char* getExportName(int32_t module, uint32_t address) override;

    // A module without debug information, which the assembler evaluator serves, is loaded into the compiler's
    // evaluator too, for its exports alone: an expression then calls the run-time library's functions by their names.
    // Its link unit stays the assembler evaluator's.
    bool handleNewPEFile(PEFile* module) override;
    void removeModule(PEFile* module) override;
    // Puts the code through which the program's calls are made at the start of the process's safe page, once;
    // false when it cannot be there.
    bool initSafeCall();

protected:
    // The unit that EvalSource makes, with the module loaded into the compiler's evaluator as well.
    ILinkUnit* makeLinkUnit(PEFile* module) override;

private:
    ~Eval32() override;
    void evThreadMain();
    // Asks the thread to end and waits 2 s for it; true when it has ended and was joined.
    bool endThread();
    void runOperation();
    void resetRequest();
    PEFile* moduleOf(int32_t index, const char* check) const;
    // The named exports of a module, sorted by name as the evaluator walks them.
    const std::vector<PEFile::NamedExport>& namedExports(PEFile* module);

    W32ProcView* w32proc_ = nullptr; // the process, none for the session's evaluator of constant expressions
    SessionView* session_;
    bool debuggeeAttached_ = false;
    IDbEval32* compEvalApi_ = nullptr;
    W32ThreadView* evalThread_ = nullptr;
    bool noThread_ = false;
    uint32_t compatibility_ = 0;
    EvalArgs args_;
    platform::Event evalDoneOrDeferred_{platform::Event::Reset::manual};
    platform::Event evalPending_{platform::Event::Reset::manual};
    std::thread thread_;
    std::vector<EvaluatorUser*> users_;
    // How the evaluator thread's life stands. An owner that gives up waiting for it abandons it, and the thread then
    // ends the object's life itself.
    enum class ThreadLife { running, ended, abandoned };
    std::atomic<ThreadLife> threadLife_{ThreadLife::running};
    bool threadRuns() const { return !noThread_ && threadLife_ == ThreadLife::running; }
    std::thread::id threadId_;
    std::atomic<uint32_t> osThreadId_{0}; // the system's number of the evaluator thread, for the traces
    // What the thread's stop bookkeeping was before the first call of a request; its context keeps its registers.
    struct SavedStop {
        uint32_t lastBreakpointAddress = 0;
        Flags<DbkTStop> whyStopped;
    } saved_;
    std::vector<std::pair<ILinkUnit*, int32_t>> moduleIndexes_;
    std::vector<std::pair<PEFile*, int32_t>> exportModules_; // loaded for their exports, with their indexes
    PEFile* exportsModule_ = nullptr;
    std::vector<PEFile::NamedExport> sortedExports_;
};

// The evaluator that serves `thread` at `position`: the one owning the position's link unit when the position
// names a file or line (whose id then becomes the evaluator's own module index), else the one of the module that
// the thread stands in, else the process's default. Null when the process has none.
Eval32* evaluatorFor(W32ThreadView* thread, DbkCodePos& position);

// Runs one call into the program for the evaluator: the thread starts at the safe-call code, and a breakpoint at
// the process's function-call return address catches its return.
class FCallHndlr final : public EvHndlr {
public:
    FCallHndlr(W32ProcView* process, uint32_t returnAddress, Eval32* evaluator);
    ~FCallHndlr() override;

    Advance advance(DbgEvent& event) override;
    void cancel() override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "FCallHndlr"; }
    W32ThreadView* thread() override;

    void runFunc();
    // The request is over: the breakpoint goes and the completion record takes the request's result.
    void finish();
    bool callPending() const { return inCall_; }
    // The breakpoint that catches the call's return.
    uint32_t returnAddress() const { return returnAddress_; }
    // The called function will not return: the reduce that follows ends the call as aborted.
    void abortCall();

private:
    static bool addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);
    void removeBreak();
    // The call has returned or was cut short: the evaluator thread runs on until it is done or wants another call.
    Advance callEnded();

    uint32_t returnAddress_;
    Eval32* evaluator_;
    W32ThreadView* thread_;
    bool haveBreak_ = false;
    bool inCall_ = false;
};

// The code that every call into the program runs through, and where its call to the unwinder is patched.
constexpr uint32_t safe_call_size = 171;

} // namespace qz::dbk
