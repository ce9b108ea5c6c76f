// ORB events through the kernel's interfaces. A debugged ORB client stops at each of its events on the ORB event
// breakpoint, and each event is in its event log; events of a program that the session does not debug make a
// pseudo-process that stops on its breakpoint, runs on, and steps from event to event.
#include "debugger/win32src/orb_ole/dbkorbevent.h"
#include "platform/paths.h"
#include "support/dkorbev41/orb_event_sender.h"
#include "tests/kernel/host_family.h"
#include "tests/kernel/remote_calls.h"
#include "tests/kernel/remote_server.h"

#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qz::test {
namespace {

using orbev::OrbEventInfo;
using orbev::OrbEventSender;

constexpr uint32_t Bind = 18, BindSucceeded = 20, ClientSendRequest = 1, ClientReceiveReply = 4;

// The kinds in the process's event log, oldest first; each ORB record's texts are where its words say.
std::vector<uint32_t> logged_orb_kinds(IDbkProc* proc, std::vector<std::string>* interfaces = nullptr)
{
    std::vector<uint32_t> kinds;
    for (;;) {
        DbkLogEvent event;
        uint32_t more = 0;
        proc->getNextEvent(&event, &more);
        if (!more)
            break;
        if (event.kind != DbkLogEvent::ORB_EVENT)
            continue;
        uint32_t words[10];
        std::memcpy(words, event.body, sizeof words);
        kinds.push_back(words[0]);
        const uint32_t offset = words[4]; // the interface text of the kinds that are logged here
        if (interfaces && offset >= 68 && offset < sizeof event)
            interfaces->push_back(reinterpret_cast<const char*>(&event) + offset);
    }
    return kinds;
}

// A 32-bit word of the program's memory; 0 when it cannot be read.
uint32_t word_at(IDbkProc* proc, uint32_t address)
{
    uint32_t value = 0, moved = 0;
    DbkRet_t ret;
    proc->getMem(address, 4, reinterpret_cast<uint8_t*>(&value), &moved, &ret);
    return moved == 4 ? value : 0;
}

// Where the program has an export of the module loaded at `base`, read from the module's export table in the
// program's memory; 0 when it has none of that name.
uint32_t export_address(IDbkProc* proc, uint32_t base, const std::string& name)
{
    const uint32_t headers = base + word_at(proc, base + 0x3C);
    const uint32_t table = base + word_at(proc, headers + 24 + 96); // the first entry of the data directory
    const uint32_t names = word_at(proc, table + 24), functions = base + word_at(proc, table + 28);
    const uint32_t nameTable = base + word_at(proc, table + 32), ordinals = base + word_at(proc, table + 36);
    for (uint32_t i = 0; i < names && i < 64; ++i) {
        char text[64] = {};
        uint32_t moved = 0;
        DbkRet_t ret;
        proc->getMem(base + word_at(proc, nameTable + 4 * i), sizeof text - 1, reinterpret_cast<uint8_t*>(text), &moved,
                     &ret);
        if (name == text)
            return base + word_at(proc, functions + 4 * (word_at(proc, ordinals + 2 * i) & 0xFFFF));
    }
    return 0;
}

// The base address of the module of that name, from the process's log of loaded modules, which this drains.
uint32_t module_base(KernelClient& client, const char* name)
{
    for (const DbkLogEvent& event : client.drainLog()) {
        const std::string module(platform::file_name_of(reinterpret_cast<const char*>(event.body)));
        if (event.kind == DbkLogEvent::MODULE_LOADED && strcasecmp(module.c_str(), name) == 0) {
            uint32_t base = 0;
            std::memcpy(&base, event.body + 256 + 4, 4);
            return base;
        }
    }
    return 0;
}

// The ORB records of the process's event log, oldest first, and the words of one: a number, or a text at the offset
// from the record's start that the word holds.
std::vector<DbkLogEvent> orb_records(IDbkProc* proc)
{
    std::vector<DbkLogEvent> records;
    for (;;) {
        DbkLogEvent event;
        uint32_t more = 0;
        proc->getNextEvent(&event, &more);
        if (!more)
            return records;
        if (event.kind == DbkLogEvent::ORB_EVENT)
            records.push_back(event);
    }
}

uint32_t orb_word(const DbkLogEvent& event, int number)
{
    uint32_t word = 0;
    std::memcpy(&word, event.body + 4 * number, 4);
    return word;
}

std::string orb_text(const DbkLogEvent& event, int number)
{
    const uint32_t offset = orb_word(event, number);
    if (offset < 68 || offset >= sizeof event)
        return "(no text at " + std::to_string(offset) + ")";
    const char* text = reinterpret_cast<const char*>(&event) + offset;
    return std::string(text, strnlen(text, sizeof event - offset));
}

DbkOption orb_tracing(const uint32_t& on)
{
    DbkOption option;
    option.kind = DbkProcOpt::ORB_TRACING;
    option.value = reinterpret_cast<uintptr_t>(&on);
    return option;
}

// On this machine and through a debug server of this machine.
class OrbDebugging : public SessionOnEachHost {
protected:
    // Debugs the ORB client against a server that runs undebugged beside it, stopped at its first instruction.
    void startClient()
    {
        place(client_);
        run("qzrun " + built_file("tests/fixtures/orbserver.exe") + " bank > server.out 2>&1 < /dev/null &");
        ASSERT_TRUE(client_.create(built_file("tests/fixtures/orbclient.exe"), "bank", path()).isOk());
        ASSERT_TRUE(client_.waitForStop());
        static const uint32_t on = 1;
        const DbkOption option = orb_tracing(on);
        DbkRet_t ret;
        client_.proc()->setOpt(&option, &ret);
        ASSERT_TRUE(ret.isOk());
    }

