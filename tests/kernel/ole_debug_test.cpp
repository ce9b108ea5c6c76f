// OLE remote calls through the kernel's interfaces: with OLE tracing on, a debugged client's calls appear in its event
// log as they start and return, and while it is traced the kernel's stand-alone debugger is the just-in-time debugger,
// the previous entry coming back whole when the process ends.
#include "platform/registry.h"
#include "tests/kernel/remote_calls.h"
#include "tests/kernel/remote_server.h"

#include <cstring>

namespace qz::test {
namespace {

constexpr const char* jit_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";

struct OleCall {
    uint32_t kind;
    uint32_t method;
    uint32_t result;
    bool operator==(const OleCall&) const = default;
};

// A client that drains the event log as it fills, and looks at the just-in-time entry at the first call.
class LoggingClient : public KernelClient {
public:
    HResult ntfyNewEventLogData() override
    {
        KernelClient::ntfyNewEventLogData();
        for (;;) {
            DbkLogEvent event;
            uint32_t more = 0;
            proc()->getNextEvent(&event, &more);
            if (!more)
                break;
            if (event.kind != DbkLogEvent::OLE_CALL_STARTED && event.kind != DbkLogEvent::OLE_CALL_RETURNED)
                continue;
            uint32_t words[2];
            std::memcpy(words, event.body + 16, sizeof words);
            oleCalls.push_back({event.kind, words[0], words[1]});
            std::memcpy(iid, event.body, sizeof iid);
            if (jitWhileTraced.empty())
                jitWhileTraced = jitEntry();
        }
        return platform::S_OK;
    }

    static std::string jitEntry()
    {
        platform::RegistryKey key;
        std::string text;
        if (platform::open_key(platform::Hive::local_machine, jit_key, platform::KeyAccess::read, key) ==
            platform::RegistryStatus::ok)
            platform::read_string(key, "Debugger", text);
        return text;
    }

    std::vector<OleCall> oleCalls;
    uint8_t iid[16] = {};
    std::string jitWhileTraced;
};

class OleDebugging : public KernelSession {
protected:
    void SetUp() override
    {
        KernelSession::SetUp();
        // The kernel's registry and the test's are the same files, here.
        setenv("XDG_CONFIG_HOME", path().c_str(), 1);
        platform::set_registry_directory(path("qz"));
    }
    void TearDown() override
    {
        unsetenv("XDG_CONFIG_HOME");
        platform::set_registry_directory("");
    }
};

TEST_F(OleDebugging, CallsOfATracedClientAreLoggedAndTheJustInTimeEntryComesBackWhole)
{
    // A previous entry longer than any fixed buffer would keep.
    const std::string previous = "\"C:\\Program Files\\Some Debugger\\dbg.exe\" -p %ld -e %ld " + std::string(400, 'x');
    platform::RegistryKey key;
    ASSERT_EQ(platform::create_key(platform::Hive::local_machine, jit_key, key), platform::RegistryStatus::ok);
    ASSERT_EQ(platform::write_value(key, "Debugger", platform::RegistryValue::of_string(previous)),
              platform::RegistryStatus::ok);

    run("qzrun " + built_file("tests/fixtures/oleserver.exe") + " account > server.out 2>&1 < /dev/null &");
    LoggingClient client;
    ASSERT_TRUE(client.create(built_file("tests/fixtures/oleclient.exe"), "account", path()).isOk());
    ASSERT_TRUE(client.waitForStop());
    static const uint32_t on = 1;
    DbkOption option;
    option.kind = DbkProcOpt::OLE_TRACING;
    option.value = reinterpret_cast<uintptr_t>(&on);
    DbkRet_t ret;
    client.proc()->setOpt(&option, &ret);
    EXPECT_TRUE(ret.isOk());
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForProcessEnd());

