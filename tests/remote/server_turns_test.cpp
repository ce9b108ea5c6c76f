// Who the debug server lets in, and in what turn: a port as the command line names it, the owner of a peer's socket
// from the kernel's tables, another user on loopback refused for real, and clients that wait while one is served.
#include "support/dbkserver/admission.h"
#include "support/dbkserver/client_turns.h"
#include "tests/remote/fake_kernel.h"

#include <arpa/inet.h>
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

// The server's turns on a thread of their own, each client's session on the recording stand-in of the kernel.
struct ServedTurns {
    Journal journal;
    std::unique_ptr<Listener> listener;
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit ServedTurns(server::TurnRules rules)
    {
        std::string problem;
        listener = Listener::listen("127.0.0.1", 0, &problem);
        rules.user = ::geteuid();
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
