// The connection: a non-blocking socket, a buffer that collects the stream into whole packets, and the wait for a
// reply that serves the peer's requests in between.
#include "debugger/win32src/remote/rcomm.h"

#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qz::dbk::remote {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on the socket for at most `bound`; false when the time ran out.
bool wait_for(int socket, short events, Milliseconds bound)
{
    pollfd entry{socket, events, 0};
    int millis = static_cast<int>(std::max<int64_t>(0, bound.count()));
    for (;;) {
        int n = ::poll(&entry, 1, millis);
        if (n >= 0)
            return n > 0;
        if (errno != EINTR)
            return true; // let the read or write report the fault
    }
}

// The same, looking at the socket for as long as the synchronization layer's waits look before they sleep, while a
// processor is to spare and the peer has lately answered soon: a peer that answers a request mostly does so sooner
// than this host wakes a sleeping thread again. Otherwise it sleeps at once, as those waits do.
bool look_then_wait_for(int socket, short events, Milliseconds bound)
{
    if (bound.count() <= 0)
        return wait_for(socket, events, bound);
    static thread_local platform::AnswerTimes answer_times;
    platform::TimedWait timed(answer_times);
    const auto until = Clock::now() + timed.look();
    for (bool first = true; platform::processors_to_spare() && Clock::now() < until; first = false) {
        if (wait_for(socket, events, Milliseconds{0})) {
            if (first)
                timed.answered_at_once();
            return true;
        }
        std::this_thread::yield();
    }
    return wait_for(socket, events, bound);
}

void make_non_blocking(int socket)
{
    int flags = ::fcntl(socket, F_GETFL, 0);
    ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Milliseconds left_until(Clock::time_point deadline)
{
    return std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
}

} // namespace

Bytes PacketBlockPool::getVarMem(size_t size)
{
    for (auto it = freeList.begin(); it != freeList.end(); ++it) {
        if (it->capacity() > size) {
            Bytes block = std::move(*it);
            freeList.erase(it);
            return block;
        }
    }
    Bytes block;
    block.reserve(size <= 512 ? 512 : size * 3 / 2);
    return block;
}

Received::~Received()
{
    auto kept = pool.lock();
    if (!kept || bytes.capacity() == 0)
        return;
    dbkTraceClass(trace_category::RComm, "RPacket::~RPacket() adding 0x%zx to freeList",
                  reinterpret_cast<uintptr_t>(bytes.data()));
    bytes.clear();
    kept->freeList.push_back(std::move(bytes));
}

std::optional<uint32_t> resolve_ipv4(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    return address.sin_addr.s_addr;
}

std::unique_ptr<RPacketTransp> RPacketTransp::clntInit(uint32_t ipv4, uint16_t port, ConnectionLimits limits,
                                                       std::string* problem)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ipv4;
    address.sin_port = htons(port);

    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        dbkTraceClass(trace_category::RComm, "socket failed");
        if (problem)
            *problem = "socket failed";
        return nullptr;
    }
    make_non_blocking(socket);
    int rc = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno == EINPROGRESS && wait_for(socket, POLLOUT, limits.sendWait)) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size);
        rc = error == 0 ? 0 : -1;
        errno = error;
    } else if (rc != 0 && errno == EINPROGRESS) {
        errno = ETIMEDOUT;
    }
    if (rc != 0) {
        dbkTraceClass(trace_category::RComm, "connect failed: %d", errno);
        if (problem)
            *problem = std::string("connect failed: ") + std::strerror(errno);
        ::close(socket);
        return nullptr;
    }
    // The receive buffer's size is only traced; a socket whose options cannot be read or set is unsound.
    int receiveBuffer = 0;
    socklen_t size = sizeof receiveBuffer;
    int optRc = ::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &size);
    dbkTraceClass(trace_category::RComm, "clntInit : SO_RCVBUF %d", receiveBuffer);
    int one = 1;
    if (optRc == 0)
        optRc = ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (optRc != 0) {
        dbkAssert("(optRc == 0)", __FILE__, __LINE__);
        ::close(socket);
        if (problem)
            *problem = "socket options failed";
        return nullptr;
    }
    return std::make_unique<RPacketTransp>(socket, limits);
}

RPacketTransp::RPacketTransp(int socket, ConnectionLimits limits) : socket_(socket), limits_(limits)
{
    make_non_blocking(socket_);
}

RPacketTransp::~RPacketTransp()
{
    if (!closed_)
        ::shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
}

void RPacketTransp::close()
{
    if (closed_)
        return;
    closed_ = true;
    ::shutdown(socket_, SHUT_RDWR);
}

void RPacketTransp::lose(const char* why)
{
    if (closed_)
        return;
    dbkTraceClass(trace_category::RComm, "remote connection lost: %s", why);
    close();
    if (closeHandler_)
        closeHandler_();
}

