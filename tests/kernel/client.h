// A debugger client of our own: it loads the kernel as a client does, drives it through its interfaces only,
// implements the call-back interfaces and logs every call it receives, so that a test reads like a session.
#pragma once

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkintf.h"
#include "tests/harness/workspace.h"

#include <functional>
#include <gmock/gmock.h>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qz::test {

using namespace qz::dbk;

// The kernel's library, loaded once for the whole test program as a client loads it.
struct KernelLibrary {
    void* handle = nullptr;
    HResult (*getClassObject)(const Guid&, const Guid&, void**) = nullptr;
    HResult (*canUnloadNow)() = nullptr;
    HResult (*registerServer)() = nullptr;
    HResult (*unregisterServer)() = nullptr;

    static KernelLibrary& get();
};

class KernelClient : public IDbkSessionClntOps,
                     public IDbkProcClntOps,
                     public IDbkThreadClntOps,
                     public IDbkEvaluatorClntOps,
                     public IDbkLinkUnitClntOps {
public:
    KernelClient();
    ~KernelClient();

    // The session, created through the class factory and started with this client.
    IDbkSession* session() const { return session_; }
    IDbkProc* proc() const { return proc_; }
    IDbkThread* thread(DbkThreadId_t id);
    IDbkThread* mainThread() { return thread(firstThreadId); }
    DbkThreadId_t firstThreadId = 0;

    // On the host that `host` names (0: this machine), started in `directory` when one is given.
    DbkRet_t create(const std::string& path, const std::string& args = "", const std::string& directory = "");
    // The environment block that create gives the program ("name=value" texts, each ended by a zero, and a zero after
    // the last); none: the program inherits.
    std::optional<std::string> environment;
    DbkRet_t attach(uint32_t osProcessId);
    DbkHostId_t host = 0;
    // Pumps the session until `done` holds; fails the test rather than wait past its patience.
    bool waitFor(const std::function<bool()>& done, const char* what);
    bool waitForStop() { return waitForCount("ntfyThread(2)", stops_ + 1, &stops_); }
    bool waitForCompletion(uint32_t deferredNumber);
    // As waitFor, but each wait has a slice longer than the test's patience: a wait that ends by its slice instead
    // of by a call-back that it served fails, as one that holds a client up for its whole slice.
    bool waitForCallBacksOnly(const std::function<bool()>& done, const char* what);
    bool waitForProcessEnd()
    {
        return waitFor([&] { return has("ntfyProcObjectDeleted"); }, "the end of the process");
    }
    bool has(const std::string& call) const;
    size_t count(const std::string& call) const;
    uint32_t eip(IDbkThread* thread);
    // Every record of the process's event log, oldest first; the log is empty afterwards.
    std::vector<DbkLogEvent> drainLog();
    uint32_t esp(IDbkThread* thread);
    uint32_t whyStopped(IDbkThread* thread);
    // The module whose image holds the address, by the name that the kernel gives it; empty for none.
    std::string moduleAt(uint32_t address);
    // Asks the process to stop at the first chance of the exception codes from `low` to `high`.
    DbkRet_t interceptFirstChance(uint32_t low, uint32_t high);
    std::string faultText(IDbkThread* thread);
    void releaseProcess();

    std::vector<std::string> calls;
    std::vector<DbkErrInfo> completions;
    // What the client hands the kernel when asked for an evaluator: one made with the services it is given, or a
    // compiler library it has loaded; none by default.
    std::function<IDbEval32*(DbEval32ClntOps*)> evaluatorToGive;
    void* libraryToGive = nullptr;
    // Called inside apiComplete, where a client may already call the kernel again.
    std::function<void(const DbkErrInfo&)> onCompletion;
    uint32_t stopOnFirstAddrAnswer = 1;
    uint32_t firstChanceAnswer = 1;
    uint32_t firstAddress = 0;

    // IUnknown, shared by every face: the client lives as long as its test.
    HResult QueryInterface(const Guid&, void** out) override;
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }

    HResult apiComplete(const DbkErrInfo* info) override;
    HResult getDbEval32(DbkEval, DbEval32ClntOps*, IDbEval32** evaluator) override;
    HResult evalDllHInst(DbkEval, void** module) override;
    HResult procSpawn(IDbkProc*, IDbkProcClntOps** clntOps) override;
    HResult ntfyProcObjectDeleted(IDbkProc*) override;
    HResult ntfyHostDisconnected(DbkHostId_t) override;
    HResult logFileHandle(int* fileHandle) override;
    HResult osProcIter(const char* exeFileName, uint32_t osProcessId, uint32_t* continueListing) override;

    HResult ntfyNewEventLogData() override;
    HResult ntfyProcGone() override;
    HResult ntfyThreadGone(DbkThreadId_t threadId) override;
    HResult ntfyNewThread(DbkThreadId_t threadId, IDbkThreadClntOps** clntOps) override;
    HResult stopOnFirstAddr(DbkTargetAddr address, IDbkThread* thread, uint32_t* answer) override;
    HResult addrToString(uint32_t, uint32_t, uint32_t, char* buffer, uint32_t bufferSize, uint32_t* handled) override;
    HResult ntfyEvaluatorDelta(DbkEval kind, uint32_t added, IDbkEvaluatorClntOps** clntOps) override;
    HResult findLineCodesIter(DbkTargetAddr, uint32_t* result) override;
    HResult getSrcLinesIter(uint32_t, uint32_t, uint32_t* result) override;

    HResult ntfyThread(DbkThreadEv event) override;
    HResult ntfy1stChanceException(uint32_t* answer) override;
    HResult javaEvaluateFcn() override;
    HResult scopeIter(uintptr_t scope, uintptr_t, uint32_t* continueListing) override;
    HResult varInfoIter(uintptr_t name, uintptr_t value, uintptr_t type, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                        uintptr_t, uint32_t* continueListing) override;

    HResult ntfyLinkUnitDelta(DbkLinkUnitId_t linkUnitId, uint32_t added, uint32_t hasDebugInfo,
                              IDbkLinkUnitClntOps** clntOps) override;

    HResult entryPointInfo(const char*, DbkTargetAddr, uint32_t, uint32_t, uint32_t* result) override;
    HResult compUnitInfo(const char*, uint32_t, uint32_t, uint32_t, uint32_t* result) override;
    HResult compUnitEntryPointInfo() override;
    HResult ntfyCompUnitDelta() override;

    std::vector<DbkLinkUnitId_t> linkUnits;
    // What getScopes and getVariableInfo streamed: the scopes' handles, and each variable's name, type and value.
    std::vector<uintptr_t> scopes;
    struct Variable {
        std::string name, type, value;
    };
    std::vector<Variable> variables;

