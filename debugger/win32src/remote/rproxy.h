// The client's end of remote debugging: a connection to a debug server and the proxies that stand for the server's
// objects.
//
// A session that debugs on another host holds one RDbgClnt for it. Its processes, threads, contexts and breakpoints
// are proxies that answer the kernel's own interfaces: every operation that needs the server becomes one request and
// its reply, and the server's call-backs arrive at small proxy objects that call the client's call-back interfaces
// and send their answers back. Every id, count and index that the server sends is checked before use, and every text
// and buffer is clamped to the caller's buffer. A connection that closes, resets, stays silent past its bound or
// sends one malformed packet ends every operation with the remote-connection error, and each of its processes then
// tells the client that its threads and the process itself are gone.
//
// The password given to the connection is kept and never sent: no message has a field for it.
#pragma once

#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/remote/rcomm.h"
#include "debugger/win32src/remote/rmessages.h"
#include "debugger/win32src/remote/rprotocol.h"
#include "platform/message_queue.h"

#include <memory>
#include <string>
#include <vector>

namespace qz::dbk::remote {

class RProc;
class ProxyObj;
class DbkClntProxy;

// The window message through which the socket's watcher tells the client thread that input or a close is there.
constexpr uint32_t socketNotification = 1819;
constexpr uint32_t socketRead = 1;
constexpr uint32_t socketClose = 32;

// The map that gives each call-back proxy the id by which the server addresses it; ids of deleted proxies are used
// again.
class ProxyObjMap {
public:
    uint32_t add(ProxyObj* proxy);
    void remove(ProxyObj* proxy);
    ProxyObj* find(uint32_t id) const; // null for an id that holds no proxy
    size_t live_count() const;
    // Traces the used entries with their types and the chain of free ones.
    void dump(const char* title) const;

private:
    static constexpr int32_t noFreeEntry = -1;
    // A used entry holds its proxy; a free one holds the index of the next free entry.
    struct Entry {
        ProxyObj* proxy;
        int32_t nextFree;
    };
    std::vector<Entry> entries_;
    int32_t firstFree_ = noFreeEntry; // the entry that the last remove freed
};

// One end of a remote debugging connection: its packet transport and the map of its call-back proxies. What the
// socket's notifications do is the owner's: serve the input that arrived, or take the connection's objects away.
class RDbgEndPoint {
public:
    RDbgEndPoint(const RDbgEndPoint&) = delete;
    RDbgEndPoint& operator=(const RDbgEndPoint&) = delete;

    virtual void handleAsyncInput() = 0;
    virtual void handleClose() = 0;

    // Sends a request and waits for its reply, serving the peer's call-backs meanwhile; null when the transport is
    // or becomes closed.
    std::unique_ptr<Received> sendRqstAndWait(const Bytes& request)
    {
        return transp_ ? transp_->sendRqstAndWait(request) : nullptr;
    }
    ProxyObjMap& proxies() { return proxyObjMap_; }

protected:
    RDbgEndPoint() = default;
    virtual ~RDbgEndPoint() = default;

    std::unique_ptr<RPacketTransp> transp_;
    ProxyObjMap proxyObjMap_;
};

class RDbgClnt : public RDbgEndPoint {
public:
    // Connects to the debug server on `host` and opens a session there. Null, with ERR 25 in `ret`, when the name is
    // unknown, nobody answers or the handshake fails. Must be called on the client's thread, which must pump its
    // messages for the server's call-backs to arrive between operations. The notifications go to a window of the
    // connection's own, or to `notifyWindow` when one is given: message 1819 with the socket as its word and the
    // event as its long, which that window's owner passes on to handleNotification.
    static std::unique_ptr<RDbgClnt> connect(IDbkSessionClntOps* sessionOps, DbkHostId_t hostId,
                                             const std::string& host, uint16_t port, const std::string& password,
                                             ConnectionLimits limits, DbkRet_t* ret,
                                             platform::WindowHandle notifyWindow = 0);
    ~RDbgClnt() override; // ends the server's session; proxies that the client still holds then answer ERR 25

