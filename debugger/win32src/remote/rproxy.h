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

#include "debugger/win32src/remote/rendpoint.h"
#include "platform/message_queue.h"

#include <memory>
#include <string>
#include <vector>

namespace qz::dbk::remote {

class DbkClntProxy;

// The window message through which the socket's watcher tells the client thread that input or a close is there.
constexpr uint32_t socketNotification = 1819;
constexpr uint32_t socketRead = 1;
constexpr uint32_t socketClose = 32;

class RDbgClnt : public RConnection {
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
    DbkHostId_t hostId() const override { return hostId_; }
    // The server's IPv4 address (network order) and port, by which another name of the same host finds it.
    bool serves(uint32_t address, uint16_t port) const { return address_ == address && port_ == port; }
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
    void note_wait_ending() override { waitEnding_ = true; }
    IDbkSessionClntOps* sessionOps() const override { return sessionOps_; }
    RProc* process_of_server_id(uint32_t serverProcessId) const override;
    IDbkInspect* inspector_of_server_id(uint32_t serverId) const override;
    void forget_process(RProc* proc);

private:
    RDbgClnt() = default;
    void dispatch(const Received& request);
    std::unique_ptr<Received> send(const std::optional<Bytes>& request) override;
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