    // The breakpoint's call-back object outlives the session, which holds it until it ends.
    CountingBkPtClient breakpoint_;
    KernelClient client_;
};

TEST_P(OrbDebugging, EachEventOfADebuggedClientStopsOnTheBreakpointAndIsLogged)
{
    startClient();
    CountingBkPtClient& breakpoint = breakpoint_;
    IDbkOrbEvBkPt* bkPt = nullptr;
    client_.proc()->setOrbEvBkPt(&breakpoint, &bkPt);
    ASSERT_NE(bkPt, nullptr);
    std::vector<uint32_t> stoppedKinds;
    uint32_t notifyAddress = 0;
    DbkRet_t ret;
    client_.proc()->run(&ret);
    while (client_.waitFor(
               [&] {
                   return client_.count("ntfyThread(2)") > stoppedKinds.size() + 1 ||
                          client_.has("ntfyProcObjectDeleted");
               },
               "an ORB stop or the end") &&
           !client_.has("ntfyProcObjectDeleted")) {
        DbkOrbEvent event;
        bkPt->occurInfo(&event, &ret);
        ASSERT_TRUE(ret.isOk());
        stoppedKinds.push_back(event.kind);
        IDbkThread* thread = client_.mainThread();
        EXPECT_EQ(client_.whyStopped(thread), static_cast<uint32_t>(DbkTStop::AT_BP));
        // The breakpoint replaces the one-byte instruction three bytes into the notification routine; the thread
        // stands one byte past it, four bytes in, on the routine's `pop ebp`.
        if (notifyAddress == 0)
            notifyAddress =
                export_address(client_.proc(), module_base(client_, "dbgi_v.dll"), "_NotifyDebuggerOfORBEvent");
        EXPECT_NE(notifyAddress, 0u);
        EXPECT_EQ(client_.eip(thread), notifyAddress + 4);
        char text[64] = {};
        uint32_t length = 0, flags = 0;
        client_.proc()->disasmAt(DbkAddr_t::flat(client_.eip(thread)), text, sizeof text, &length, &flags, &ret);
        EXPECT_STREQ(text, "pop ebp");
        // The debug-interface library has no debug information: the place is named by its export.
        char name[128] = {};
        uint32_t found = 0;
        client_.proc()->getNearestSymName(client_.eip(thread), name, sizeof name, &found);
        EXPECT_EQ(found, 1u);
        EXPECT_STREQ(name, "dbgi_v._NotifyDebuggerOfORBEvent + 0x4");
        if (stoppedKinds.size() == 3) {
            // The event's texts are words of the server's memory, which a remote client does not receive.
            if (!remote()) {
                EXPECT_STREQ(event.word(4).text, "IDL:Bank/Account:1.0");
                EXPECT_STREQ(event.word(6).text, "deposit");
            }
            EXPECT_EQ(event.word(7).number, 1u);
        }
        client_.proc()->run(&ret);
        ASSERT_TRUE(ret.isOk());
    }
    const std::vector<uint32_t> expected = {Bind,
                                            BindSucceeded,
                                            ClientSendRequest,
                                            ClientReceiveReply,
                                            ClientSendRequest,
                                            ClientReceiveReply,
                                            ClientSendRequest,
                                            ClientReceiveReply};
    EXPECT_EQ(stoppedKinds, expected);
    EXPECT_EQ(breakpoint.hits, 8);
    bkPt->Release();
}

TEST_P(OrbDebugging, EventsAreLoggedWithTheirTextsAndTracingOffEndsThem)
{
    startClient();
    CountingBkPtClient& breakpoint = breakpoint_;
    breakpoint.stop = false;
    breakpoint.stopsWanted = 1;
    IDbkOrbEvBkPt* bkPt = nullptr;
    client_.proc()->setOrbEvBkPt(&breakpoint, &bkPt);
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitFor([&] { return client_.count("ntfyThread(2)") == 2; }, "the stop on the bind"));
    std::vector<std::string> interfaces;
    EXPECT_EQ(logged_orb_kinds(client_.proc(), &interfaces), std::vector<uint32_t>{Bind});
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0], "IDL:Bank/Account:1.0");
    EXPECT_TRUE(client_.has("ntfyNewEventLogData"));

    static const uint32_t off = 0;
    const DbkOption option = orb_tracing(off);
    client_.proc()->setOpt(&option, &ret);
    EXPECT_TRUE(ret.isOk());
    client_.proc()->run(&ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(breakpoint.hits, 1);
    EXPECT_EQ(read("server.out"), "served 2\n");
    bkPt->Release();
}

