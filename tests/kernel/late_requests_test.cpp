// Requests that come at the wrong time or name what is not a program: each is answered, on this machine and through
// the debug server alike, and the server goes on serving. Operations on a program that has ended, a program created
// from inside the call-back of another one's end, a path that names a pipe, and the frames of a stack that the client
// never counted.
#include "tests/kernel/remote_server.h"

#include <sys/stat.h>

namespace qz::test {
namespace {

class LateRequests : public KernelSession, public testing::WithParamInterface<Host> {
protected:
    void SetUp() override
    {
        KernelSession::SetUp();
        if (GetParam() == Host::remote) {
            server_ = std::make_unique<ServerProgram>(ServerProgram::Options{.withErrors = true});
            ASSERT_TRUE(server_->listening());
        }
    }
    void place(KernelClient& client)
    {
        if (server_)
            client.host = server_->connect(client);
    }
    ServerProgram* server() { return server_.get(); }
    // Lets the program that the client created run to its end, so that none is left for the next test.
    void runToEnd(KernelClient& client)
    {
        if (!client.proc() || !client.waitForStop())
            return;
        const size_t ended = client.count("ntfyProcObjectDeleted");
        DbkRet_t ret;
        client.proc()->run(&ret);
        EXPECT_TRUE(client.waitFor([&] { return client.count("ntfyProcObjectDeleted") > ended; }, "the end"));
        client.releaseProcess();
    }
    // The server, when there is one, said nothing of a broken rule of the kernel.
    void expectNoAssertion()
    {
        if (!server_)
            return;
        EXPECT_THAT(server_->output(), testing::Not(testing::HasSubstr("Assertion failure")));
    }

private:
    std::unique_ptr<ServerProgram> server_;
};

// A client whose call-back for the end of a program's link units creates another program there and then.
class CreatingClient : public KernelClient {
public:
    std::string program;
    std::optional<DbkRet_t> created;

    HResult ntfyLinkUnitDelta(DbkLinkUnitId_t linkUnitId, uint32_t added, uint32_t hasDebugInfo,
                              IDbkLinkUnitClntOps** clntOps) override
    {
        if (!added && !created) {
            DbkProcId_t id = 0;
            DbkRet_t ret;
            session()->createProcess(&id, this, host, program.c_str(), nullptr, nullptr, nullptr, &ret);
            created = ret;
        }
        return KernelClient::ntfyLinkUnitDelta(linkUnitId, added, hasDebugInfo, clntOps);
    }
};

TEST_P(LateRequests, AProgramThatHasEndedAnswersWithoutItsParts)
{
    const std::string program = compile("exit7");
    KernelClient client;
    place(client);
    ASSERT_TRUE(client.create(program).isOk());
    ASSERT_TRUE(client.waitForStop());
    IDbkThread* thread = client.mainThread();
    ASSERT_TRUE(thread);
    DbkRet_t ret;
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForProcessEnd());

    char text[64] = "unchanged";
    uint32_t length = 1, flags = 0;
    client.proc()->disasmAt(DbkAddr_t::flat(client.firstAddress), text, sizeof text, &length, &flags, &ret);
    EXPECT_TRUE(ret.isErr());
    EXPECT_EQ(length, 0u);
    thread->returnFromFunction(&ret);
    EXPECT_TRUE(ret.isErr()) << ret.word;
    // The server still serves: a new program starts, and runs to its end.
    client.releaseProcess();
    EXPECT_TRUE(client.create(program).isOk());
    runToEnd(client);
    expectNoAssertion();
}

TEST_P(LateRequests, AProgramCreatedInsideTheCallBackOfAnEndIsRefusedAsBusy)
{
    const std::string program = compile("exit7");
    CreatingClient client;
    client.program = program;
    place(client);
    ASSERT_TRUE(client.create(program).isOk());
    ASSERT_TRUE(client.waitForStop());
    DbkRet_t ret;
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForProcessEnd());
    ASSERT_TRUE(client.created) << "the program had no link unit to remove";
    EXPECT_EQ(client.created->errCode(), DbkErr::busy) << client.created->word;
    // Outside the call-back the same request is served.
    client.releaseProcess();
    EXPECT_TRUE(client.create(program).isOk());
    runToEnd(client);
}

TEST_P(LateRequests, APathThatNamesAPipeIsRefusedAtOnce)
{
    const std::string pipe = path("program.exe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    KernelClient client;
    place(client);
    EXPECT_EQ(client.create(pipe).errCode(), DbkErr::invalidExecutable);
    EXPECT_TRUE(client.create(compile("exit7")).isOk()) << "the pipe held the session";
    runToEnd(client);
}

TEST_P(LateRequests, FramesOfAStackThatWasNeverCountedAreAnsweredEmpty)
{
    // A local client breaks the kernel's rule only by a fault of its own, which the kernel's assertion shows; the wire
    // lets any client ask in any order.
    if (!server())
        GTEST_SKIP() << "a local client counts the frames first";
    const std::string program = compile("evalprog", "-v");
    KernelClient client;
    place(client);
    ASSERT_TRUE(client.create(program).isOk());
    ASSERT_TRUE(client.waitForStop());
    IDbkThread* thread = client.mainThread();
    ASSERT_TRUE(thread);
    char header[32] = "unchanged";
    thread->getCallHeader(3, header, sizeof header);
    EXPECT_STREQ(header, "");
    DbkCodePos start{}, end{}, position{};
    uint32_t flags = 0;
    thread->getCallPos(1000, &start, &end, &flags, &position);
    expectNoAssertion();
    uint32_t count = 0;
    thread->getCallCount(&count);
    EXPECT_GE(count, 1u);
    client.releaseProcess();
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, LateRequests, each_host(), host_name);

} // namespace
} // namespace qz::test
