// Who the debug server lets in, and in what turn: a port as the command line names it, the owner of a peer's socket
// from the kernel's tables, another user on loopback refused for real, and clients that wait while one is served.
#include "support/dbkserver/admission.h"
#include "support/dbkserver/client_turns.h"
#include "tests/remote/fake_kernel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <functional>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qz::dbk::remote::testing {
namespace {

using platform::ComRef;
using platform::Milliseconds;
using server::Endpoint;

TEST(ServerPort, OnlyADecimalPortIsTaken)
{
    const std::pair<const char*, std::optional<uint16_t>> cases[] = {
        {"8000", 8000},
        {"0", 0},
        {"65535", 65535},
        {"abc", std::nullopt},
        {"70000", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"80x", std::nullopt},
        {" 80", std::nullopt},
        {"+80", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& [text, port] : cases)
        EXPECT_EQ(server::parse_port(text), port) << '"' << text << '"';
}

TEST(ServerPeers, TheSocketTablesTellTheOwnerOfEitherFamily)
{
    // 127.0.0.1:40000 -> 127.0.0.1:8000 owned by 1001, and the same peer seen from the other end owned by 0.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F40 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 11 1\n"
        "   1: 0100007F:9C40 0100007F:1F40 01 00000000:00000000 00:00000000 00000000  1001        0 12 1\n";
    const std::string tcp6 = "  sl  local_address                         remote_address                        st "
                             "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                             "   0: 0000000000000000FFFF00000100007F:9C41 0000000000000000FFFF00000100007F:1F40 01 "
                             "00000000:00000000 00:00000000 00000000  1002        0 13 1\n";
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    const Endpoint server{loopback, 8000};
    EXPECT_EQ(server::socket_owner_in_table(tcp, Endpoint{loopback, 40000}, server), 1001u);
    EXPECT_EQ(server::socket_owner_in_table(tcp, server, Endpoint{loopback, 40000}), 0u);
    EXPECT_EQ(server::socket_owner_in_table(tcp6, Endpoint{loopback, 40001}, server), 1002u);
    EXPECT_EQ(server::socket_owner_in_table(tcp, Endpoint{loopback, 40001}, server), std::nullopt);
    EXPECT_EQ(server::socket_owner_in_table(tcp, Endpoint{loopback, 40000}, Endpoint{loopback, 8001}), std::nullopt);
}

// A peer that has closed its end, or whose socket no process holds any more, is listed with uid 0 and inode 0 whoever
// it was: such a line does not name the owner, and an established line for the same ends, when there is one, does.
TEST(ServerPeers, OnlyAnEstablishedSocketThatAProcessHoldsNamesItsOwner)
{
    const auto line = [](const char* state, const char* uid, const char* inode) {
        return std::string("   0: 0100007F:9C40 0100007F:1F40 ") + state + " 00000000:00000000 00:00000000 00000000 " +
               uid + " 0 " + inode + " 1\n";
    };
    const std::pair<std::string, std::optional<uint32_t>> cases[] = {
        {line("01", "1001", "12"), 1001u},
        {line("05", "0", "0"), std::nullopt},                     // FIN_WAIT2
        {line("06", "0", "0"), std::nullopt},                     // TIME_WAIT
        {line("08", "1001", "12"), std::nullopt},                 // CLOSE_WAIT
        {line("01", "0", "0"), std::nullopt},                     // held by no process
        {line("06", "0", "0") + line("01", "1001", "12"), 1001u}, // the old line first
    };
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    for (const auto& [table, owner] : cases)
        EXPECT_EQ(server::socket_owner_in_table(table, Endpoint{loopback, 40000}, Endpoint{loopback, 8000}), owner)
            << table;
}

// The server's turns on a thread of their own, each client's session on the recording stand-in of the kernel.
struct ServedTurns {
    Journal journal;
    std::unique_ptr<Listener> listener;
    std::atomic<bool> stop{false};
    std::thread thread;

    // `beforeServing` runs once the port listens and before any connection is taken in.
    explicit ServedTurns(server::TurnRules rules, std::optional<uint32_t> user = std::nullopt,
                         const std::function<void(uint16_t port)>& beforeServing = {})
    {
        std::string problem;
        listener = Listener::listen("127.0.0.1", 0, &problem);
        rules.user = user.value_or(::geteuid());
        if (beforeServing)
            beforeServing(listener->port());
        thread = std::thread([this, rules] {
            server::serve_clients(
                *listener, [this]() -> IDbkSession* { return new FakeSession(journal); }, rules, stop);
        });
    }
    ~ServedTurns()
    {
        stop = true;
        thread.join();
    }
    std::unique_ptr<RPacketTransp> connect()
    {
        std::string problem;
        auto client = RPacketTransp::clntInit(htonl(INADDR_LOOPBACK), listener->port(), {}, &problem);
        EXPECT_TRUE(client) << problem;
        return client;
    }
};

Bytes session_start(uint32_t sequence)
{
    return *RPacketRqst(RTrans::SESSION_START, 0, sequence).word(0).finish();
}

std::unique_ptr<Received> ask(RPacketTransp& client, RTrans code)
{
    RPacketRqst writer(code, 0, client.next_sequence());
    if (code == RTrans::SESSION_START)
        writer.word(0);
    return client.sendRqstAndWait(*writer.finish());
}

// Whether the server has closed this end: it reads the end of the stream, with nothing before it.
bool closed_by_server(int socket)
{
    pollfd entry{socket, POLLIN, 0};
    if (::poll(&entry, 1, 20000) <= 0)
        return false;
    char byte = 0;
    return ::recv(socket, &byte, 1, 0) == 0;
}

int raw_connection(uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// The peer runs in a child that has become another user: its session start goes unanswered and its connection is
// closed, while the server's own user, next, is served.
TEST(ServerPeers, AnotherUserOnLoopbackIsRefusedAndTheOwnUserServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can connect as another user";
    ServedTurns served({});
    const uint16_t port = served.listener->port();
    const Bytes start = session_start(1);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int socket = raw_connection(port);
        if (socket < 0)
            ::_exit(4);
        if (::send(socket, start.data(), start.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(start.size()))
            ::_exit(5);
        ::_exit(closed_by_server(socket) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection was served (1) or could not be made (3 to 5)";
    EXPECT_FALSE(served.journal.has("server start"));

    auto own = served.connect();
    ASSERT_TRUE(own);
    EXPECT_TRUE(ask(*own, RTrans::SESSION_START));
    EXPECT_TRUE(served.journal.has("server start"));
}

// Runs `client` in a child process of user `user` (when it is not already ours) and returns its exit status.
int exit_status_as(uint32_t user, const std::function<int()>& client)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (user != ::geteuid() && (::setgid(user) != 0 || ::setuid(user) != 0))
            ::_exit(3);
        ::_exit(client());
    }
    int status = -1;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A client that sends its session start, a program to create and a run, and closes before the server has taken its
// connection in, leaves only a closing line in the socket tables, with uid 0. Neither a server of root nor one of
// another user carries out what it sent; a client of the server's user that comes next is served.
TEST(ServerPeers, AClientThatClosesBeforeItIsTakenInIsRefused)
{
    const uint32_t nobody = 65534;
    for (const uint32_t serverUser : {static_cast<uint32_t>(::geteuid()), nobody}) {
        if (serverUser != ::geteuid() && ::geteuid() != 0)
            continue;
        SCOPED_TRACE("server of user " + std::to_string(serverUser));
        ServedTurns served({}, serverUser, [&](uint16_t port) {
            const int raced = exit_status_as(::geteuid() == 0 ? nobody : ::geteuid(), [port] {
                const int socket = raw_connection(port);
                if (socket < 0)
                    return 4;
                Bytes requests = session_start(1);
                const Bytes create = *RPacketRqst(RTrans::SESSION_CREATEPROCESS, 0, 2)
                                          .word(1)
                                          .word(0)
                                          .text("/bin/true")
                                          .text("")
                                          .text(std::nullopt)
                                          .text(std::nullopt)
                                          .finish();
                const Bytes run = *RPacketRqst(RTrans::PROC_RUN, 1, 3).finish();
                requests.insert(requests.end(), create.begin(), create.end());
                requests.insert(requests.end(), run.begin(), run.end());
                const bool sent = ::send(socket, requests.data(), requests.size(), MSG_NOSIGNAL) ==
                                  static_cast<ssize_t>(requests.size());
                ::close(socket);
                return sent ? 0 : 5;
            });
            ASSERT_EQ(raced, 0) << "the racing client could not send";
        });
        const int next = exit_status_as(serverUser, [&] {
            const int socket = raw_connection(served.listener->port());
            const Bytes start = session_start(1);
            if (socket < 0 ||
                ::send(socket, start.data(), start.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(start.size()))
                return 4;
            Bytes reply(headerSize);
            pollfd entry{socket, POLLIN, 0};
            const bool answered =
                ::poll(&entry, 1, 20000) == 1 &&
                ::recv(socket, reply.data(), reply.size(), MSG_WAITALL) == static_cast<ssize_t>(headerSize);
            ::close(socket);
            return answered ? 0 : 1;
        });
        EXPECT_EQ(next, 0) << "the client of the server's user was not served";
        const auto events = served.journal.events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "server start"), 1) << ::testing::PrintToString(events);
        EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const std::string& e) {
            return e.rfind("server createProcess", 0) == 0;
        })) << ::testing::PrintToString(events);
    }
}

