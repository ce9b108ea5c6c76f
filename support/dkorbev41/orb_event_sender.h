// An ORB program's side of the event listener: one connection for one program thread, through which each event is
// sent and which holds the thread until the debugger lets it go on. Tests use it to stand for programs that the
// debugger does not control.
#pragma once

#include "support/dkorbev41/orb_event_socket.h"

#include <optional>
#include <string_view>

namespace qz::orbev {

class OrbEventSender {
public:
    // `reference` is the listener's object reference ("orbevents:address:port") or just "address:port". Returns once
    // the debugger has seen the program thread; nothing when the listener cannot be reached or refuses.
    static std::optional<OrbEventSender> connect(std::string_view reference, const Hello& hello);

    // Returns when the debugger lets the thread go on: true then, false when the listener has gone.
    bool send(const OrbEventInfo& event);

    // Ends the connection; the listener's thread for it ends too.
    void close() { socket_ = Socket(); }

private:
    explicit OrbEventSender(Socket socket) : socket_(std::move(socket)) {}

    Socket socket_;
    uint32_t sent_ = 0;
};

} // namespace qz::orbev
