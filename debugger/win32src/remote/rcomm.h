// One TCP connection of the remote debugging protocol, for either end.
//
// Both ends send requests and wait for their replies, and both serve the peer's requests that arrive while they wait:
// the client's proxies wait for a reply while the server calls them back, and the server waits for the answer to a
// call-back while the client asks it something more. Every wait has a bound. A peer that sends nothing for the
// length of the bound, closes, resets, or sends one malformed packet loses the connection: the waiting operation
// gets null and the owner hears of the close once, through its close handler.
//
// Packets are read whole by the size in their header, whatever the pieces the stream delivers them in, and a send
// goes on until every byte is out or the bound has passed.
#pragma once

#include "debugger/win32src/remote/rpacket.h"
#include "platform/message_queue.h"
#include "platform/sync.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qz::dbk::remote {

using platform::Milliseconds;

// The first IPv4 address of a host name or dotted address, in network order; none for a name that does not resolve.
std::optional<uint32_t> resolve_ipv4(const std::string& host);

// The packet blocks that a transport has handed out and had back: a received packet's bytes go here when the packet
// is destroyed, and the next packets are read into them instead of into fresh memory. Blocks are kept while the
// transport lives.
struct PacketBlockPool {
    std::vector<Bytes> freeList;

    // The first kept block with room for more than `size` bytes, else a fresh one with room for 512 bytes, or half
    // as much again as `size` when that is more. The block comes back empty.
    Bytes getVarMem(size_t size);
};

// A packet and the bytes that its views point into.
struct Received {
    Received() = default;
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;
    ~Received(); // gives the bytes back to the free list of the transport, if it is still there

    Bytes bytes;
    RPacket packet;
    std::weak_ptr<PacketBlockPool> pool;
};

struct ConnectionLimits {
    // How long a peer may stay silent while an answer is awaited, and how long a send may wait for room.
    Milliseconds replyWait{20000};
    Milliseconds sendWait{5000};
};

// The client's limits. A server that closes or resets ends a wait at once; the bound is there only for a server
// that stays alive but silent, or a host that went away without a word, which would hold the client for good. It is
// longer than the slowest request: on the server an operation may wait up to a minute for its session's guard, and
// another minute for the session's event handling, before it runs at all.
inline constexpr ConnectionLimits clientLimits{Milliseconds{180000}, Milliseconds{5000}};

class RPacketTransp {
public:
    // Null, with the reason in `problem`, when nobody answers at the IPv4 address (in network order) and port.
    static std::unique_ptr<RPacketTransp> clntInit(uint32_t address, uint16_t port, ConnectionLimits limits,
                                                   std::string* problem);
    // Takes over a connected socket.
    RPacketTransp(int socket, ConnectionLimits limits);
    RPacketTransp(const RPacketTransp&) = delete;
    RPacketTransp& operator=(const RPacketTransp&) = delete;
    ~RPacketTransp();

    // Serves a request of the peer; it answers with send_reply (or not at all, for a code it does not know).
    using RequestHandler = std::function<void(const Received&)>;
    void set_request_handler(RequestHandler handler) { requestHandler_ = std::move(handler); }
    // Told of a request whose code no message of ours has, before it is left unanswered.
    using UnknownRequestHandler = std::function<void(const PacketHeader&)>;
    void set_unknown_request_handler(UnknownRequestHandler handler) { unknownRequestHandler_ = std::move(handler); }
    // Runs once, on the thread that noticed, when the connection closes for any reason but the owner's close().
    void set_close_handler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

    // The sequence number of the next request.
    uint32_t next_sequence() { return ++sequence_; }
    // Sends a request (made with next_sequence()) and waits for its reply, serving the peer's requests meanwhile.
    // Null when the connection is or becomes closed, or the reply does not match the request.
    std::unique_ptr<Received> sendRqstAndWait(const Bytes& request);
    bool send_reply(const Bytes& reply);

    // Waits at most `bound` for input and serves every whole request that has arrived. False once closed.
    bool serve_available(Milliseconds bound);
    // Whether bytes of the peer wait in this end's buffer: a call may read past its reply, and what it read is no
    // longer on the socket for a watcher to see.
    bool has_buffered_input() const { return !receiving_.empty() || !readyList_.empty(); }
    // How many requests of the peer this end has served so far.
    uint64_t requests_served() const { return served_; }

    bool closed() const { return closed_; }
    // Stops both directions; the socket itself is given back by the destructor, so that another thread that still
    // polls it never meets a number that was reused.
    void close();
    // Closes for a fault of the peer: the close handler runs as for a close that the peer made.
    void abandon(const char* why) { lose(why); }
    int socket() const { return socket_; }
    ConnectionLimits& limits() { return limits_; }

private:
    enum class Input { packet, nothing, lost };
    // How a wait for input begins: at once with a sleep, or, where the peer is about to answer, with a brief look.
    enum class Wait { sleep, look_first };
    Input receive(Milliseconds bound, std::unique_ptr<Received>& out, Wait wait = Wait::sleep);
    bool fill(Milliseconds bound, Wait wait);
    bool send_all(const Bytes& bytes);
    void lose(const char* why);
    bool handle_request(std::unique_ptr<Received> packet);

    int socket_;
    ConnectionLimits limits_;
    bool closed_ = false;
    uint32_t sequence_ = 0;
    uint64_t served_ = 0;
    Bytes receiving_;                                    // bytes read but not yet a whole packet
    std::vector<uint32_t> awaited_;                      // the sequence numbers of the calls that wait, innermost last
    std::deque<std::unique_ptr<Received>> earlyReplies_; // replies that came for an outer call
    std::deque<std::unique_ptr<Received>> readyList_;    // received packets not yet handed out
    std::shared_ptr<PacketBlockPool> blocks_ = std::make_shared<PacketBlockPool>();
    RequestHandler requestHandler_;
    UnknownRequestHandler unknownRequestHandler_;
    std::function<void()> closeHandler_;
};

// Stands for the system's notification of socket input: a thread of its own posts one message to a window for each
// arrival of input and for the peer's close. The owner reads all that the socket holds when a message comes, so
// every message finds what came since the last read; a message that finds nothing costs one empty read. A post comes
// as soon as the input does, so the owner waits for its messages alone and never polls the socket.
class SocketWatcher {
public:
    // Posts `message` with the socket as its word and `readEvent` as its long; input already there counts as an
    // arrival.
    SocketWatcher(int socket, platform::WindowHandle window, uint32_t message, platform::LParam readEvent);
    ~SocketWatcher(); // stops the thread at once
    SocketWatcher(const SocketWatcher&) = delete;
    SocketWatcher& operator=(const SocketWatcher&) = delete;

private:
    void watch(platform::WindowHandle window, uint32_t message, platform::LParam readEvent);

    int socket_;
    int wake_;   // an event descriptor that ends the thread's wait, to stop it
    int poller_; // the epoll set of the socket and the wake-up
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Listens on a loopback or any address, with the system's full backlog; port 0 takes a free one.
class Listener {
public:
    // Null, with the reason in `problem` (which names the address and the port) and in errno, when the address cannot
    // be bound.
    static std::unique_ptr<Listener> listen(const std::string& address, uint16_t port, std::string* problem);
    ~Listener();
    uint16_t port() const { return port_; }
    // A connected socket, or -1 when nobody came within the bound.
    int accept(Milliseconds bound);

private:
    Listener(int socket, uint16_t port) : socket_(socket), port_(port) {}
    int socket_;
    uint16_t port_;
};

} // namespace qz::dbk::remote
