// The queue of waiting connections, filled by a thread that does nothing but take connections in, and the loop that
// gives each its turn.
#include "support/dbkserver/client_turns.h"

#include "support/dbkserver/admission.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <malloc.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qz::dbk::server {
namespace {

using platform::Milliseconds;
using remote::Listener;
using remote::RPacketTransp;

// How often the threads look at the stop flag while they wait.
constexpr Milliseconds stopCheck{200};

void refuse(int socket, const std::string& why)
{
    std::fprintf(stderr, "dbkserver: connection refused: %s\n", why.c_str());
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

// Whether the peer has closed its end while it waited: its socket then reads an end of stream at once.
bool peer_has_gone(int socket)
{
    pollfd entry{socket, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    if (entry.revents & (POLLHUP | POLLERR))
        return true;
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

class WaitingConnections {
public:
    explicit WaitingConnections(size_t limit) : limit_(limit) {}
    ~WaitingConnections() { refuse_all("the server ends"); }

    void offer(int socket)
    {
        std::unique_lock lock(mutex_);
        if (waiting_.size() >= limit_) {
            lock.unlock();
            refuse(socket, std::to_string(limit_) + " connections wait already");
            return;
        }
        waiting_.push_back(socket);
        arrived_.notify_one();
    }
    // The next connection that still has a peer, or -1 when none came within the bound.
    int next(Milliseconds bound)
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, bound, [&] { return !waiting_.empty(); }))
            return -1;
        const int socket = waiting_.front();
        waiting_.pop_front();
        return socket;
    }
    void refuse_all(const std::string& why)
    {
        std::deque<int> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(waiting_);
        }
        for (int socket : left)
            refuse(socket, why);
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<int> waiting_;
    size_t limit_;
};

void take_connections(Listener& listener, WaitingConnections& waiting, const TurnRules& rules,
                      const std::atomic<bool>& stop)
{
    while (!stop) {
        const int socket = listener.accept(stopCheck);
        if (socket < 0)
            continue;
        const Admission admission = admit_peer(socket, rules.user, rules.anyHost);
        if (!admission.admitted)
            refuse(socket, admission.why);
        else
            waiting.offer(socket);
    }
}

} // namespace

bool serve_clients(remote::Listener& listener, const SessionMaker& make_session, const TurnRules& rules,
                   const std::atomic<bool>& stop)
{
    WaitingConnections waiting(rules.waitingLimit);
    std::atomic<bool> ending{false};
    std::thread taker([&] { take_connections(listener, waiting, rules, ending); });
    bool sessionsMade = true;
    while (!stop) {
        const int socket = waiting.next(stopCheck);
        if (socket < 0)
            continue;
        if (peer_has_gone(socket)) {
            ::close(socket);
            continue;
        }
        IDbkSession* session = make_session();
        if (!session) {
            refuse(socket, "the kernel made no session");
            sessionsMade = false;
            break;
        }
        {
            DebugServer server(session, std::make_unique<RPacketTransp>(socket, rules.limits), rules.serve);
            server.serve(stop);
        }
        session->Release();
        // The threads of a session allocate in heaps of their own, which keep what a session freed at its peak for
        // the threads of later sessions: given back now, a server that runs for months stays the size of one
        // session however its sessions come.
        ::malloc_trim(0);
        if (rules.once)
            break;
    }
    ending = true;
    taker.join();
    waiting.refuse_all("the server ends");
    return sessionsMade;
}

} // namespace qz::dbk::server
