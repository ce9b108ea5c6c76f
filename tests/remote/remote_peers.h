// What the remote tests share: client call-back objects that record what they are told, a scripted peer that plays
// the server's side of a connection on a thread of its own, and a pump that waits for an event of the client.
#pragma once

#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/remote/rcomm.h"
#include "platform/message_queue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::dbk::remote::testing {

using platform::S_OK;

// The unknown of a test object that lives on the test's stack.
#define QZ_TEST_UNKNOWN                                                                                                \
    HResult QueryInterface(const platform::Guid&, void** out) override                                                 \
    {                                                                                                                  \
        *out = this;                                                                                                   \
        return S_OK;                                                                                                   \
    }                                                                                                                  \
    uint32_t AddRef() override                                                                                         \
    {                                                                                                                  \
        return 2;                                                                                                      \
    }                                                                                                                  \
    uint32_t Release() override                                                                                        \
    {                                                                                                                  \
        return 1;                                                                                                      \
    }

class Journal {
public:
    void note(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool has(const std::string& event) const { return has_since(0, event); }
    // Whether `event` was noted at or after position `from`, without copying what was noted before it.
    bool has_since(size_t from, const std::string& event) const
    {
        std::lock_guard lock(mutex_);
        return from < events_.size() &&
               std::find(events_.begin() + static_cast<ptrdiff_t>(from), events_.end(), event) != events_.end();
    }
    size_t size() const
    {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class RecordingSessionOps : public IDbkSessionClntOps {
public:
    explicit RecordingSessionOps(Journal& journal) : journal_(journal) {}
    QZ_TEST_UNKNOWN
    HResult apiComplete(const DbkErrInfo* info) override
    {
        journal_.note("apiComplete " + std::to_string(info->deferredNumber));
        completions.push_back(*info);
        return S_OK;
    }
    std::vector<DbkErrInfo> completions; // as a client keeps them, texts by pointer
    HResult getDbEval32(DbkEval, DbEval32ClntOps*, IDbEval32**) override { return S_OK; }
    HResult evalDllHInst(DbkEval, void**) override { return S_OK; }
    HResult procSpawn(IDbkProc*, IDbkProcClntOps**) override { return S_OK; }
    HResult ntfyProcObjectDeleted(IDbkProc*) override
    {
        journal_.note("ntfyProcObjectDeleted");
        return S_OK;
    }
    HResult ntfyHostDisconnected(DbkHostId_t) override { return S_OK; }
    HResult logFileHandle(int*) override { return S_OK; }
    HResult osProcIter(const char* name, uint32_t osProcessId, uint32_t* goOn) override
    {
        journal_.note("osProcIter " + std::string(name) + " " + std::to_string(osProcessId));
        *goOn = 1;
        return S_OK;
    }

private:
    Journal& journal_;
};

class RecordingThreadOps : public IDbkThreadClntOps {
public:
    explicit RecordingThreadOps(Journal& journal) : journal_(journal) {}
    QZ_TEST_UNKNOWN
    HResult ntfyThread(DbkThreadEv event) override
    {
        journal_.note("ntfyThread " + std::to_string(static_cast<uint32_t>(event)));
        return S_OK;
    }
    HResult ntfy1stChanceException(uint32_t* answer) override
    {
        *answer = 0;
        return S_OK;
    }
    HResult javaEvaluateFcn() override { return S_OK; }
    HResult scopeIter(uintptr_t, uintptr_t, uint32_t*) override { return S_OK; }
    HResult varInfoIter(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                        uint32_t*) override
    {
        return S_OK;
    }

private:
    Journal& journal_;
};

class RecordingLinkUnitOps : public IDbkLinkUnitClntOps {
public:
    explicit RecordingLinkUnitOps(Journal& journal) : journal_(journal) {}
    QZ_TEST_UNKNOWN
    HResult entryPointInfo(const char* name, DbkTargetAddr address, uint32_t, uint32_t, uint32_t* result) override
    {
        journal_.note("entryPointInfo " + std::string(name) + " " + std::to_string(address));
        *result = 1;
        return S_OK;
    }
    HResult compUnitInfo(const char*, uint32_t, uint32_t, uint32_t, uint32_t* result) override
    {
        *result = 1;
        return S_OK;
    }
    HResult compUnitEntryPointInfo() override { return S_OK; }
    HResult ntfyCompUnitDelta() override { return S_OK; }

private:
    Journal& journal_;
};

class RecordingEvaluatorOps : public IDbkEvaluatorClntOps {
public:
    explicit RecordingEvaluatorOps(Journal& journal) : journal_(journal), linkUnitOps_(journal) {}
    QZ_TEST_UNKNOWN
    HResult ntfyLinkUnitDelta(DbkLinkUnitId_t id, uint32_t added, uint32_t hasDebugInfo,
                              IDbkLinkUnitClntOps** ops) override
    {
        journal_.note("ntfyLinkUnitDelta " + std::to_string(id) + " " + std::to_string(added) + " " +
                      std::to_string(hasDebugInfo));
        *ops = added ? &linkUnitOps_ : nullptr;
        return S_OK;
    }

private:
    Journal& journal_;
    RecordingLinkUnitOps linkUnitOps_;
};

class RecordingProcOps : public IDbkProcClntOps {
public:
    explicit RecordingProcOps(Journal& journal) : journal_(journal), threadOps_(journal), evaluatorOps_(journal) {}
    QZ_TEST_UNKNOWN
    HResult ntfyNewEventLogData() override { return S_OK; }
    HResult ntfyProcGone() override
    {
        journal_.note("ntfyProcGone");
        return S_OK;
    }
    HResult ntfyThreadGone(DbkThreadId_t id) override
    {
        journal_.note("ntfyThreadGone " + std::to_string(id));
        return S_OK;
    }
    HResult ntfyNewThread(DbkThreadId_t id, IDbkThreadClntOps** ops) override
    {
        journal_.note("ntfyNewThread " + std::to_string(id));
        *ops = &threadOps_;
        return S_OK;
    }
    HResult stopOnFirstAddr(DbkTargetAddr address, IDbkThread* thread, uint32_t* answer) override
    {
        DbkThreadId_t id = 0;
        if (thread)
            thread->dbkThreadId(&id);
        journal_.note("stopOnFirstAddr " + std::to_string(address) + " thread " + std::to_string(id));
        firstAddress = address;
        *answer = stopOnFirstAddrAnswer;
        return S_OK;
    }
    HResult addrToString(uint32_t, uint32_t, uint32_t, char*, uint32_t, uint32_t* handled) override
    {
        *handled = 0;
        return S_OK;
    }
    HResult ntfyEvaluatorDelta(DbkEval kind, uint32_t added, IDbkEvaluatorClntOps** ops) override
    {
        journal_.note("ntfyEvaluatorDelta " + std::to_string(static_cast<uint32_t>(kind)) + " " +
                      std::to_string(added));
        *ops = added ? &evaluatorOps_ : nullptr;
        return S_OK;
    }
    HResult findLineCodesIter(DbkTargetAddr address, uint32_t* result) override
    {
        journal_.note("findLineCodesIter " + std::to_string(address));
        *result = 1;
        return S_OK;
    }
    HResult getSrcLinesIter(uint32_t, uint32_t, uint32_t* result) override
    {
        *result = 1;
        return S_OK;
    }

    uint32_t stopOnFirstAddrAnswer = 0;
    DbkTargetAddr firstAddress = 0;

private:
    Journal& journal_;
    RecordingThreadOps threadOps_;
    RecordingEvaluatorOps evaluatorOps_;
};

class RecordingBkPtOps : public IDbkSrcBkPtClntOps {
public:
    explicit RecordingBkPtOps(Journal& journal) : journal_(journal) {}
    QZ_TEST_UNKNOWN
    HResult whenOccurs(DbkTargetAddr address, IDbkThread* thread, uint32_t* answer) override
    {
        DbkThreadId_t id = 0;
        if (thread)
            thread->dbkThreadId(&id);
        journal_.note("whenOccurs " + std::to_string(address) + " thread " + std::to_string(id));
        *answer = 1;
        return S_OK;
    }
    HResult onVerified(uint32_t verified, uint32_t invalid) override
    {
        journal_.note("onVerified " + std::to_string(verified) + " " + std::to_string(invalid));
        return S_OK;
    }
    HResult getFn(const char** name) override
    {
        *name = "main.c";
        return S_OK;
    }
    HResult getLn(uint32_t* line) override
    {
        *line = 12;
        return S_OK;
    }

private:
    Journal& journal_;
};

// Handles the client thread's messages until `done` holds or five seconds have passed; whether it holds.
inline bool pump_until(const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && !done(); ++i) {
        platform::Message message;
        if (platform::get_message(message, 0, platform::Milliseconds{10}) == platform::GetResult::message)
            platform::dispatch_message(message);
    }
    return done();
}

// The server's end of one connection, played by a script on a thread of its own.
class ScriptedPeer {
public:
    using Script = std::function<void(ScriptedPeer&)>;
    explicit ScriptedPeer(Script script);
    ~ScriptedPeer();
    uint16_t port() const { return listener_->port(); }

    RPacketTransp& connection() { return *connection_; }
    // The next request of the client, or null when none came in time.
    std::unique_ptr<Received> next_request();
    void reply(const std::optional<Bytes>& bytes);
    // Keeps each request of the client for next_request, as the peer does unless a script handles them itself.
    void keep_requests();
    // Sends raw bytes in pieces of `piece` bytes.
    void send_raw(const Bytes& bytes, size_t piece = 0);
    // Sends a call-back and waits for its answer.
    std::unique_ptr<Received> call(const std::optional<Bytes>& request);
    // Plays the opening of a session: SESSION_START, then a created process (server process id 7, object 3) whose
    // new thread 5 is announced before the process's id is given.
    void open_session_with_process();
    uint32_t procCallbackId = 0;
    uint32_t sessionCallbackId = 0;

private:
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<RPacketTransp> connection_;
    std::unique_ptr<Received> request_;
    std::thread thread_;
};

} // namespace qz::dbk::remote::testing
