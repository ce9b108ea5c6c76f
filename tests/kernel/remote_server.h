// The debug server as a program of its own, listening on a free loopback port, for tests that run a session
// against a remote host on this machine.
#pragma once

#include "tests/kernel/client.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qz::test {

struct ServerProgramOptions {
    bool manyClients = false;   // else the server ends after its first
    bool namedEvaluator = true; // else the environment's COMPILERDLL is left out, and the server takes its default
    bool withErrors = false;    // its standard error stream goes to output() as well
};

class ServerProgram {
public:
    using Options = ServerProgramOptions;
    // Starts the server and waits until it listens.
    explicit ServerProgram(Options options = {});
    pid_t pid() const { return pid_; }
    ~ServerProgram() { kill(); }
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    std::string host(const std::string& name = "127.0.0.1") const { return name + ":" + std::to_string(port_); }
    bool listening() const { return port_ > 0; }
    void kill(); // at once, whatever the server is doing
    // Asks the server to end as a user's SIGTERM does; whether it ended with an exit status within two minutes.
    bool terminate();
    int port() const { return port_; }
    // Waits until the server has ended by itself, as it does once its one client has gone; false when it has not
    // within `bound` (the test's patience unless one is given).
    bool waitForEnd(std::chrono::milliseconds bound = std::chrono::seconds(30));
    // What the server and the programs that it started have written on their standard output since it listened.
    std::string output();
    // What the server said on its standard error stream before it listened, when that comes to output() too.
    const std::string& opening() const { return opening_; }

    // Connects the client's session to the server; the host id, 0 when that failed.
    DbkHostId_t connect(KernelClient& client, const std::string& name = "127.0.0.1") const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int output_ = -1;     // the reading end of the server's standard output
    std::string drained_; // read from it but not yet handed out
    std::string opening_;
};

// A fixture whose session scripts run three times: on this machine, on this machine standing for a Windows 95 host
// (for the programs that it starts, and so for the kernel that debugs them), and on a debug server of this machine
// reached through the session's remote path. A test places each client that it makes; the script is the same for
// every host. A server serves one client, so each client after the first gets a server of its own.
enum class Host { local, remote, oldLocal };

class SessionOnEachHost : public KernelSession, public testing::WithParamInterface<Host> {
protected:
    SessionOnEachHost();
    ~SessionOnEachHost() override;
    void SetUp() override;
    // The client's programs are created and attached on the test's host from now on.
    void place(KernelClient& client);
    bool remote() const { return GetParam() == Host::remote; }
    bool oldHost() const { return GetParam() == Host::oldLocal; }
    // The server of the client placed last.
    ServerProgram* server() { return servers_.empty() ? nullptr : servers_.back().get(); }

private:
    std::vector<std::unique_ptr<ServerProgram>> servers_;
    size_t placed_ = 0;
    std::optional<std::string> savedHost_; // the host setting before the old host's run
};

// For INSTANTIATE_TEST_SUITE_P(OnEachHost, Fixture, each_host(), host_name).
inline auto each_host()
{
    return testing::Values(Host::local, Host::remote, Host::oldLocal);
}
std::string host_name(const testing::TestParamInfo<Host>& info);
// For a session that debugs two native programs at once, which an old host refuses.
inline auto each_host_of_two_programs()
{
    return testing::Values(Host::local, Host::remote);
}

} // namespace qz::test
