// A program compiled here, debugged through the debug server on loopback that drives the kernel itself: it stops at
// its entry point, shows its registers and code, runs to its end, and each step reaches the client as call-backs.
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/remote/rproxy.h"
#include "platform/files.h"
#include "support/dbkserver/debug_server.h"
#include "tests/harness/workspace.h"
#include "tests/remote/remote_peers.h"

#include <dlfcn.h>
#include <gmock/gmock.h>

namespace qz::dbk::remote::testing {
namespace {

using platform::ComRef;
using platform::Milliseconds;

using GetClassObject = HResult (*)(const platform::Guid&, const platform::Guid&, void**);

GetClassObject kernel_factory()
{
    static GetClassObject get = [] {
        void* library = ::dlopen(test::built_file("bin/libVTRdbk41.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        return library ? reinterpret_cast<GetClassObject>(::dlsym(library, "DllGetClassObject")) : nullptr;
    }();
    return get;
}

// The server with a session of the kernel on a thread of its own, which is that session's client thread.
struct KernelServer {
    std::unique_ptr<Listener> listener;
    std::atomic<bool> stop{false};
    std::thread thread;

    KernelServer()
    {
        std::string problem;
        listener = Listener::listen("127.0.0.1", 0, &problem);
        thread = std::thread([this] {
            int socket = listener->accept(Milliseconds{10000});
            GetClassObject get = kernel_factory();
            if (socket < 0 || !get)
                return;
            platform::IClassFactory* factory = nullptr;
            get(CLSID_DbkSession, platform::IID_IClassFactory, reinterpret_cast<void**>(&factory));
            IDbkSession* session = nullptr;
            if (factory)
                factory->CreateInstance(nullptr, IID_IDbkSession, reinterpret_cast<void**>(&session));
            if (factory)
                factory->Release();
            if (!session) {
                ::close(socket);
                return;
            }
            {
                server::DebugServer server(session, std::make_unique<RPacketTransp>(socket, ConnectionLimits{}));
                server.serve(stop);
            }
            session->Release();
            ended.set();
        });
    }
    ~KernelServer()
    {
        stop = true;
        // A server that failed a test by hanging is left to the end of the process rather than hang the others.
        if (ended.wait(Milliseconds{20000}))
            thread.join();
        else
            thread.detach();
    }

    platform::Event ended{platform::Event::Reset::manual}; // once the server has ended its session
};

class KernelThroughServer : public ::testing::Test, public test::Workspace {
protected:
    void SetUp() override
    {
        const std::string bin = test::built_file("bin");
        const char* path = std::getenv("PATH");
        if (!path || std::string(path).find(bin) != 0)
            setenv("PATH", (bin + ":" + (path ? path : "")).c_str(), 1);
    }
    std::string compile(const std::string& name)
    {
        write(name + ".c", platform::read_text_file(test::source_file("tests/kernel/inputs/" + name + ".c")).value());
        const test::Outcome outcome = run("qzc32 -q " + name + ".c");
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        return path(name + ".exe");
    }
};

// A client may end its session while the server waits for the answer to a call-back that the session made inside one
// of its own handlers: the server answers, and ends the session once that handler has returned, rather than inside
// it, where the session's end would wait for the handler for ever.
TEST_F(KernelThroughServer, ASessionEndedInsideACallBackIsAnsweredAndEnded)
{
    ASSERT_TRUE(kernel_factory()) << "the kernel library is not built";
    const std::string program = compile("exit7");
    KernelServer server;
    std::string problem;
    auto client = RPacketTransp::clntInit(*resolve_ipv4("127.0.0.1"), server.listener->port(), {}, &problem);
    ASSERT_TRUE(client) << problem;
    const auto request = [&](RTrans code, const std::function<void(PacketWriter&)>& fill) {
        RPacketRqst writer(code, 0, client->next_sequence());
        fill(writer);
        return client->sendRqstAndWait(*writer.finish());
    };
    ASSERT_TRUE(request(RTrans::SESSION_START, [](PacketWriter& w) { w.word(0); }));
    size_t callbacks = 0;
    bool ended = false;
    client->set_request_handler([&](const Received&) {
        if (++callbacks == 1)
            ended = request(RTrans::SESSION_DESTRUCT, [](PacketWriter&) {}) != nullptr;
    });
    const auto created = request(RTrans::SESSION_CREATEPROCESS, [&](PacketWriter& w) {
        w.word(1).word(0).text(program).text("").text(std::nullopt).text(std::nullopt);
    });
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->packet.status(1).isOk());
    for (int i = 0; i < 200 && !client->closed() && !ended; ++i)
        client->serve_available(Milliseconds{100});
    EXPECT_EQ(callbacks, 1u);
    EXPECT_TRUE(ended) << "the end of the session was not answered";
    EXPECT_TRUE(server.ended.wait(Milliseconds{20000})) << "the server did not end its session";
}

TEST_F(KernelThroughServer, AProgramStopsAtItsEntryAndRunsToItsEnd)
{
    ASSERT_TRUE(kernel_factory()) << "the kernel library is not built";
    const std::string program = compile("exit7");
    KernelServer server;
    Journal journal;
    RecordingSessionOps sessionOps(journal);
    RecordingProcOps procOps(journal);
    procOps.stopOnFirstAddrAnswer = 1;
    DbkRet_t ret;
    auto client = RDbgClnt::connect(&sessionOps, 1, "127.0.0.1", server.listener->port(), "", {}, &ret);
    ASSERT_TRUE(client) << ret.word;

    ComRef<IDbkProc> proc;
    DbkProcId_t id = 0;
    client->createProcess(&id, &procOps, program.c_str(), "", nullptr, nullptr, proc.receive(), &ret);
    ASSERT_TRUE(ret.isOk()) << ret.word;
    ASSERT_TRUE(proc);

    // The start: the main thread, the evaluator and its link units, and the stop at the entry point.
    ASSERT_TRUE(pump_until([&] { return journal.has("ntfyThread 2"); })) << ::testing::PrintToString(journal.events());
    auto events = journal.events();
    auto newThread = std::find_if(events.begin(), events.end(),
                                  [](const std::string& e) { return e.rfind("ntfyNewThread ", 0) == 0; });
    ASSERT_NE(newThread, events.end());
    DbkThreadId_t threadId = static_cast<DbkThreadId_t>(std::stoul(newThread->substr(14)));
    EXPECT_GE(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("ntfyLinkUnitDelta", 0) == 0; }),
              1);
    ComRef<IDbkThread> thread;
    proc->getThread(threadId, thread.receive());
    ASSERT_TRUE(thread);
    DbkTState state = DbkTState::RUNNABLE;
    thread->threadState(&state);
    EXPECT_EQ(state, DbkTState::STOPPED);
    ComRef<IDbkTContext> context;
    thread->getContext(context.receive());
    ASSERT_TRUE(context);
    DbkTargetAddr pc = 0;
    context->currAddr(&pc);
    EXPECT_EQ(pc, procOps.firstAddress);
    uint8_t code[16] = {};
    uint32_t read = 0;
    proc->getMem(pc, sizeof code, code, &read, &ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;
    EXPECT_EQ(read, sizeof code);
    char text[80] = {};
    uint32_t length = 0, flags = 0;
    proc->disasmAt(DbkAddr_t::flat(pc), text, sizeof text, &length, &flags, &ret);
    EXPECT_GT(length, 0u);
    EXPECT_GT(std::strlen(text), 0u);

    // Run: the thread, the process and its object go, as the kernel tells it.
    proc->run(&ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;
    EXPECT_TRUE(pump_until([&] { return journal.has("ntfyProcObjectDeleted"); }))
        << ::testing::PrintToString(journal.events());
    EXPECT_TRUE(journal.has("ntfyThreadGone " + std::to_string(threadId)));
    EXPECT_TRUE(journal.has("ntfyProcGone"));
    thread = nullptr;
    context = nullptr;
    proc = nullptr;
    client.reset();
}

} // namespace
} // namespace qz::dbk::remote::testing