    constexpr uint32_t started = DbkLogEvent::OLE_CALL_STARTED, returned = DbkLogEvent::OLE_CALL_RETURNED;
    const std::vector<OleCall> expected = {{started, 0xFFFFFFFF, 0}, {returned, 3, 0},         {started, 0xFFFFFFFF, 0},
                                           {returned, 4, 0},         {started, 0xFFFFFFFF, 0}, {returned, 5, 0}};
    EXPECT_EQ(client.oleCalls, expected);
    const uint8_t account[16] = {0x10, 0x3C, 0x7E, 0x5A, 0x4D, 0x2B, 0xD3, 0x11,
                                 0x9C, 0x61, 0x00, 0x40, 0x05, 0x3A, 0x77, 0x12};
    EXPECT_EQ(std::memcmp(client.iid, account, sizeof account), 0);
    EXPECT_THAT(client.jitWhileTraced, testing::MatchesRegex("\".*/vtrdbg41\\.exe\" -aeargs %ld %ld"));
    EXPECT_EQ(LoggingClient::jitEntry(), previous);
    EXPECT_EQ(read("server.out"), "served 3\n");
}

void switch_ole_tracing_on(IDbkProc* proc)
{
    static const uint32_t on = 1;
    DbkOption option;
    option.kind = DbkProcOpt::OLE_TRACING;
    option.value = reinterpret_cast<uintptr_t>(&on);
    DbkRet_t ret;
    proc->setOpt(&option, &ret);
    EXPECT_TRUE(ret.isOk());
}

// Tracing asked for before the program has loaded the OLE run time starts when the library comes: the client's calls
// are logged as those of a client that had the library from the start.
TEST_F(OleDebugging, TracingAskedForBeforeTheRunTimeIsLoadedStartsWhenItLoads)
{
    run("qzrun " + built_file("tests/fixtures/oleserver.exe") + " account > server.out 2>&1 < /dev/null &");
    LoggingClient client;
    ASSERT_TRUE(client.create(built_file("tests/fixtures/olelate.exe"), "account", path()).isOk());
    ASSERT_TRUE(client.waitForStop());
    switch_ole_tracing_on(client.proc());
    DbkRet_t ret;
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForProcessEnd());

    constexpr uint32_t started = DbkLogEvent::OLE_CALL_STARTED, returned = DbkLogEvent::OLE_CALL_RETURNED;
    const std::vector<OleCall> expected = {
        {started, 0xFFFFFFFF, 0}, {returned, 3, 0}, {started, 0xFFFFFFFF, 0}, {returned, 5, 0}};
    EXPECT_EQ(client.oleCalls, expected);
    EXPECT_EQ(read("server.out"), "served 2\n");
}

// On this machine and through a debug server of this machine, with both programs in one session. The server's
// kernel and the test share the registry's files too.
class OleSteppingAcross : public SessionOnEachHost {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", path().c_str(), 1);
        platform::set_registry_directory(path("qz"));
        SessionOnEachHost::SetUp();
    }
    void TearDown() override
    {
        unsetenv("XDG_CONFIG_HOME");
        platform::set_registry_directory("");
    }
};

// The deposit's method is in the server's table; the balance's is reached through an adjusting thunk, and the step
// stops in the method that the thunk leads to. From the method the thread goes back to the caller by statement steps,
// or by a return from the function.
TEST_P(OleSteppingAcross, AStepIntoARemoteCallStopsInTheServersMethodAndLeavingItReturnsToTheCaller)
{
    enum class Leave { by_steps, by_return };
    struct Case {
        const char* call;  // in the client's source
        const char* first; // the server's method, from this line
        const char* last;  // up to this one
        Leave leave;
    } const cases[] = {
        {"methods[ACCOUNT_DEPOSIT]", "deposit(OleObject", "static HRESULT __stdcall withdraw", Leave::by_steps},
        {"methods[ACCOUNT_BALANCE]", "HRESULT __stdcall account_balance(", "HRESULT __stdcall account_balance_thunk",
         Leave::by_steps},
        {"methods[ACCOUNT_DEPOSIT]", "deposit(OleObject", "static HRESULT __stdcall withdraw", Leave::by_return},
        {"methods[ACCOUNT_BALANCE]", "HRESULT __stdcall account_balance(", "HRESULT __stdcall account_balance_thunk",
         Leave::by_return},
    };
    // Both processes follow OLE calls: the just-in-time entry is the kernel's until the last of them has gone.
    const std::string previous = "postmortem.exe -p %ld -e %ld -g";
    platform::RegistryKey key;
    ASSERT_EQ(platform::create_key(platform::Hive::local_machine, jit_key, key), platform::RegistryStatus::ok);
    ASSERT_EQ(platform::write_value(key, "Debugger", platform::RegistryValue::of_string(previous)),
              platform::RegistryStatus::ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.leave == Leave::by_steps ? " by steps" : " by return"));
        [&] {
            KernelClient client;
            place(client);
            // The client, stopped at the call through its proxy.
            ASSERT_TRUE(client.create(built_file("tests/fixtures/oleclient.exe"), "account", path()).isOk());
            ASSERT_TRUE(client.waitForStop());
            switch_ole_tracing_on(client.proc());
            const uint32_t callLine = fixture_line("oleclient.c", c.call);
            LineBreak atCall("oleclient.c", callLine);
            IDbkSrcBkPt* bkPt = nullptr;
            client.proc()->newSrcBkPt(&atCall, 0, &bkPt);
            ASSERT_NE(bkPt, nullptr);

            // The server in the same session, on the same host.
            DbkProcId_t serverId = 0;
            DbkRet_t ret;
            client.session()->createProcess(&serverId, &client, client.host,
                                            built_file("tests/fixtures/oleserver.exe").c_str(), "account", nullptr,
                                            path().c_str(), &ret);
            ASSERT_TRUE(ret.isOk());
            IDbkProc* server = nullptr;
            client.session()->getProc(serverId, &server, &ret);
            ASSERT_NE(server, nullptr);
            ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") == 2; }, "the server's first stop"));
            switch_ole_tracing_on(server);
            server->run(&ret);
            client.proc()->run(&ret);
            ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") == 3; }, "the stop at the call"));
            ASSERT_EQ(line_of(client.proc(), client.mainThread(), client), callLine);

            // Into the call: the client's step gives way to the stop at the server's method; out of it, back in the
            // caller.
            const ServerFunction method{"oleserver.c", c.first, c.last};
            if (c.leave == Leave::by_steps)
                step_across(client, server, method, callLine, 1, 3);
            else
                return_across(client, server, method, callLine, 1, 3);
            EXPECT_THAT(LoggingClient::jitEntry(), testing::HasSubstr("vtrdbg41.exe"));
            bkPt->Release();
            server->Release();
        }();
        // A debug server gives the entry back as its session ends, after its client has gone.
        if (remote()) {
            ASSERT_TRUE(server()->waitForEnd());
        }
        EXPECT_EQ(LoggingClient::jitEntry(), previous);
    }
}