// The traced-events mask sets the window-message hooks and chooses nothing else: with no bit set, the ORB events, the
// library that the ORB loads for them and the end of the process are all logged.
TEST_P(OrbDebugging, EveryKindButWindowMessagesIsLoggedWhateverTheTracedEventsMask)
{
    startClient();
    static const uint32_t none = 0;
    const DbkOption mask{sizeof(DbkOption), DbkProcOpt::TRACED_EVENTS_MASK, reinterpret_cast<uintptr_t>(&none)};
    DbkRet_t ret;
    client_.proc()->setOpt(&mask, &ret);
    ASSERT_TRUE(ret.isOk());
    client_.drainLog();
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    std::vector<uint32_t> orbKinds;
    std::vector<std::string> modules;
    bool ended = false;
    for (const DbkLogEvent& event : client_.drainLog()) {
        if (event.kind == DbkLogEvent::ORB_EVENT)
            orbKinds.push_back(event.body[0]);
        if (event.kind == DbkLogEvent::MODULE_LOADED)
            modules.emplace_back(platform::file_name_of(reinterpret_cast<const char*>(event.body)));
        ended = ended || event.kind == DbkLogEvent::PROCESS_ENDED;
    }
    EXPECT_EQ(orbKinds.size(), 8u);
    EXPECT_THAT(modules, testing::Contains(testing::StrCaseEq("dbgi_v.dll")));
    EXPECT_TRUE(ended);
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, OrbDebugging, each_host(), host_name);

// On this machine and through a debug server of this machine, with both programs in one session.
class OrbStepping : public SessionOnEachHost {};

