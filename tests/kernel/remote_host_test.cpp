// Remote hosts through the session: the session connects to a debug server on loopback, and a program created on
// that host is driven through the session's own interfaces exactly as a local one, with the same call-backs.
#include "tests/kernel/remote_server.h"

#include "debugger/win32src/remote/rcomm.h"
#include "debugger/win32src/remote/rmessages.h"
#include "debugger/win32src/remote/rprotocol.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace qz::test {
namespace {

// The children of a process, with the state letter of each ('Z' for one that ended and was not waited for).
std::vector<std::pair<pid_t, char>> children_of(pid_t parent)
{
    std::vector<std::pair<pid_t, char>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end while it is read: its file then reads as empty.
        std::string text;
        if (std::FILE* file = std::fopen((entry.path() / "stat").c_str(), "r")) {
            char buffer[1024];
            text.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
            std::fclose(file);
        }
        // pid (command) state ppid ...; the command may hold blanks and parentheses.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent)
            found.emplace_back(std::stoi(name), state);
    }
    return found;
}

std::vector<pid_t> zombies_of(pid_t parent)
{
    std::vector<pid_t> found;
    for (const auto& [pid, state] : children_of(parent))
        if (state == 'Z')
            found.push_back(pid);
    return found;
}

// Evaluates a text at the stop of the client's main thread, waiting for its completion when it is deferred; "status:
// text" for what is not a value.
std::string evaluate(KernelClient& client, const char* text)
{
    char result[256] = {};
    uint32_t editable = 0, location = 0, size = 0;
    int32_t status = 0;
    DbkRet_t ret;
    client.mainThread()->evaluate(text, result, sizeof result, &editable, 1, 0, 0, 0, nullptr, &location, &size,
                                  &status, &ret);
    if (ret.isDeferred())
        return client.waitForCompletion(ret.deferredNumber()) ? client.completions.back().payload.eval.resultText
                                                              : "no completion";
    return status == 0 && ret.isOk() ? std::string(result) : std::to_string(status) + ": " + result;
}

class RemoteHost : public KernelSession {
protected:
    // Creates the program on `host`, stops at its entry point, takes two instruction steps, each of whose stops ends
    // the wait for the next call-back, reads the code there and runs the program to its end; returns the bytes read.
    std::vector<uint8_t> session(KernelClient& client, const std::string& program)
    {
        std::vector<uint8_t> code(16);
        EXPECT_TRUE(client.create(program).isOk());
        EXPECT_TRUE(client.proc() != nullptr);
        if (!client.proc() || !client.waitForStop())
            return {};
        IDbkThread* thread = client.mainThread();
        EXPECT_TRUE(thread != nullptr);
        if (!thread)
            return {};
        EXPECT_EQ(client.eip(thread), client.firstAddress);
        for (int i = 0; i < 2; ++i) {
            DbkRet_t ret;
            thread->instrStep(&ret);
            EXPECT_TRUE(ret.isDeferred()) << ret.word;
            // The stop's call-back ends a wait for the next call-back, long before its bound.
            uint32_t completed = 0;
            client.session()->waitForNextCallback(20000, &completed);
            EXPECT_EQ(completed, 1u);
            EXPECT_TRUE(client.waitForCompletion(ret.deferredNumber()));
            EXPECT_TRUE(client.waitForStop());
            EXPECT_EQ(client.whyStopped(thread), static_cast<uint32_t>(DbkTStop::STEP_DONE));
        }
        const uint32_t pc = client.eip(thread);
        EXPECT_NE(pc, client.firstAddress);
        uint32_t read = 0;
        DbkRet_t ret;
        client.proc()->getMem(pc, static_cast<uint32_t>(code.size()), code.data(), &read, &ret);
        EXPECT_TRUE(ret.isOk()) << ret.word;
        EXPECT_EQ(read, code.size());
        client.proc()->run(&ret);
        EXPECT_TRUE(ret.isOk()) << ret.word;
        EXPECT_TRUE(client.waitForProcessEnd());
        return code;
    }
};

