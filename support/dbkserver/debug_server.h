// The remote debug server: it carries out the requests of one client on a local debugging session and sends that
// session's call-backs back to the client.
//
// The server is the mirror of the client's proxies. A request names a server object by its type and id; the ids are
// indexes of the server's tables, one per kind of object, filled as the client learns of the objects (a process with
// SESSION_GETPROC, a thread with PROC_GETTHREAD, a breakpoint from the request that creates it). Call-backs of the
// local session go to the client's call-back proxy that the client named when it started the session, the process
// or the breakpoint, and the client's answers come back as their out values. A request for an object that the tables
// do not hold, or for an operation that the server does not carry out, gets an error reply of the message's shape.
//
// Everything runs on the thread that calls serve(): it reads the client's requests, pumps that thread's messages so
// that the local session's events arrive, and waits for the client's answers to call-backs, each wait bounded.
#pragma once

#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/remote/rcomm.h"

#include <atomic>
#include <memory>

namespace qz::dbk::server {

struct ServeOptions {
    // The compiler library whose evaluator the session binds (a handle of dlopen), or null for none.
    void* evaluatorModule = nullptr;
    // How long a connection may stay silent before it starts its session; then it is dropped.
    platform::Milliseconds startWait{10000};
};

class DebugServer {
public:
    // The session must not have been started: the server starts it with its own call-back object.
    DebugServer(IDbkSession* session, std::unique_ptr<remote::RPacketTransp> connection, ServeOptions options = {});
    ~DebugServer();
    DebugServer(const DebugServer&) = delete;
    DebugServer& operator=(const DebugServer&) = delete;

    // Serves until the client ends the session, the connection is lost, no session starts in time or `stop` is set;
    // then ends what the client left running.
    void serve(const std::atomic<bool>& stop);

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace qz::dbk::server