TEST(ServerTurns, ASilentClientIsDroppedAndTheNextOneServed)
{
    server::TurnRules rules;
    rules.serve.startWait = Milliseconds{300};
    ServedTurns served(rules);
    const int silent = raw_connection(served.listener->port());
    ASSERT_GE(silent, 0);
    auto next = served.connect();
    ASSERT_TRUE(next);
    EXPECT_TRUE(ask(*next, RTrans::SESSION_START)) << "the second client was not served";
    EXPECT_TRUE(closed_by_server(silent));
    ::close(silent);
}

// While a session is served, the connections that come wait for their turn; one beyond the queue is told at once by
// the close of its connection, and the waiting one is served when the session ends.
TEST(ServerTurns, ClientsWaitForTheirTurnAndOneBeyondTheQueueIsToldAtOnce)
{
    server::TurnRules rules;
    rules.waitingLimit = 1;
    ServedTurns served(rules);
    auto first = served.connect();
    ASSERT_TRUE(first);
    ASSERT_TRUE(ask(*first, RTrans::SESSION_START));
    auto waiting = served.connect();
    ASSERT_TRUE(waiting);
    const Bytes start = session_start(waiting->next_sequence());
    ASSERT_EQ(::send(waiting->socket(), start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    const int refused = raw_connection(served.listener->port());
    ASSERT_GE(refused, 0);
    EXPECT_TRUE(closed_by_server(refused));
    ::close(refused);

    EXPECT_TRUE(ask(*first, RTrans::SESSION_DESTRUCT));
    pollfd entry{waiting->socket(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 20000), 1) << "the waiting client was not served";
    Bytes reply(headerSize);
    EXPECT_EQ(::recv(waiting->socket(), reply.data(), reply.size(), MSG_WAITALL), static_cast<ssize_t>(headerSize));
    EXPECT_EQ(decode_header(reply)->code, static_cast<uint32_t>(RTrans::SESSION_START));
}

// Two hundred clients that come at once all connect and are each served in turn.
TEST(ServerTurns, TwoHundredClientsAtOnceAreAllServed)
{
    ServedTurns served({});
    std::vector<std::unique_ptr<RPacketTransp>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(served.connect());
        ASSERT_TRUE(clients.back()) << "client " << i << " could not connect";
    }
    size_t servedCount = 0;
    for (auto& client : clients)
        servedCount += ask(*client, RTrans::SESSION_START) && ask(*client, RTrans::SESSION_DESTRUCT);
    EXPECT_EQ(servedCount, 200u);
}

} // namespace
} // namespace qz::dbk::remote::testing