// Once the server has been run, its method counts as entered by a step no more: a later call stops at a breakpoint in
// another method, and the return from that one ends in the code that delivered the call, as any return does.
TEST_P(OleSteppingAcross, AReturnAfterTheServerHasRunStopsWhereTheMethodReturns)
{
    KernelClient client;
    place(client);
    ASSERT_TRUE(client.create(built_file("tests/fixtures/oleclient.exe"), "account", path()).isOk());
    ASSERT_TRUE(client.waitForStop());
    switch_ole_tracing_on(client.proc());
    const uint32_t callLine = fixture_line("oleclient.c", "methods[ACCOUNT_DEPOSIT]");
    LineBreak atCall("oleclient.c", callLine);
    IDbkSrcBkPt* bkPt = nullptr;
    client.proc()->newSrcBkPt(&atCall, 0, &bkPt);
    DbkProcId_t serverId = 0;
    DbkRet_t ret;
    client.session()->createProcess(&serverId, &client, client.host, built_file("tests/fixtures/oleserver.exe").c_str(),
                                    "account", nullptr, path().c_str(), &ret);
    IDbkProc* server = nullptr;
    client.session()->getProc(serverId, &server, &ret);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") == 2; }, "the server's first stop"));
    switch_ole_tracing_on(server);
    LineBreak inWithdraw("oleserver.c", fixture_line("oleserver.c", "balance -= amount"));
    IDbkSrcBkPt* serverBkPt = nullptr;
    server->newSrcBkPt(&inWithdraw, 0, &serverBkPt);
    server->run(&ret);
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") == 3; }, "the stop at the call"));

    IDbkThread* callee = nullptr;
    step_into_server(client, server, {"oleserver.c", "deposit(OleObject", "static HRESULT __stdcall withdraw"}, 3,
                     &callee);
    ASSERT_NE(callee, nullptr);
    server->run(&ret);
    ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") == 5; }, "the breakpoint in withdraw"));
    EXPECT_EQ(client.whyStopped(callee), static_cast<uint32_t>(DbkTStop::AT_BP));
    callee->returnFromFunction(&ret);
    ASSERT_TRUE(ret.isDeferred());
    ASSERT_TRUE(client.waitForCompletion(ret.deferredNumber()));
    EXPECT_EQ(completion(client, ret.deferredNumber()).errCode, DbkErr::none);
    ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") == 6; }, "the stop after the return"));
    EXPECT_EQ(client.whyStopped(callee), static_cast<uint32_t>(DbkTStop::STEP_DONE));
    EXPECT_EQ(line_of(server, callee, client), 0u);
    callee->Release();
    serverBkPt->Release();
    bkPt->Release();
    server->Release();
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, OleSteppingAcross, each_host_of_two_programs(), host_name);

} // namespace
} // namespace qz::test
