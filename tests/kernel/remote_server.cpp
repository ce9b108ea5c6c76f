#include "tests/kernel/remote_server.h"

#include "platform/debugging.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qz::test {

ServerProgram::ServerProgram(Options options)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    const std::string program = built_file("bin/dbkserver");
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        if (options.namedEvaluator || std::string_view(*variable).rfind("COMPILERDLL=", 0) != 0)
            environment.push_back(*variable);
    environment.push_back(nullptr);
    std::vector<const char*> arguments = {program.c_str(), "--address", "127.0.0.1", "--port", "0"};
    if (!options.manyClients)
        arguments.push_back("--once");
    arguments.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        if (options.withErrors)
            dup2(out[1], 2);
        execve(program.c_str(), const_cast<char* const*>(arguments.data()), environment.data());
        _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd entry{out[0], POLLIN, 0};
    char c = 0;
    // What the server says before it listens (its evaluator, its warnings) comes first when its errors come here too.
    for (int lines = 0; lines < 8 && line.rfind("listening on ", 0) != 0; ++lines) {
        opening_ += line;
        line.clear();
        while (line.find('\n') == std::string::npos && poll(&entry, 1, 10000) > 0 && read(out[0], &c, 1) == 1)
            line += c;
        if (line.empty())
            break;
    }
    // Kept open, so that what the debugged programs print reaches the test rather than a closed pipe.
    output_ = out[0];
    fcntl(output_, F_SETFL, O_NONBLOCK);
    if (line.rfind("listening on ", 0) == 0)
        port_ = std::stoi(line.substr(13));
}

std::string ServerProgram::output()
{
    std::string text = std::exchange(drained_, std::string());
    char buffer[4096];
    for (ssize_t got; output_ >= 0 && (got = read(output_, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

void ServerProgram::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (output_ >= 0)
        close(output_);
    output_ = -1;
}

bool ServerProgram::terminate()
{
    if (pid_ <= 0 || ::kill(pid_, SIGTERM) != 0)
        return false;
    // Its end ends every program that its session still has, one after the other: that takes a while under the
    // sanitizers when a client left many.
    int status = 0;
    for (int i = 0; i < 1200; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status);
        }
        // What it writes as it ends must not fill the pipe and hold it there.
        drained_ += output();
        poll(nullptr, 0, 100);
    }
    return false;
}

bool ServerProgram::waitForEnd(std::chrono::milliseconds bound)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return true;
}

DbkHostId_t ServerProgram::connect(KernelClient& client, const std::string& name) const
{
    DbkHostId_t id = 0;
    DbkRet_t ret;
    client.session()->connectToHost(host(name).c_str(), "secret", &id, &ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;
    return id;
}

// The old host's setting holds from before the fixture's clients are made until after they are gone.
SessionOnEachHost::SessionOnEachHost()
{
    if (!oldHost())
        return;
    if (const char* before = std::getenv(debugging::host_variable))
        savedHost_ = before;
    setenv(debugging::host_variable, "95", 1);
}

SessionOnEachHost::~SessionOnEachHost()
{
    if (!oldHost())
        return;
    if (savedHost_)
        setenv(debugging::host_variable, savedHost_->c_str(), 1);
    else
        unsetenv(debugging::host_variable);
}

void SessionOnEachHost::SetUp()
{
    KernelSession::SetUp();
    if (remote()) {
        servers_.push_back(std::make_unique<ServerProgram>());
        ASSERT_TRUE(servers_.back()->listening());
    }
}

void SessionOnEachHost::place(KernelClient& client)
{
    if (!remote())
        return;
    if (placed_++ > 0) {
        servers_.push_back(std::make_unique<ServerProgram>());
        ASSERT_TRUE(servers_.back()->listening());
    }
    client.host = servers_.back()->connect(client);
    ASSERT_NE(client.host, 0u);
}

std::string host_name(const testing::TestParamInfo<Host>& info)
{
    switch (info.param) {
    case Host::local: return "Local";
    case Host::remote: return "Remote";
    case Host::oldLocal: return "Windows95";
    }
    return "";
}

} // namespace qz::test