// From the servant, the thread goes back to the client by statement steps, or by a return from the function.
TEST_P(OrbStepping, AStepIntoARequestContinuesInTheServerAndLeavingTheServantContinuesInTheClient)
{
    for (const bool byReturn : {false, true}) {
        SCOPED_TRACE(byReturn ? "by return" : "by steps");
        [&] {
            const uint32_t callLine = fixture_line("orbclient.c", "\"deposit\", 30");
            KernelClient client;
            place(client);
            static const uint32_t on = 1;
            const DbkOption option = orb_tracing(on);
            DbkRet_t ret;
            ASSERT_TRUE(client.create(built_file("tests/fixtures/orbclient.exe"), "bank", path()).isOk());
            ASSERT_TRUE(client.waitForStop());
            client.proc()->setOpt(&option, &ret);
            LineBreak atCall("orbclient.c", callLine);
            IDbkSrcBkPt* bkPt = nullptr;
            client.proc()->newSrcBkPt(&atCall, 0, &bkPt);
            ASSERT_NE(bkPt, nullptr);
            DbkProcId_t serverId = 0;
            client.session()->createProcess(&serverId, &client, client.host,
                                            built_file("tests/fixtures/orbserver.exe").c_str(), "bank", nullptr,
                                            path().c_str(), &ret);
            IDbkProc* server = nullptr;
            client.session()->getProc(serverId, &server, &ret);
            ASSERT_NE(server, nullptr);
            ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") == 2; }, "the server's first stop"));
            server->setOpt(&option, &ret);
            server->run(&ret);
            client.proc()->run(&ret);
            ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") == 3; }, "the stop at the request"));
            IDbkThread* caller = client.mainThread();
            ASSERT_EQ(line_of(client.proc(), caller, client), callLine);

            // Into the servant through the request, and out of it on the reply, after the request.
            const ServerFunction servant{"orbserver.c", "static int deposit", "static int withdraw"};
            if (byReturn)
                return_across(client, server, servant, callLine, 2, 3);
            else
                step_across(client, server, servant, callLine, 2, 3);
            bkPt->Release();
            server->Release();
        }();
    }
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, OrbStepping, each_host_of_two_programs(), host_name);

// A port that nothing listens on now, for the kernel's ORB listener: below the range from which the system hands out
// ports of its own, so that no other program's socket takes it before the listener does.
int free_port()
{
    std::random_device random;
    for (;;) {
        const int port = 20000 + static_cast<int>(random() % 12000);
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(socket);
        if (free)
            return port;
    }
}

// A client that takes on the processes that the kernel adds by itself, and keeps apart the pseudo-process's stops.
class PseudoProcessClient : public KernelClient {
public:
    HResult procSpawn(IDbkProc* proc, IDbkProcClntOps** clntOps) override
    {
        calls.push_back("procSpawn");
        proc->AddRef();
        spawned = proc;
        *clntOps = static_cast<IDbkProcClntOps*>(this);
        if (breakpointOnSpawn)
            proc->setOrbEvBkPt(breakpointOnSpawn, &bkPt);
        return platform::S_OK;
    }
    IDbkProc* spawned = nullptr;
    // Set before the pseudo-process's first event is handled, when the client gives one.
    IDbkBkPtClntOps* breakpointOnSpawn = nullptr;
    IDbkOrbEvBkPt* bkPt = nullptr;
};

// An event with the words of its kind: a bind, a request or its reply.
OrbEventInfo event_of(uint32_t kind, uint32_t requestId)
{
    OrbEventInfo event;
    event.kind = kind;
    event.process_id = 0x4242;
    event.thread_id = 7;
    event.word(3).text = "farhost";
    event.word(4).text = "IDL:Bank/Account:1.0";
    event.word(5).text = "savings";
    if (kind == Bind) {
        event.word(6).text = "bank";
    } else if (kind == ClientReceiveReply) {
        event.word(6).number = requestId;
        event.word(7).number = 30;
        event.word(8).text = "";
    } else {
        event.word(6).text = "deposit";
        event.word(7).number = requestId;
    }
    return event;
}

class OrbPseudoProcess : public KernelSession {
protected:
    // A debugged ORB program switches the kernel's ORB listener on, at a free port whose address this returns (empty
    // when the program could not start); the program stays stopped at its first instruction.
    std::string startListener(PseudoProcessClient& client)
    {
        const std::string address = "127.0.0.1:" + std::to_string(free_port());
        setenv(orbev::address_variable, address.c_str(), 1);
        if (!client.create(built_file("tests/fixtures/orbclient.exe"), "bank", path()).isOk() || !client.waitForStop())
            return "";
        static const uint32_t on = 1;
        const DbkOption option = orb_tracing(on);
        DbkRet_t ret;
        client.proc()->setOpt(&option, &ret);
        return address;
    }
};