private:
    bool waitForCount(const std::string& call, size_t wanted, size_t* counter);

    IDbkSession* session_ = nullptr;
    IDbkProc* proc_ = nullptr;
    std::map<DbkThreadId_t, IDbkThread*> threads_;
    size_t stops_ = 0;
};

// A breakpoint's call-back object that counts its hits and answers stop, always or for its first hits.
class CountingBkPtClient : public IDbkBkPtClntOps {
public:
    HResult QueryInterface(const Guid&, void** out) override
    {
        *out = this;
        return platform::S_OK;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HResult whenOccurs(DbkTargetAddr, IDbkThread*, uint32_t* answer) override
    {
        ++hits;
        *answer = stop || hits <= stopsWanted ? 1 : 0;
        return platform::S_OK;
    }
    HResult onVerified(uint32_t, uint32_t) override { return platform::S_OK; }

    int hits = 0;
    bool stop = true;
    int stopsWanted = 0; // when not always, the first hits that stop
};

// The kernel's library and the programs to debug, built in a workspace of the test.
class KernelSession : public testing::Test, public Workspace {
protected:
    void SetUp() override;
    // Compiles a C program with the compiler, or assembles and links an assembler one, into NAME.exe. An
    // assembler program starts in the run-time library's start-up code, or where its own source says.
    enum class StartUp { library, own };
    std::string compile(const std::string& name, const std::string& options = "");
    std::string assemble(const std::string& name, StartUp startUp = StartUp::library);
    // Starts the program as the shell would, outside any debugger, and waits until it says that it runs; `said`
    // takes what it said first.
    pid_t startOnItsOwn(const std::string& program, std::string* said = nullptr);
};

} // namespace qz::test
