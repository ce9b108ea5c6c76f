// The client against a server that breaks the protocol: whatever it sends, the operation that waited ends with the
// remote-connection error and the process's threads and the process itself are announced gone.
#include "debugger/win32src/remote/rmessages.h"
#include "debugger/win32src/remote/rproxy.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "tests/harness/damage.h"
#include "tests/remote/remote_peers.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace qz::dbk::remote::testing {
namespace {

using platform::Milliseconds;

bool is_connection_error(DbkRet_t ret)
{
    return ret.isErr() && ret.errCode() == DbkErr::remoteConnection;
}

// A session with one remote process and its thread 5, against a peer that then plays `afterOpening`.
struct RemoteFixture {
    Journal journal;
    RecordingSessionOps sessionOps{journal};
    RecordingProcOps procOps{journal};
    ScriptedPeer peer;
    std::unique_ptr<RDbgClnt> client;
    platform::ComRef<IDbkProc> proc;

    explicit RemoteFixture(std::function<void(ScriptedPeer&)> afterOpening,
                           ConnectionLimits limits = {Milliseconds{3000}, Milliseconds{3000}})
        : peer([afterOpening](ScriptedPeer& p) {
              p.open_session_with_process();
              afterOpening(p);
          })
    {
        DbkRet_t ret;
        client = RDbgClnt::connect(&sessionOps, 1, "127.0.0.1", peer.port(), "secret", limits, &ret);
        EXPECT_TRUE(client && ret.isOk());
        if (!client)
            return;
        DbkProcId_t id = 0;
        client->createProcess(&id, &procOps, "prog.exe", "", nullptr, nullptr, proc.receive(), &ret);
        EXPECT_TRUE(ret.isOk());
        EXPECT_EQ(id, 7u);
    }
    ~RemoteFixture()
    {
        proc = nullptr;
        client.reset();
    }

    DbkRet_t get_memory(uint8_t* buffer, uint32_t count, uint32_t* read)
    {
        DbkRet_t ret;
        proc->getMem(0x401000, count, buffer, read, &ret);
        return ret;
    }
    bool everything_gone()
    {
        return pump_until([&] { return journal.has("ntfyProcGone"); }) && journal.has("ntfyThreadGone 5") &&
               journal.has("ntfyProcObjectDeleted");
    }
};

Bytes memory_reply(const Received& request, uint32_t count, ByteSpan bytes)
{
    return PacketWriter::reply_to(request.packet.header())
        .word(0)
        .item(bytes)
        .word(count)
        .status(DbkRet_t::ok())
        .result(S_OK)
        .finish()
        .value();
}

class HostileServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = setDbkAlertBox([](const DbkAlert&) { return true; });
    }
    void TearDown() override { setDbkAlertBox(previous_); }
    DbkAlertBox previous_;
};