TEST_F(OrbPseudoProcess, EventsOfAProgramNotDebuggedStopRunAndStepFromEventToEvent)
{
    // The program's thread goes after the session, whose end lets a send that still waits return.
    std::atomic<int> sent{0};
    std::atomic<bool> connected{false}, armed{false};
    std::jthread program;
    PseudoProcessClient client;
    const std::string address = startListener(client);
    ASSERT_FALSE(address.empty());
    DbkRet_t ret;

    program = std::jthread([&] {
        std::optional<OrbEventSender> sender;
        for (int attempt = 0; attempt < 500 && !sender; ++attempt) {
            sender = OrbEventSender::connect(address, {0x4242, 7, "farhost"});
            if (!sender)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        connected = sender.has_value();
        if (!sender)
            return;
        // The last binds with texts that do not all fit into a log record.
        static const std::string interface(100, 'i'), object(100, 'o'), reference(100, 'r');
        OrbEventInfo longBind = event_of(Bind, 0);
        longBind.word(4).text = interface.c_str();
        longBind.word(5).text = object.c_str();
        longBind.word(6).text = reference.c_str();
        for (const OrbEventInfo& event : {event_of(Bind, 0), event_of(ClientSendRequest, 1),
                                          event_of(ClientReceiveReply, 1), event_of(ClientSendRequest, 2), longBind}) {
            // The program goes on with its second event once the test has set the breakpoint.
            for (int wait = 0; sent == 1 && !armed && wait < 500; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (sender->send(event))
                ++sent;
        }
    });
    // The first event makes the pseudo-process; without a breakpoint its program goes on.
    const bool spawned = client.waitFor([&] { return client.spawned != nullptr; }, "the pseudo-process");
    unsetenv(orbev::address_variable); // the listener has read it by now
    ASSERT_TRUE(spawned);
    IDbkProc* orb = client.spawned;
    uint32_t kind = 0, subKind = 0;
    orb->procType(&kind, &subKind);
    EXPECT_EQ(kind, 4u);
    CountingBkPtClient breakpoint;
    IDbkOrbEvBkPt* bkPt = nullptr;
    orb->setOrbEvBkPt(&breakpoint, &bkPt);
    uint32_t verified = 0;
    bkPt->isVerified(&verified);
    EXPECT_EQ(verified, 1u);
    armed = true;

    // The next event stops on the breakpoint, and the program waits in it until the process runs.
    const size_t stopsBefore = client.count("ntfyThread(2)");
    ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") > stopsBefore; }, "the ORB stop"));
    EXPECT_EQ(sent.load(), 1);
    DbkThreadId_t ids[4] = {};
    uint32_t count = 0;
    orb->getThreadIds(ids, 4, &count, &ret);
    ASSERT_EQ(count, 1u);
    IDbkThread* thread = nullptr;
    orb->getThread(ids[0], &thread);
    uint32_t mask = 0;
    thread->whyStoppedMask(&mask);
    EXPECT_EQ(mask, static_cast<uint32_t>(DbkTStop::DbkTStop_ORB_EVENT));
    uint32_t frames = 0;
    thread->getCallCount(&frames);
    EXPECT_EQ(frames, 1u);
    char header[256] = {};
    thread->getCallHeader(1, header, sizeof header);
    EXPECT_STREQ(header, "ClientSendRequest: request: 1, operation deposit, interface: IDL:Bank/Account:1.0, object: "
                         "savings, machine: farhost, process: 16962, thread: 7");

    // A step waits for the next event and a second one meanwhile is refused; the program goes on when the process
    // runs, and the step stops it at its next event.
    breakpoint.stop = false;
    thread->stmtStep(0, &ret);
    EXPECT_TRUE(ret.isOk());
    DbkRet_t second;
    thread->stmtStep(0, &second);
    EXPECT_EQ(second.errCode(), DbkErr::busy);
    EXPECT_EQ(sent.load(), 1) << "the step let the program go on by itself";
    const size_t stopsAtStep = client.count("ntfyThread(2)");
    orb->run(&ret);
    EXPECT_TRUE(ret.isOk());
    ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") > stopsAtStep; }, "the ORB step"));
    EXPECT_EQ(sent.load(), 2);
    thread->getCallHeader(1, header, sizeof header);
    EXPECT_EQ(std::string(header).substr(0, 40), "ClientRecieveREply: request: 1, interfac");
    // The step that ended is over: another one starts, and again ends at the next event.
    thread->stmtStep(0, &ret);
    EXPECT_TRUE(ret.isOk());
    const size_t stopsAtSecond = client.count("ntfyThread(2)");
    orb->run(&ret);
    ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") > stopsAtSecond; }, "the second step"));
    EXPECT_EQ(sent.load(), 3);

    // Run lets the program go on; its last event is then sent.
    orb->run(&ret);
    EXPECT_TRUE(ret.isOk());
    ASSERT_TRUE(client.waitFor([&] { return sent.load() == 5; }, "the program's last event"));
    program.join();
    EXPECT_TRUE(connected.load());
    const std::vector<DbkLogEvent> records = orb_records(orb);
    std::vector<uint32_t> kinds;
    for (const DbkLogEvent& record : records)
        kinds.push_back(orb_word(record, 0));
    ASSERT_EQ(kinds, (std::vector<uint32_t>{Bind, ClientSendRequest, ClientReceiveReply, ClientSendRequest, Bind}));
    // The reply's request id and result are numbers; its texts lie behind its words, where they say.
    const DbkLogEvent& reply = records[2];
    EXPECT_EQ(orb_word(reply, 1), 0x4242u);
    EXPECT_EQ(orb_word(reply, 6), 1u);
    EXPECT_EQ(orb_word(reply, 7), 30u);
    EXPECT_EQ(orb_text(reply, 3), "farhost");
    EXPECT_EQ(orb_text(reply, 4), "IDL:Bank/Account:1.0");
    EXPECT_EQ(orb_text(reply, 5), "savings");
    EXPECT_EQ(orb_text(reply, 8), "");
    EXPECT_EQ(orb_text(records[0], 6), "bank"); // the bind's object reference
    EXPECT_EQ(orb_text(records[1], 6), "deposit");
    EXPECT_EQ(orb_word(records[1], 7), 1u);
    for (size_t at = 56; at < 68; ++at)
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&reply)[at], 0) << at;
    // Texts that do not all fit are each cut to their first 25 characters.
    EXPECT_EQ(orb_text(records[4], 3), "farhost");
    EXPECT_EQ(orb_text(records[4], 4), std::string(25, 'i'));
    EXPECT_EQ(orb_text(records[4], 6), std::string(25, 'r'));

    // What the pseudo-process lacks answers OK with empty results after the box, each with its own text; the kernel
    // module's box reports on the standard error stream.
    testing::internal::CaptureStderr();
    uint8_t bytes[4] = {1, 2, 3, 4};
    uint32_t moved = 7;
    orb->getMem(0x401000, 4, bytes, &moved, &ret);
    EXPECT_EQ(moved, 0u);
    IDbkDisasm* disasm = reinterpret_cast<IDbkDisasm*>(&moved);
    EXPECT_EQ(orb->getDisasm(&disasm), platform::S_OK);
    EXPECT_EQ(disasm, nullptr);
    IDbkQGEvBkPt* checker = nullptr;
    orb->setQGEvBkPt(&breakpoint, &checker);
    EXPECT_EQ(checker, nullptr);
    thread->run(&ret);
    DbkCodePos start = {1, 2, 3}, end = {1, 2, 3}, position = {1, 2, 3};
    uint32_t flags = 9;
    thread->getCallPos(1, &start, &end, &flags, &position);
    EXPECT_EQ(position.line, 0u);
    thread->setEvaluator(nullptr, &ret);
    IDbkTContext* context = nullptr;
    thread->getContext(&context);
    ASSERT_NE(context, nullptr);
    uint32_t fault = 5;
    context->faultNo(&fault);
    EXPECT_EQ(fault, 0u);
    context->Release();
    const std::string alerts = testing::internal::GetCapturedStderr();
    const std::vector<std::string> expected = {"\"DBK not implemented:  OrbProc::getMem\"",
                                               "\"DBK not implemented:  OrbProc::getDisasm\"",
                                               "\"DBK call of stub unexpected: OrbProc::verifyQGBkPt\"",
                                               "\"DBK call of stub unexpected:  OrbThread::run\"",
                                               "\"DBK call of stub unexpected: OrbStackSource::getCallPos\"",
                                               "\"DBK not implemented: OrbThread::setEvaluator\"",
                                               "\"DBK not implemented:  OrbTContext::faultNo\""};
    size_t at = 0;
    for (const std::string& text : expected) {
        const size_t found = alerts.find(text, at);
        EXPECT_NE(found, std::string::npos) << text << " in order in\n" << alerts;
        at = found == std::string::npos ? at : found;
    }
    thread->Release();
    bkPt->Release();
    orb->Release();
}