TEST_F(RemoteHost, AProgramOnTheHostRunsAsALocalOneWithTheSameCallBacks)
{
    const std::string program = compile("exit7");
    ServerProgram server;
    ASSERT_TRUE(server.listening());

    KernelClient local;
    const std::vector<uint8_t> localCode = session(local, program);
    local.releaseProcess();

    KernelClient remote;
    remote.host = server.connect(remote);
    ASSERT_NE(remote.host, 0u);
    const std::vector<uint8_t> remoteCode = session(remote, program);
    remote.releaseProcess();

    EXPECT_FALSE(localCode.empty());
    EXPECT_TRUE(local.has("ntfyLinkUnitDelta(added)"));
    EXPECT_EQ(remoteCode, localCode);
    EXPECT_EQ(remote.calls, local.calls);
}

TEST_F(RemoteHost, HostsAreNamedByTheirIdsAndUnknownOnesAreRefused)
{
    const std::string program = compile("exit7");
    ServerProgram server;
    ASSERT_TRUE(server.listening());
    KernelClient client;
    IDbkSession* session = client.session();
    DbkHostId_t id = 0;
    DbkRet_t ret;

    // Unknown names, a bad port and a port where nobody listens: ERR 25 and no host.
    for (const char* name : {"no-such-host.invalid", "127.0.0.1:0", "127.0.0.1:x", "127.0.0.1:1"}) {
        session->connectToHost(name, "", &id, &ret);
        EXPECT_EQ(ret.errCode(), DbkErr::remoteConnection) << name;
        EXPECT_EQ(id, 0u) << name;
    }

    const DbkHostId_t host = server.connect(client);
    EXPECT_EQ(host, 1u);
    EXPECT_EQ(server.connect(client), host); // the same connection again
    EXPECT_EQ(server.connect(client, "localhost"), host) << "another name of the same address";
    const char* name = nullptr;
    session->getConnectionInfo(host, &name, &ret);
    ASSERT_TRUE(ret.isOk());
    EXPECT_EQ(std::string(name), server.host());

    // The host's processes, with the program stopped there among them.
    client.host = host;
    ASSERT_TRUE(client.create(program).isOk());
    ASSERT_TRUE(client.waitForStop());
    uint32_t count = 0;
    session->enumerateOSProcs(host, &count, &ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;
    EXPECT_GT(count, 0u);
    EXPECT_EQ(client.count("osProcIter"), count);
    client.proc()->run(&ret);
    EXPECT_TRUE(client.waitForProcessEnd());
    client.releaseProcess();

    // An id that no connection has.
    session->getConnectionInfo(host + 1, &name, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::unknownHost);
    EXPECT_EQ(name, nullptr);
    session->enumerateOSProcs(host + 1, &count, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::unknownHost);
    client.host = host + 1;
    EXPECT_EQ(client.create("x.exe").errCode(), DbkErr::unknownHost);
    DbkProcId_t procId = 0;
    session->attachProcess(&procId, &client, host + 1, 1, nullptr, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::unknownHost);
    EXPECT_EQ(procId, 0u);
}

TEST_F(RemoteHost, AServerThatDiesEndsItsProcesses)
{
    const std::string program = compile("exit7");
    ServerProgram server;
    ASSERT_TRUE(server.listening());
    KernelClient client;
    client.host = server.connect(client);
    ASSERT_TRUE(client.create(program).isOk());
    ASSERT_TRUE(client.waitForStop());

    server.kill();
    EXPECT_TRUE(client.waitForProcessEnd());
    EXPECT_TRUE(client.has("ntfyProcGone"));
    DbkRet_t ret;
    client.proc()->run(&ret);
    EXPECT_EQ(ret.errCode(), DbkErr::remoteConnection);
    client.releaseProcess();
}

// A client whose call-back kills the server while the server waits for its answer: in the middle of the server's
// own call-back, or in the middle of the client's request that the call-back serves.
class KillingClient : public KernelClient {
public:
    ServerProgram* server = nullptr;
    std::string killAt;

    HResult ntfyNewThread(DbkThreadId_t threadId, IDbkThreadClntOps** clntOps) override
    {
        maybe_kill("ntfyNewThread");
        return KernelClient::ntfyNewThread(threadId, clntOps);
    }
    HResult stopOnFirstAddr(DbkTargetAddr address, IDbkThread* thread, uint32_t* answer) override
    {
        maybe_kill("stopOnFirstAddr");
        return KernelClient::stopOnFirstAddr(address, thread, answer);
    }
    HResult osProcIter(const char* name, uint32_t osProcessId, uint32_t* continueListing) override
    {
        maybe_kill("osProcIter");
        return KernelClient::osProcIter(name, osProcessId, continueListing);
    }

private:
    void maybe_kill(const char* call)
    {
        if (killAt == call)
            server->kill();
    }
};

TEST_F(RemoteHost, AServerKilledWhileItWaitsForTheClientEndsItsProcessAndTheRequest)
{
    const std::string program = compile("exit7");
    for (const char* call : {"ntfyNewThread", "stopOnFirstAddr", "osProcIter"}) {
        SCOPED_TRACE(call);
        ServerProgram server;
        ASSERT_TRUE(server.listening());
        KillingClient client;
        client.server = &server;
        client.killAt = call;
        client.host = server.connect(client);
        ASSERT_TRUE(client.create(program).isOk());
        ASSERT_TRUE(client.proc());
        DbkRet_t ret;
        uint32_t count = 0;
        if (client.killAt == "osProcIter") {
            ASSERT_TRUE(client.waitForStop());
            // The server lists its processes inside the request and dies at the first: the request is never
            // answered.
            client.session()->enumerateOSProcs(client.host, &count, &ret);
            EXPECT_EQ(ret.errCode(), DbkErr::remoteConnection);
            EXPECT_EQ(client.count("osProcIter"), 1u);
        }
        EXPECT_TRUE(client.waitForProcessEnd());
        EXPECT_TRUE(client.has("ntfyProcGone"));
        client.proc()->run(&ret);
        EXPECT_EQ(ret.errCode(), DbkErr::remoteConnection);
        // The session goes on: the dead host is refused, and a new server is reached as a new host.
        client.session()->enumerateOSProcs(client.host, &count, &ret);
        EXPECT_TRUE(ret.isErr());
        ServerProgram next;
        const DbkHostId_t again = next.connect(client);
        EXPECT_NE(again, 0u);
        EXPECT_NE(again, client.host);
        client.releaseProcess();
    }
}

// Without COMPILERDLL the server binds the compiler library beside it, and expressions are evaluated.
TEST_F(RemoteHost, AServerWithoutCompilerDllEvaluatesWithTheLibraryBesideIt)
{
    const std::string program = compile("evalprog", "-v");
    ServerProgram server({.namedEvaluator = false});
    ASSERT_TRUE(server.listening());
    KernelClient client;
    client.host = server.connect(client);
    ASSERT_TRUE(client.create(program).isOk());
    ASSERT_TRUE(client.waitForStop());
    DbkRet_t ret;
    client.proc()->run(&ret); // to the program's own breakpoint in its source
    ASSERT_TRUE(client.waitForStop());
    ASSERT_TRUE(client.mainThread());
    EXPECT_EQ(evaluate(client, "6*7"), "42");
    client.releaseProcess();
}

// Each session's programs are waited for when they end, whether they ran to their end or the session ended them:
// the next client, served once the session before has ended, finds no ended program of the server left behind.
TEST_F(RemoteHost, AnEndedSessionLeavesNoEndedProgramBehind)
{
    const std::string program = compile("exit7");
    ServerProgram server({.manyClients = true});
    ASSERT_TRUE(server.listening());
    for (const bool runToEnd : {true, false}) {
        SCOPED_TRACE(runToEnd ? "run to its end" : "ended with the session");
        {
            KernelClient client;
            client.host = server.connect(client);
            ASSERT_TRUE(client.create(program).isOk());
            ASSERT_TRUE(client.waitForStop());
            if (runToEnd) {
                DbkRet_t ret;
                client.proc()->run(&ret);
                ASSERT_TRUE(client.waitForProcessEnd());
            }
            client.releaseProcess();
        }
        KernelClient next;
        next.host = server.connect(next);
        ASSERT_NE(next.host, 0u);
        EXPECT_THAT(zombies_of(server.pid()), testing::IsEmpty());
    }
}

// A client that speaks the wire itself, so that one session can hold many programs: it creates programs that each
// stop at their first instruction, answers every other call-back with zeros, and counts the stops it is told of.
class StoppingWireClient {
public:
    explicit StoppingWireClient(const ServerProgram& server)
    {
        using namespace dbk::remote;
        std::string problem;
        connection_ = RPacketTransp::clntInit(*resolve_ipv4("127.0.0.1"), static_cast<uint16_t>(server.port()),
                                              ConnectionLimits{platform::Milliseconds{30000}}, &problem);
        if (!connection_)
            return;
        connection_->set_request_handler([this](const Received& request) { answer(request); });
        RPacketRqst start(RTrans::SESSION_START, 0, connection_->next_sequence());
        start.word(1);
        started_ = connection_->sendRqstAndWait(*start.finish()) != nullptr;
    }
    bool started() const { return started_; }

    bool create(const std::string& program)
    {
        using namespace dbk::remote;
        RPacketRqst request(RTrans::SESSION_CREATEPROCESS, 0, connection_->next_sequence());
        request.word(2).word(0).text(program).text(std::nullopt).text(std::nullopt).text(std::nullopt);
        auto reply = answer_of<RP_Session_createProcess_Rqst>(connection_->sendRqstAndWait(*request.finish()));
        return reply && reply->ret.isOk();
    }
    // Serves the server's call-backs until `count` threads have been reported stopped; false when they were not
    // within the bound.
    bool waitForStops(uint32_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (stops_ < count && !connection_->closed() && std::chrono::steady_clock::now() < deadline)
            connection_->serve_available(platform::Milliseconds{5});
        return stops_ >= count;
    }
    void destruct()
    {
        dbk::remote::RPacketRqst request(dbk::remote::RTrans::SESSION_DESTRUCT, 0, connection_->next_sequence());
        connection_->sendRqstAndWait(*request.finish());
    }
    void drop() { connection_.reset(); }
    uint32_t firstAddressesSeen() const { return firstAddresses_; }

private:
    void answer(const dbk::remote::Received& request)
    {
        using namespace dbk::remote;
        const RTrans code = request.packet.code();
        if (code == RTrans::PROCCLNT_STOPONFIRSTADDR)
            ++firstAddresses_;
        if (code == RTrans::THREADCLNT_NTFYTHREAD) {
            auto event = decode_request<RP_ThreadClnt_ntfyThread_Rqst>(request.packet);
            if (event && event->value == static_cast<uint32_t>(DbkThreadEv::STOP))
                ++stops_;
        }
        RPacketRepl writer(request.packet.header());
        bool first = true;
        for (FieldKind kind : request.packet.schema().reply) {
            if (kind == FieldKind::text)
                writer.text(std::nullopt);
            else if (kind == FieldKind::proxy_id)
                writer.word(3); // the thread's call-back object, so that its stops are told
            else if (is_item(kind))
                writer.item(std::nullopt);
            else
                writer.word(first && code == RTrans::PROCCLNT_STOPONFIRSTADDR ? 1 : 0);
            first = false;
        }
        if (auto bytes = writer.finish())
            connection_->send_reply(*bytes);
    }

    std::unique_ptr<dbk::remote::RPacketTransp> connection_;
    bool started_ = false;
    uint32_t firstAddresses_ = 0;
    uint32_t stops_ = 0;
};

// However many programs a session leaves stopped at their first instruction, they end with it, whether the client
// ends the session or its connection drops, and the server waits for each of them. The two ways run at once, each
// on a server of its own.
TEST_F(RemoteHost, EveryProgramLeftStoppedEndsWithTheSession)
{
    const std::string program = compile("exit7");
    auto sessions = [&](bool dropped) {
        ServerProgram server({.manyClients = true, .withErrors = true});
        ASSERT_TRUE(server.listening());
        std::string said;
        for (const uint32_t count : {20u, 50u, 100u}) {
            SCOPED_TRACE(std::to_string(count) + (dropped ? " programs, connection dropped" : " programs, ended"));
            StoppingWireClient client(server);
            ASSERT_TRUE(client.started());
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_TRUE(client.create(program)) << "program " << i;
            ASSERT_TRUE(client.waitForStops(count));
            EXPECT_EQ(client.firstAddressesSeen(), count);
            ASSERT_EQ(children_of(server.pid()).size(), count);
            if (dropped)
                client.drop();
            else
                client.destruct();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!children_of(server.pid()).empty() && std::chrono::steady_clock::now() < deadline) {
                said += server.output();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_THAT(children_of(server.pid()), testing::IsEmpty());
            if (!dropped)
                client.drop();
        }
        said += server.output();
        EXPECT_EQ(said.find("Assertion failure"), std::string::npos) << said.substr(0, 2000);
    };
    std::thread ending([&] { sessions(false); });
    sessions(true);
    ending.join();
}

// dbkclient run on its own, whose output the test reads as it comes.
class ClientProgram {
public:
    explicit ClientProgram(const std::vector<std::string>& arguments)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string program = built_file("bin/dbkclient");
        std::vector<const char*> argv = {program.c_str()};
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            execv(program.c_str(), const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(out[1]);
        output_ = out[0];
    }
    ~ClientProgram()
    {
        kill();
        if (output_ >= 0)
            close(output_);
    }
    // Reads what the client says until `text` is among it or `bound` has passed; whether it came.
    bool waitForText(const std::string& text, std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        pollfd entry{output_, POLLIN, 0};
        while (said.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            char buffer[4096];
            ssize_t got = 0;
            if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0 ||
                (got = read(output_, buffer, sizeof buffer)) <= 0)
                return false;
            said.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }
    // Waits for the client's end once it has said all; its exit status, or -1.
    int exitStatus(std::chrono::milliseconds bound)
    {
        waitForText("\n\x01", bound); // reads up to the end of its output
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // At once, as a client that crashes or whose machine goes away.
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string said;

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// A client asks for arrays of characters as large as the address space and is gone before the server has answered
// them all; the server shows each as far as the result's room reaches, finds the client gone, ends its session and
// serves the client that waited meanwhile.
TEST_F(RemoteHost, AClientThatAsksForHugeStringsAndGoesLeavesTheServerToTheNext)
{
    const std::string program = compile("evalprog", "-v");
    ServerProgram server({.manyClients = true});
    ASSERT_TRUE(server.listening());
    const std::string huge = "*(char(*)[0x7fffffff])0";
    ClientProgram first({"--host", server.host(), program, "evalprog.c:40", huge, huge, "*(wchar_t(*)[0x3fffffff])0"});
    ASSERT_TRUE(first.waitForText(huge + ": \"???", std::chrono::seconds(60))) << first.said;
    ClientProgram next({"--host", server.host(), program, "evalprog.c:40", "6*7"});
    first.kill();
    EXPECT_EQ(next.exitStatus(std::chrono::seconds(60)), 0) << next.said;
    EXPECT_THAT(next.said, testing::HasSubstr("6*7 = 42"));
    // The text of the first answer is cut where the client's room for it ends.
    const size_t shown = first.said.find(huge + ": ");
    const size_t end = first.said.find('\n', shown);
    ASSERT_NE(end, std::string::npos) << first.said;
    EXPECT_LT(end - shown, 1100u);
}

// SIGTERM ends the server within five seconds also while its session waits for a client that does not answer.
TEST_F(RemoteHost, TheServerEndsSoonAfterSigtermWhileItsSessionWaits)
{
    const std::string program = compile("exit7");
    ServerProgram server({.manyClients = true});
    ASSERT_TRUE(server.listening());
    std::string problem;
    auto client = dbk::remote::RPacketTransp::clntInit(*dbk::remote::resolve_ipv4("127.0.0.1"),
                                                       static_cast<uint16_t>(server.port()), {}, &problem);
    ASSERT_TRUE(client) << problem;
    const auto request = [&](dbk::remote::RTrans code, const std::function<void(dbk::remote::PacketWriter&)>& fill) {
        dbk::remote::RPacketRqst writer(code, 0, client->next_sequence());
        fill(writer);
        return client->sendRqstAndWait(*writer.finish());
    };
    ASSERT_TRUE(request(dbk::remote::RTrans::SESSION_START, [](dbk::remote::PacketWriter& w) { w.word(0); }));
    // The session's first call-back is never answered: the server waits for it when it is told to end.
    std::optional<std::chrono::steady_clock::time_point> told;
    client->set_request_handler([&](const dbk::remote::Received&) {
        if (!told && ::kill(server.pid(), SIGTERM) == 0)
            told = std::chrono::steady_clock::now();
    });
    const auto created = request(dbk::remote::RTrans::SESSION_CREATEPROCESS, [&](dbk::remote::PacketWriter& w) {
        w.word(1).word(0).text(program).text("").text(std::nullopt).text(std::nullopt);
    });
    ASSERT_TRUE(created && created->packet.status(1).isOk());
    for (int i = 0; i < 200 && !client->closed() && !told; ++i)
        client->serve_available(platform::Milliseconds{100});
    ASSERT_TRUE(told) << "the server made no call-back";
    const auto left = std::chrono::seconds(5) - (std::chrono::steady_clock::now() - *told);
    EXPECT_TRUE(server.waitForEnd(std::chrono::duration_cast<std::chrono::milliseconds>(left)))
        << "the server did not end within five seconds of SIGTERM";
}

// What the server and the client say when the server's port is taken or the program is not on the server: where, and
// what to do about it.
TEST_F(RemoteHost, APortTakenAndAProgramNotOnTheServerAreSaidWithWhereAndWhatToDo)
{
    compile("exit7", "-v");
    ServerProgram listening;
    ASSERT_TRUE(listening.listening());
    const Outcome taken = run("dbkserver --port " + std::to_string(listening.port()));
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.output, "dbkserver: cannot listen on 127.0.0.1:" + std::to_string(listening.port()) +
                                ": Address already in use\n"
                                "dbkserver: another program listens there; --port 0 takes a free port, and the "
                                "server then says which\n");
    listening.kill();

    // The program lies in the client's folder; the server runs in another.
    const std::string folder = std::filesystem::current_path().string();
    ASSERT_NE(folder + "/", path(""));
    const std::pair<std::string, std::string> cases[] = {
        {"exit7.exe", "it was looked for on the server, in the folder that dbkserver runs in (which it says as it "
                      "starts), not in this one: name the program by its path on the server"},
        {path("gone/exit7.exe"), "it was looked for on the server, in " + path("gone")},
    };
    for (const auto& [name, where] : cases) {
        ServerProgram server({.withErrors = true});
        ASSERT_TRUE(server.listening());
        const Outcome outcome = run("dbkclient --host " + server.host() + " " + name + " exit7.c:3");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.output, "dbkclient: cannot start " + name + " on " + server.host() +
                                      ": the executable file cannot be opened: " + where + "\n");
        EXPECT_THAT(
            server.opening(),
            testing::HasSubstr("dbkserver: a program named without its folder is looked for in " + folder + "\n"));
    }
}

} // namespace
} // namespace qz::test