TEST_F(HostileServer, AnswersThatBreakTheProtocolEndTheConnection)
{
    const uint8_t four[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&, const Received&)> answer;
    };
    const Case cases[] = {
        {"oversized",
         [](ScriptedPeer& p, const Received& r) {
             Bytes reply = memory_reply(r, 0, {});
             platform::store<uint32_t>(reply.data() + 40, 1u << 30); // a variable part of a gigabyte
             p.send_raw(reply);
         }},
        {"wrong object id",
         [&](ScriptedPeer& p, const Received& r) {
             Bytes reply = memory_reply(r, 4, four);
             platform::store<uint32_t>(reply.data() + 16, 99);
             p.send_raw(reply);
         }},
        {"wrong sequence",
         [&](ScriptedPeer& p, const Received& r) {
             Bytes reply = memory_reply(r, 4, four);
             platform::store<uint32_t>(reply.data() + 28, r.packet.header().sequence + 40);
             p.send_raw(reply);
         }},
        {"count beyond its item", [&](ScriptedPeer& p, const Received& r) { p.send_raw(memory_reply(r, 8, four)); }},
        {"more than was asked for",
         [&](ScriptedPeer& p, const Received& r) {
             const uint8_t many[16] = {};
             p.send_raw(memory_reply(r, 16, many));
         }},
        {"item past the packet",
         [&](ScriptedPeer& p, const Received& r) {
             Bytes reply = memory_reply(r, 4, four);
             platform::store<uint32_t>(reply.data() + 48, 4000); // the item's length word
             p.send_raw(reply);
         }},
        {"close in the middle",
         [&](ScriptedPeer& p, const Received& r) {
             Bytes reply = memory_reply(r, 4, four);
             reply.resize(30);
             p.send_raw(reply);
             p.connection().close();
         }},
        {"call-back to an unknown proxy",
         [](ScriptedPeer& p, const Received&) {
             p.send_raw(
                 PacketWriter(RTrans::PROCCLNT_NTFYPROCGONE, Direction::request, 4000, p.connection().next_sequence())
                     .finish()
                     .value());
         }},
        {"completion naming an inspector that was never made",
         [](ScriptedPeer& p, const Received&) {
             WireErrInfo info;
             info.kind = static_cast<uint32_t>(DbkErrInfoKind::INSPECT_RESULT);
             info.payload[0] = 9;
             p.send_raw(encode_api_complete(p.sessionCallbackId, p.connection().next_sequence(), info).value());
         }},
        {"silence", [](ScriptedPeer&, const Received&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteFixture f(
            [&](ScriptedPeer& p) {
                auto request = p.next_request();
                if (request && request->packet.code() == RTrans::PROC_GETMEM)
                    c.answer(p, *request);
            },
            {Milliseconds{400}, Milliseconds{400}});
        ASSERT_TRUE(f.proc);
        uint8_t buffer[8] = {};
        uint32_t read = 77;
        EXPECT_TRUE(is_connection_error(f.get_memory(buffer, 8, &read)));
        EXPECT_EQ(read, 0u);
        EXPECT_TRUE(f.everything_gone());
        // Once closed, every operation fails at once.
        DbkRet_t ret;
        f.proc->run(&ret);
        EXPECT_TRUE(is_connection_error(ret));
    }
}

// A call-back that the client does not serve raises the kernel's assertion, named after the proxy operation, and is
// left unanswered: an answer would be a reply of an unknown message to the server. The session goes on.
TEST_F(HostileServer, CallBacksThatTheClientDoesNotServeRaiseTheAssertionAndGetNoAnswer)
{
    std::vector<std::string> alerts;
    setDbkAlertBox([&](const DbkAlert& alert) {
        alerts.push_back(alert.text);
        return true;
    });
    const std::pair<RTrans, const char*> unserved[] = {
        {RTrans::SESSIONCLNT_PROCSPAWN, "DBK not implemented: DbkClntProxy::procSpawn_proxy"},
        {RTrans::SESSIONCLNT_EVALDLLHINST, "DBK not implemented: DbkClntProxy::evalDllHInst_proxy"},
        {RTrans::LINKUNITCLNT_NTFYCOMPUNITDELTA, "DBK not implemented: LinkUnitClntProxy::ntfyCompUnitDelta_proxy"},
        {RTrans::THREADCLNT_SCOPEITER, "DBK not implemented: ThreadClntProxy::scopeIter_proxy"},
    };
    const uint8_t bytes[4] = {1, 2, 3, 4};
    RemoteFixture f([&](ScriptedPeer& p) {
        for (int round = 0; round < 2; ++round) {
            auto request = p.next_request();
            ASSERT_TRUE(request);
            if (round == 0) {
                for (const auto& [code, text] : unserved) {
                    Bytes callBack = PacketWriter(RTrans::PROCCLNT_NTFYPROCGONE, Direction::request,
                                                  p.sessionCallbackId, p.connection().next_sequence())
                                         .finish()
                                         .value();
                    platform::store<uint32_t>(callBack.data() + 24, static_cast<uint32_t>(code));
                    p.send_raw(callBack);
                }
            }
            p.send_raw(memory_reply(*request, 4, bytes));
        }
    });
    for (int round = 0; round < 2; ++round) {
        uint8_t buffer[4] = {};
        uint32_t read = 0;
        EXPECT_TRUE(f.get_memory(buffer, 4, &read).isOk()) << "round " << round;
        EXPECT_EQ(read, 4u);
    }
    ASSERT_EQ(alerts.size(), std::size(unserved));
    for (size_t i = 0; i < alerts.size(); ++i)
        EXPECT_NE(alerts[i].find(unserved[i].second), std::string::npos) << alerts[i];
}

TEST_F(HostileServer, AReplySplitIntoPiecesAfterACallBackIsAssembled)
{
    RemoteFixture f([](ScriptedPeer& p) {
        auto request = p.next_request();
        ASSERT_TRUE(request);
        auto answer = p.call(PacketWriter(RTrans::PROCCLNT_FINDLINECODESITER, Direction::request, p.procCallbackId,
                                          p.connection().next_sequence())
                                 .word(0x401234)
                                 .finish());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->packet.word(0), 1u);
        const uint8_t bytes[6] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10};
        p.send_raw(memory_reply(*request, 6, bytes), 3); // even the header comes in pieces
    });
    uint8_t buffer[6] = {};
    uint32_t read = 0;
    DbkRet_t ret = f.get_memory(buffer, 6, &read);
    EXPECT_TRUE(ret.isOk());
    ASSERT_EQ(read, 6u);
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(buffer[5], 0x10);
    EXPECT_TRUE(f.journal.has("findLineCodesIter 4198964"));
}