bool RPacketTransp::send_all(const Bytes& bytes)
{
    size_t sent = 0;
    auto deadline = Clock::now() + limits_.sendWait;
    while (sent < bytes.size()) {
        if (closed_)
            return false;
        ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Milliseconds left = left_until(deadline);
            if (left.count() > 0 && wait_for(socket_, POLLOUT, left))
                continue;
            lose("send timed out");
            return false;
        }
        dbkTraceClass(trace_category::RComm, "send failed");
        lose("send failed");
        return false;
    }
    return true;
}

bool RPacketTransp::send_reply(const Bytes& reply)
{
    auto header = decode_header(reply);
    if (header)
        dbkTraceClass(trace_category::RComm, "== reply packet trans %d %s -> %d %s size %d (%d+%d)",
                      static_cast<int>(header->code), rtrans_name(header->code), static_cast<int>(header->objectId),
                      robj_name(header->objectType), static_cast<int>(header->total_size()),
                      static_cast<int>(header->fixedSize), static_cast<int>(header->variableSize));
    if (send_all(reply))
        return true;
    dbkTraceClass(trace_category::RComm, "reply:: fixed send failed");
    return false;
}

// Reads what the socket has, waiting at most `bound` for the first byte. False when the peer has gone.
bool RPacketTransp::fill(Milliseconds bound, Wait wait)
{
    if (!(wait == Wait::look_first ? look_then_wait_for(socket_, POLLIN, bound) : wait_for(socket_, POLLIN, bound)))
        return true;
    uint8_t chunk[16384];
    for (;;) {
        ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
        if (n > 0) {
            receiving_.insert(receiving_.end(), chunk, chunk + n);
            if (static_cast<size_t>(n) < sizeof chunk)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        lose(n == 0 ? "closed by the peer" : "connection reset");
        return false;
    }
}

RPacketTransp::Input RPacketTransp::receive(Milliseconds bound, std::unique_ptr<Received>& out, Wait wait)
{
    if (closed_)
        return Input::lost;
    if (!readyList_.empty()) {
        out = std::move(readyList_.front());
        readyList_.pop_front();
        return Input::packet;
    }
    auto take_whole = [&]() -> std::optional<Input> {
        if (receiving_.size() < headerSize)
            return std::nullopt;
        std::string problem;
        auto header = decode_header(receiving_, &problem);
        if (!header) {
            lose(problem.c_str());
            return Input::lost;
        }
        if (receiving_.size() < header->total_size())
            return std::nullopt;
        auto received = std::make_unique<Received>();
        received->bytes = blocks_->getVarMem(header->total_size());
        received->pool = blocks_;
        received->bytes.assign(receiving_.begin(), receiving_.begin() + static_cast<ptrdiff_t>(header->total_size()));
        receiving_.erase(receiving_.begin(), receiving_.begin() + static_cast<ptrdiff_t>(header->total_size()));
        Decoded decoded = decode_packet(received->bytes);
        if (decoded.status != DecodeStatus::ok) {
            // A request that this end does not serve is left unanswered; anything else unsound ends the connection.
            if (decoded.status == DecodeStatus::unknown_message && decoded.header.direction == Direction::request) {
                if (unknownRequestHandler_)
                    unknownRequestHandler_(decoded.header);
                return Input::nothing;
            }
            lose(decoded.status == DecodeStatus::malformed ? decoded.problem.c_str() : "reply of an unknown message");
            return Input::lost;
        }
        received->packet = std::move(*decoded.packet);
        if (received->packet.header().sequence > sequence_)
            sequence_ = received->packet.header().sequence;
        out = std::move(received);
        return Input::packet;
    };
    if (auto input = take_whole())
        return *input;
    if (!fill(bound, wait))
        return Input::lost;
    if (auto input = take_whole())
        return *input;
    return Input::nothing;
}

bool RPacketTransp::handle_request(std::unique_ptr<Received> packet)
{
    ++served_;
    if (requestHandler_)
        requestHandler_(*packet);
    return !closed_;
}

std::unique_ptr<Received> RPacketTransp::sendRqstAndWait(const Bytes& request)
{
    auto header = decode_header(request);
    if (closed_ || !header)
        return nullptr;
    if (!send_all(request))
        return nullptr;
    dbkTraceClass(trace_category::RComm, "==send trans %d %s -> %d (fixed) %d bytes", static_cast<int>(header->code),
                  rtrans_name(header->code), static_cast<int>(header->fixedSize),
                  static_cast<int>(header->variableSize));
    awaited_.push_back(header->sequence);
    // However the wait ends, the replies that came for outer calls are handed out first by the next receive.
    struct EndOfWait {
        RPacketTransp& transp;
        ~EndOfWait()
        {
            transp.awaited_.pop_back();
            for (auto& early : transp.earlyReplies_)
                transp.readyList_.push_back(std::move(early));
            transp.earlyReplies_.clear();
        }
    } endOfWait{*this};

    auto matches = [&](const Received& reply) {
        const PacketHeader& got = reply.packet.header();
        return got.code == header->code && got.objectId == header->objectId && got.objectType == header->objectType;
    };
    auto accept = [&](std::unique_ptr<Received> reply) -> std::unique_ptr<Received> {
        if (matches(*reply))
            return reply;
        lose("reply does not match its request");
        return nullptr;
    };
    auto deadline = Clock::now() + limits_.replyWait;
    while (!closed_) {
        std::unique_ptr<Received> packet;
        Input input = receive(left_until(deadline), packet, Wait::look_first);
        if (input == Input::lost)
            return nullptr;
        if (input == Input::nothing) {
            if (left_until(deadline).count() <= 0) {
                lose("no reply in time");
                return nullptr;
            }
            continue;
        }
        deadline = Clock::now() + limits_.replyWait;
        const PacketHeader& got = packet->packet.header();
        if (got.direction == Direction::request) {
            if (!handle_request(std::move(packet)))
                return nullptr;
            deadline = Clock::now() + limits_.replyWait;
            continue;
        }
        if (got.sequence == header->sequence)
            return accept(std::move(packet));
        if (std::find(awaited_.begin(), awaited_.end(), got.sequence) == awaited_.end()) {
            lose("reply to no request");
            return nullptr;
        }
        dbkTraceClass(trace_category::RComm, "unexpected reply: expected %d got %d", static_cast<int>(header->sequence),
                      static_cast<int>(got.sequence));
        earlyReplies_.push_back(std::move(packet));
    }
    return nullptr;
}

bool RPacketTransp::serve_available(Milliseconds bound)
{
    Milliseconds wait = bound;
    while (!closed_) {
        std::unique_ptr<Received> packet;
        Input input = receive(wait, packet);
        if (input != Input::packet)
            return input != Input::lost;
        wait = Milliseconds{0};
        if (packet->packet.header().direction == Direction::reply) {
            lose("reply to no request");
            return false;
        }
        handle_request(std::move(packet));
    }
    return false;
}

SocketWatcher::SocketWatcher(int socket, platform::WindowHandle window, uint32_t message, platform::LParam readEvent)
    : socket_(socket), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), poller_(::epoll_create1(EPOLL_CLOEXEC))
{
    // Edge-triggered: each arrival of input, and the peer's close, is one event, however long what came before it
    // stays unread; input that is there already counts as one arrival.
    epoll_event input{};
    input.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    input.data.fd = socket_;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = wake_;
    if (poller_ < 0 || wake_ < 0 || ::epoll_ctl(poller_, EPOLL_CTL_ADD, socket_, &input) != 0 ||
        ::epoll_ctl(poller_, EPOLL_CTL_ADD, wake_, &stop) != 0)
        dbkTraceClass(trace_category::RComm, "socket watcher: cannot watch: %d", errno);
    thread_ = std::thread([this, window, message, readEvent] { watch(window, message, readEvent); });
}