// An ORB event breakpoint set while the pseudo-process is announced is in place for its first event: the program
// waits in that event until the pseudo-process runs.
TEST_F(OrbPseudoProcess, ABreakpointSetAsThePseudoProcessArrivesStopsItsFirstEvent)
{
    std::atomic<bool> sent{false};
    std::jthread program;
    PseudoProcessClient client;
    CountingBkPtClient breakpoint;
    client.breakpointOnSpawn = &breakpoint;
    const std::string address = startListener(client);
    ASSERT_FALSE(address.empty());
    program = std::jthread([&] {
        std::optional<OrbEventSender> sender;
        for (int attempt = 0; attempt < 500 && !sender; ++attempt) {
            sender = OrbEventSender::connect(address, {0x4242, 7, "farhost"});
            if (!sender)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sent = sender && sender->send(event_of(Bind, 0));
    });
    const bool stopped = client.waitFor([&] { return client.spawned && client.count("ntfyThread(2)") == 2; },
                                        "the stop at the first event");
    unsetenv(orbev::address_variable);
    ASSERT_TRUE(stopped);
    ASSERT_NE(client.bkPt, nullptr);
    EXPECT_EQ(breakpoint.hits, 1);
    EXPECT_FALSE(sent.load());
    DbkThreadId_t id = 0;
    uint32_t count = 0;
    DbkRet_t ret;
    client.spawned->getThreadIds(&id, 1, &count, &ret);
    IDbkThread* thread = nullptr;
    client.spawned->getThread(id, &thread);
    ASSERT_NE(thread, nullptr);
    char header[256] = {};
    thread->getCallHeader(1, header, sizeof header);
    EXPECT_EQ(std::string(header).substr(0, 37), "Bind: interface: IDL:Bank/Account:1.0");
    client.spawned->run(&ret);
    EXPECT_TRUE(client.waitFor([&] { return sent.load(); }, "the program's event to return"));
    program.join();
    thread->Release();
    client.bkPt->Release();
    client.spawned->Release();
}

// A program that reaches the listener is attached natively when it can be: its events then go on at once, since the
// debugger learns them at its own notification breakpoint, and no pseudo-process is made. An old host that debugs a
// native program already attaches no other: the program shows as a pseudo-process there.
class OrbNativeAttach : public HostFamily, public OrbPseudoProcess {};

TEST_P(OrbNativeAttach, AProgramThatReachesTheListenerIsAttachedNativelyWhereItsHostAllows)
{
    const std::string spinner = compile("spin");
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], 1);
        close(output[0]);
        execlp("qzrun", "qzrun", spinner.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    char line[16] = {};
    ASSERT_GT(::read(output[0], line, sizeof line - 1), 0); // it runs
    close(output[0]);

    // The session ends before the program is killed, in a scope of its own.
    [&] {
        std::atomic<bool> sent{false};
        std::jthread program;
        PseudoProcessClient client;
        const std::string address = startListener(client);
        ASSERT_FALSE(address.empty());
        program = std::jthread([&] {
            std::optional<OrbEventSender> sender;
            for (int attempt = 0; attempt < 500 && !sender; ++attempt) {
                sender = OrbEventSender::connect(address, {static_cast<uint32_t>(child), 7, "localhost"});
                if (!sender)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            OrbEventInfo event = event_of(Bind, 0);
            event.process_id = static_cast<uint32_t>(child);
            sent = sender && sender->send(event);
        });
        const bool attached =
            client.waitFor([&] { return client.spawned != nullptr && sent; }, "the attach and the event");
        unsetenv(orbev::address_variable);
        ASSERT_TRUE(attached);
        uint32_t kind = 0, subKind = 0;
        client.spawned->procType(&kind, &subKind);
        EXPECT_EQ(client.count("procSpawn"), 1u);
        if (onNT()) {
            EXPECT_EQ(kind, 2u);    // a console program, debugged natively
            EXPECT_EQ(subKind, 4u); // attached because it asked for it
            uint32_t handle = 0, osProcessId = 0;
            DbkTargetAddr base = 0;
            DbkRet_t ret;
            client.spawned->procOsInfo(&handle, &osProcessId, &base, &ret);
            EXPECT_EQ(osProcessId, static_cast<uint32_t>(child));
        } else {
            EXPECT_EQ(kind, 4u); // the pseudo-process of its events
        }
        client.spawned->Release();
        program.join();
    }();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(OnEachFamily, OrbNativeAttach, each_family(), family_name);

} // namespace
} // namespace qz::test