// A completion's texts can be read after its call-back, until the next completion; one of an inspector that was
// deleted while its call ran names none and is delivered without an inspector.
TEST_F(HostileServer, CompletionsKeepTheirTextsAndMayComeForADeletedInspector)
{
    RemoteFixture f([](ScriptedPeer& p) {
        auto request = p.next_request();
        ASSERT_TRUE(request);
        WireErrInfo deleted;
        deleted.kind = static_cast<uint32_t>(DbkErrInfoKind::INSPECT_RESULT);
        deleted.deferredNumber = 4;
        deleted.payload[0] = 0xFFFFFFFF;
        ASSERT_TRUE(p.call(encode_api_complete(p.sessionCallbackId, p.connection().next_sequence(), deleted)));
        WireErrInfo evaluated;
        evaluated.kind = static_cast<uint32_t>(DbkErrInfoKind::EVAL_RESULT);
        evaluated.deferredNumber = 6;
        evaluated.resultText = std::string(40, '7'); // longer than a string keeps in place
        ASSERT_TRUE(p.call(encode_api_complete(p.sessionCallbackId, p.connection().next_sequence(), evaluated)));
        const uint8_t bytes[2] = {1, 2};
        p.send_raw(memory_reply(*request, 2, bytes));
    });
    uint8_t buffer[2] = {};
    uint32_t read = 0;
    EXPECT_TRUE(f.get_memory(buffer, 2, &read).isOk());
    EXPECT_EQ(read, 2u);
    ASSERT_EQ(f.sessionOps.completions.size(), 2u);
    EXPECT_EQ(f.sessionOps.completions[0].kind, DbkErrInfoKind::INSPECT_RESULT);
    EXPECT_EQ(f.sessionOps.completions[0].payload.inspect.inspector, nullptr);
    ASSERT_NE(f.sessionOps.completions[1].payload.eval.resultText, nullptr);
    EXPECT_EQ(std::string(f.sessionOps.completions[1].payload.eval.resultText), std::string(40, '7'));
}

TEST_F(HostileServer, AReplyThatOvertakesANestedRequestsReplyWaitsForItsCall)
{
    RemoteFixture f([](ScriptedPeer& p) {
        auto getMem = p.next_request();
        ASSERT_TRUE(getMem);
        // The call-back makes the client ask for the thread's server id; the server answers the outer request first.
        p.connection().set_request_handler([&](const Received& nested) {
            const uint8_t bytes[4] = {9, 8, 7, 6};
            p.send_raw(memory_reply(*getMem, 4, bytes));
            EXPECT_EQ(nested.packet.code(), RTrans::PROC_GETTHREAD);
            p.reply(PacketWriter::reply_to(nested.packet.header()).word(8).word(0).finish());
        });
        auto answer = p.call(PacketWriter(RTrans::PROCCLNT_STOPONFIRSTADDR, Direction::request, p.procCallbackId,
                                          p.connection().next_sequence())
                                 .word(0x401000)
                                 .word(8)
                                 .finish());
        EXPECT_TRUE(answer);
        p.keep_requests();
    });
    uint8_t buffer[4] = {};
    uint32_t read = 0;
    EXPECT_TRUE(f.get_memory(buffer, 4, &read).isOk());
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_TRUE(f.journal.has("stopOnFirstAddr 4198400 thread 5"));
}

