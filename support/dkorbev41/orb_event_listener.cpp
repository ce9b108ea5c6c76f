// The listener behind `_orbEventListen`: one thread accepts connections, and each connection, one thread of an ORB
// program, gets a thread of its own that turns its frames into call-backs. A gate keeps every call-back out once a
// shutdown has been asked for, so that the event thread may be destroyed as soon as the listening has ended.
#include "support/dkorbev41/orb_event_library.h"
#include "support/dkorbev41/orb_event_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qz::orbev {
namespace {

constexpr int accept_backlog = 16;

class Listening;

// Every listening that is going on, for `_orbEventShutdown`, which names none.
struct Registry {
    std::mutex mutex;
    std::vector<Listening*> active;
    bool stop_next = false;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

class Listening {
public:
    explicit Listening(OrbEventThread& thread) : thread_(thread)
    {
        if (::pipe2(wake_, O_CLOEXEC) != 0)
            wake_[0] = wake_[1] = -1;
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    ~Listening();

    int run();
    void stop();

private:
    struct Connection {
        Socket socket;
        std::thread thread;
        bool finished = false; // under the listening's mutex
    };

    bool open();
    void accept_one();
    void serve(Connection& connection, sockaddr_in peer);
    void reap_finished();

    // Runs the call-back unless a shutdown came first; false when it did not run.
    template <class Call>
    bool through_gate(Call call);
    void trace(const char* format, ...);

    OrbEventThread& thread_;
    Socket listener_;
    int wake_[2] = {-1, -1};
    std::mutex mutex_; // guards the fields below
    bool stopping_ = false;
    std::vector<std::unique_ptr<Connection>> connections_;
};

Listening::~Listening()
{
    for (int descriptor : wake_)
        if (descriptor >= 0)
            ::close(descriptor);
}

template <class Call>
bool Listening::through_gate(Call call)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
    }
    // A call-back that has passed the gate may run on after a shutdown; `run` waits for it at its end. The event
    // thread orders the call-backs itself.
    call();
    return true;
}

void Listening::trace(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    through_gate([&] { thread_.trace(format, arguments); });
    va_end(arguments);
}

bool Listening::open()
{
    const char* setting = std::getenv(address_variable);
    const std::optional<sockaddr_in> address = parse_address(setting && *setting ? setting : "127.0.0.1:0");
    if (!address) {
        trace("dkorbev41: cannot listen at \"%s\"\n", setting);
        return false;
    }
    listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int reuse = 1;
    if (!listener_.is_open() || ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listener_.get(), accept_backlog) != 0 || wake_[0] < 0) {
        trace("dkorbev41: cannot listen at %s: errno %d\n", address_text(*address).c_str(), errno);
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    const std::string reference = "orbevents:" + address_text(bound);
    through_gate([&] { thread_.objectReference(reference.c_str()); });
    trace("dkorbev41: listening at %s\n", reference.c_str());
    return true;
}

int Listening::run()
{
    if (!open())
        return -1;
    for (;;) {
        pollfd waits[2] = {{listener_.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            break;
        if (waits[1].revents)
            break;
        if (waits[0].revents & POLLIN)
            accept_one();
        reap_finished();
    }
    stop();
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections)
        connection->thread.join();
    return 0;
}

void Listening::stop()
{
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    stopping_ = true;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &wake, 1);
    // Each connection thread then sees the end of its stream.
    for (auto& connection : connections_)
        ::shutdown(connection->socket.get(), SHUT_RDWR);
}

void Listening::accept_one()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    Socket socket(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!socket.is_open())
        return;
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(socket);
    Connection& served = *connection;
    connection->thread = std::thread([this, &served, peer] { serve(served, peer); });
    connections_.push_back(std::move(connection));
}

void Listening::reap_finished()
{
    std::vector<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(connections_, [&](std::unique_ptr<Connection>& connection) {
            if (!connection->finished)
                return false;
            finished.push_back(std::move(connection));
            return true;
        });
    }
    for (auto& connection : finished)
        connection->thread.join();
}

void Listening::serve(Connection& connection, sockaddr_in peer)
{
    const int socket = connection.socket.get();
    const std::string source = address_text(peer);
    const bool is_remote = (ntohl(peer.sin_addr.s_addr) >> 24) != 127;
    const auto finish = [&](const char* why) {
        trace("dkorbev41: connection from %s ends: %s\n", source.c_str(), why);
        // The peer learns at once; the descriptor itself is closed when the connection is reaped.
        ::shutdown(socket, SHUT_RDWR);
        std::lock_guard lock(mutex_);
        connection.finished = true;
    };

    const std::optional<Frame> first = receive_frame(socket);
    const std::optional<Hello> hello =
        first && first->type == FrameType::hello ? decode_hello(first->body) : std::optional<Hello>();
    if (!hello)
        return finish("no greeting");
    if (!through_gate(
            [&] { thread_.newInterceptor(hello->process_id, hello->thread_id, hello->host.c_str(), is_remote); }) ||
        !send_frame(socket, FrameType::attached, {}))
        return finish("not attached");

    uint32_t count = 0;
    auto event = std::make_unique<DecodedEvent>();
    for (;;) {
        const std::optional<Frame> frame = receive_frame(socket);
        if (!frame)
            return finish("closed");
        if (frame->type != FrameType::event || !decode_event(frame->body, *event))
            return finish("malformed event");
        const OrbEventInfo& info = event->info;
        if (!through_gate([&] { thread_.newEvent(info.process_id, info.thread_id, source.c_str(), &info); }))
            return finish("shut down");
        platform::ByteWriter number;
        number.u32(++count);
        if (!send_frame(socket, FrameType::go_on, number.data()))
            return finish("peer gone");
    }
}

} // namespace
} // namespace qz::orbev

using qz::orbev::registry;

int _orbEventListen(void* reserved, void* reserved2, qz::orbev::OrbEventThread* thread)
{
    if (reserved || reserved2 || !thread)
        return -1;
    qz::orbev::Listening listening(*thread);
    {
        std::lock_guard lock(registry().mutex);
        if (registry().stop_next) {
            registry().stop_next = false;
            return 0;
        }
        registry().active.push_back(&listening);
    }
    const int result = listening.run();
    std::lock_guard lock(registry().mutex);
    std::erase(registry().active, &listening);
    return result;
}

void _orbEventShutdown()
{
    std::lock_guard lock(registry().mutex);
    if (registry().active.empty())
        registry().stop_next = true;
    for (qz::orbev::Listening* listening : registry().active)
        listening->stop();
}