    const std::string& hostName() const { return hostName_; }
    void setHostName(std::string name) { hostName_ = std::move(name); } // the name by which the session finds it
    DbkHostId_t hostId() const { return hostId_; }
    // The server's IPv4 address (network order) and port, by which another name of the same host finds it.
    bool serves(uint32_t address, uint16_t port) const { return address_ == address && port_ == port; }
    bool connected() const { return transp_ && !transp_->closed(); }
    int socket() const { return socket_; } // the word that each notification carries

    // The process proxy carries one reference for the caller.
    HResult createProcess(DbkProcId_t* procId, IDbkProcClntOps* procOps, const char* path, const char* args,
                          const char* environment, const char* directory, IDbkProc** proc, DbkRet_t* ret);
    HResult attachProcess(DbkProcId_t* procId, IDbkProcClntOps* procOps, uint32_t osProcessId, IDbkProc** proc,
                          DbkRet_t* ret);
    // The host's processes, each through the session call-back osProcIter; returns the server's status.
    HResult enumerateOSProcs(uint32_t* count, DbkRet_t* ret);

    // What the window does for the socket's notifications: serve the call-backs that have arrived, or take every
    // process away after the connection closed.
    void handleAsyncInput() override;
    void handleClose() override;
    // Both, by the event; true when a call-back that it served told the client that a thread stopped or that a
    // deferred operation completed, which ends the session's wait for its next call-back as a local stop does. The
    // server sends a step's completion after its stop, in a packet of its own, so the completion must end a wait
    // too: else the client that waits for it sleeps out its whole slice.
    bool handleNotification(uint32_t event)
    {
        waitEnding_ = false;
        event == socketClose ? handleClose() : handleAsyncInput();
        return waitEnding_;
    }
    void note_wait_ending() { waitEnding_ = true; }
    // Ends the connection for a fault of the server; the processes go when the window handles the close.
    void drop(const char* why);

    // For the proxies: a request to the server's object `objectId` and its reply, or null when none came.
    template <class Request>
    AnswerTo<Request> ask(uint32_t objectId, const Request& request)
    {
        if (!connected())
            return std::nullopt;
        return answer_of<Request>(send(encode_request(request, objectId, transp_->next_sequence())));
    }
    // The answer to a call-back of the server, of the request's code, object type, object id and sequence number.
    template <class Request>
    void reply(const Received& request, const typename Request::Reply& answer)
    {
        reply(encode_reply<Request>(answer, request.packet.header()));
    }
    IDbkSessionClntOps* sessionOps() const { return sessionOps_; }
    RProc* process_of_server_id(uint32_t serverProcessId) const;
    IDbkInspect* inspector_of_server_id(uint32_t serverId) const;
    void forget_process(RProc* proc);

private:
    RDbgClnt() = default;
    void dispatch(const Received& request);
    std::unique_ptr<Received> send(const std::optional<Bytes>& request);
    void reply(const std::optional<Bytes>& answer);
    template <class Request>
    HResult start_process(Request request, IDbkProcClntOps* procOps, DbkProcId_t* procId, IDbkProc** proc,
                          DbkRet_t* ret);
    HResult finish_start(RProc* started, const std::optional<Answer<StartProcessReply>>& reply, DbkProcId_t* procId,
                         IDbkProc** proc, DbkRet_t* ret);

    IDbkSessionClntOps* sessionOps_ = nullptr;
    DbkHostId_t hostId_ = 0;
    std::string hostName_;
    uint32_t address_ = 0;
    uint16_t port_ = 0;
    std::string password_; // kept, never sent
    std::unique_ptr<DbkClntProxy> sessionProxy_;
    std::vector<RProc*> processes_; // each holds a kernel-side reference
    platform::WindowHandle window_ = 0;
    bool ownsWindow_ = true;
    int socket_ = -1;
    std::unique_ptr<SocketWatcher> watcher_;
    bool closeHandled_ = false;
    bool waitEnding_ = false; // by a call-back that the notification being handled served
};

} // namespace qz::dbk::remote