TEST_F(HostileServer, SetMemOfTenBytesHasItsFixedAndVariableSizes)
{
    PacketHeader seen;
    RemoteFixture f([&](ScriptedPeer& p) {
        auto request = p.next_request();
        ASSERT_TRUE(request);
        seen = request->packet.header();
        p.reply(PacketWriter::reply_to(seen).word(10).status(DbkRet_t::ok()).result(S_OK).finish());
    });
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint32_t written = 0;
    DbkRet_t ret;
    f.proc->setMem(0x402000, 10, bytes, &written, &ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(seen.code, static_cast<uint32_t>(RTrans::PROC_SETMEM));
    EXPECT_EQ(seen.objectId, 3u);
    EXPECT_EQ(seen.fixedSize, 56u);
    EXPECT_EQ(seen.variableSize, 32u);
}

// A getMem reply and a call-back that comes before it, each damaged in every way and sent as the server's last
// packet before it closes: whatever the client makes of it, the read ends, with at most the bytes asked for or with
// ERR 25 and none, and the process is announced gone.
TEST_F(HostileServer, DamagedRepliesAndCallBacksEndInAnAnswerOrAClose)
{
    const uint8_t bytes[6] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10};
    Bytes reply, callBack;
    {
        RemoteFixture f([&](ScriptedPeer& p) {
            auto request = p.next_request();
            ASSERT_TRUE(request);
            reply = memory_reply(*request, 6, bytes);
            callBack = PacketWriter(RTrans::PROCCLNT_STOPONFIRSTADDR, Direction::request, p.procCallbackId,
                                    p.connection().next_sequence())
                           .word(0x401000)
                           .word(8)
                           .finish()
                           .value();
            p.send_raw(reply);
        });
        uint8_t buffer[6] = {};
        uint32_t read = 0;
        ASSERT_TRUE(f.get_memory(buffer, 6, &read).isOk());
    }
    // Each fixture plays the same opening, so the sequence numbers of both packets are the same in every round.
    size_t made = 0;
    const auto play = [&](bool callBackFirst) {
        return [&, callBackFirst](const std::vector<uint8_t>& damaged, std::string_view what) {
            SCOPED_TRACE(what);
            RemoteFixture f([&](ScriptedPeer& p) {
                if (!p.next_request())
                    return;
                if (callBackFirst)
                    p.send_raw(damaged);
                p.send_raw(callBackFirst ? reply : damaged);
                p.connection().close();
            });
            ASSERT_TRUE(f.proc);
            uint8_t buffer[6] = {};
            uint32_t read = 77;
            const DbkRet_t ret = f.get_memory(buffer, 6, &read);
            // A damaged status word is the server's answer as it stands.
            ASSERT_LE(read, 6u);
            ASSERT_TRUE(!is_connection_error(ret) || read == 0) << read;
            ASSERT_TRUE(f.everything_gone());
        };
    };
    made += qz::test::for_each_damage(reply, {.rounds = 250, .seed = 3}, play(false));
    made += qz::test::for_each_damage(callBack, {.rounds = 250, .seed = 4}, play(true));
    std::printf("damaged remote packets: %zu\n", made);
}

TEST_F(HostileServer, AClosedServerTakesEveryProcessAwayWithoutARequestPending)
{
    RemoteFixture f([](ScriptedPeer& p) { p.connection().close(); });
    EXPECT_TRUE(f.everything_gone());
    EXPECT_FALSE(f.client->connected());
}

TEST(RemoteConnect, NobodyListeningIsAConnectionError)
{
    std::string problem;
    auto listener = Listener::listen("127.0.0.1", 0, &problem);
    ASSERT_TRUE(listener);
    uint16_t port = listener->port();
    listener.reset(); // the port is free again, and nobody answers there
    Journal journal;
    RecordingSessionOps ops(journal);
    DbkRet_t ret;
    EXPECT_FALSE(RDbgClnt::connect(&ops, 1, "127.0.0.1", port, "", {}, &ret));
    EXPECT_TRUE(is_connection_error(ret));
    EXPECT_FALSE(RDbgClnt::connect(&ops, 1, "no-such-host.invalid", port, "", {}, &ret));
    EXPECT_TRUE(is_connection_error(ret));
}

} // namespace
} // namespace qz::dbk::remote::testing
