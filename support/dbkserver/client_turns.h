// The clients' turns. The server carries out one session at a time; the connections that come meanwhile are taken
// in at once, checked, and wait in a queue of their own for their turn. A connection that the server will not serve
// (a peer that may not debug here, a queue that is full, a server that ends) is closed at once rather than left
// waiting, and a connection whose turn has come but that starts no session within a bound is dropped, so that one
// silent client cannot hold back the rest.
#pragma once

#include "debugger/win32src/remote/rcomm.h"
#include "support/dbkserver/debug_server.h"

#include <atomic>
#include <cstddef>
#include <functional>

namespace qz::dbk::server {

struct TurnRules {
    uint32_t user = 0;                 // the owner that a peer on this machine must have
    bool anyHost = false;              // peers on other machines may come (the server listens on a named address)
    size_t waitingLimit = 256;         // connections that may wait for their turn; one more is refused
    bool once = false;                 // end after the first session
    ServeOptions serve;                // for each session
    remote::ConnectionLimits limits{}; // for each connection
};

// A fresh session of the kernel for the next client; null when the kernel makes none, which ends the serving.
using SessionMaker = std::function<IDbkSession*()>;

// Serves the clients that come to `listener` in turn until `stop` is set, `once` has served one, or the kernel makes
// no session. Reports each refused or dropped connection on the standard error stream. False when a session could
// not be made.
bool serve_clients(remote::Listener& listener, const SessionMaker& make_session, const TurnRules& rules,
                   const std::atomic<bool>& stop);

} // namespace qz::dbk::server