SocketWatcher::~SocketWatcher()
{
    stopping_ = true;
    const uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0)
        dbkTraceClass(trace_category::RComm, "socket watcher: no wake-up: %d", errno);
    thread_.join();
    if (poller_ >= 0)
        ::close(poller_);
    if (wake_ >= 0)
        ::close(wake_);
}

// The wait is bounded only so that a watcher whose descriptors could not be set up still ends when it is told to.
void SocketWatcher::watch(platform::WindowHandle window, uint32_t message, platform::LParam readEvent)
{
    while (!stopping_) {
        epoll_event events[2];
        const int n = ::epoll_wait(poller_, events, 2, 1000);
        for (int i = 0; i < n && !stopping_; ++i) {
            // A close is found by the read that the message brings, which reports it through the close handler.
            if (events[i].data.fd == socket_)
                platform::post_message(window, message, static_cast<platform::WParam>(socket_), readEvent);
        }
    }
}

std::unique_ptr<Listener> Listener::listen(const std::string& address, uint16_t port, std::string* problem)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        if (problem)
            *problem = "not an IPv4 address: " + address;
        return nullptr;
    }
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(socket, SOMAXCONN) != 0) {
        const int error = errno;
        if (problem)
            *problem = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(error);
        if (socket >= 0)
            ::close(socket);
        errno = error; // for a caller that says what to do about it
        return nullptr;
    }
    socklen_t size = sizeof where;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&where), &size);
    return std::unique_ptr<Listener>(new Listener(socket, ntohs(where.sin_port)));
}

Listener::~Listener()
{
    ::close(socket_);
}

int Listener::accept(Milliseconds bound)
{
    if (!wait_for(socket_, POLLIN, bound))
        return -1;
    return ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace qz::dbk::remote
