// DDE: a client of the same user opens files in a running IDE; everything else gets no command through, and a
// damaged block or packet is dropped while the server serves on.
#include "ide_run.h"

#include "ide/dde/dde.h"
#include "ide/packages/call_log.h"
#include "tests/harness/damage.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ksb::test {
namespace {

using namespace ide::packages;
namespace dde = ide::dde;

std::string unique_service()
{
    return "ksbtest" + std::to_string(getpid());
}

// The IDE's side runs in this process: its loop handles what arrived while the client waits.
struct Conversation {
    IdeRun& run;
    dde::DdeClient client;
    void pump()
    {
        for (int turn = 0; turn < 20; ++turn)
            ocl::Application->handle_message(false);
    }
    std::optional<dde::Packet> answer(int timeout_ms = 2000)
    {
        pump();
        return client.receive(timeout_ms);
    }
};

RunOptions dde_run()
{
    RunOptions options;
    options.program = "/opt/ide/bin/" + unique_service() + ".exe";
    return options;
}

int opens()
{
    int count = 0;
    for (const std::string& line : call_log())
        count += line.starts_with("DefaultOpenProc ");
    return count;
}

TEST(Dde, TwoConversationsInARowEachGetTheAcknowledgementAndOneOpen)
{
    SettingsDirectory settings;
    IdeRun run(dde_run());
    for (const char* file : {"first.cpp", "second.cpp"}) {
        Conversation talk{run, {}};
        ASSERT_TRUE(talk.client.connect(unique_service()));
        talk.pump();
        std::string service = unique_service();
        std::vector<std::uint8_t> names(service.begin(), service.end());
        names.push_back(0);
        for (char c : std::string("System"))
            names.push_back(std::uint8_t(c));
        names.push_back(0);
        int before = opens();
        ASSERT_TRUE(talk.client.send({ocl::WM_DDE_INITIATE, 0, 0, names}));
        auto ack = talk.answer();
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->message, ocl::WM_DDE_ACK);
        std::string command = std::string("[OPEN(\"") + file + "\")]";
        std::vector<std::uint8_t> block(command.begin(), command.end());
        block.push_back(0);
        ASSERT_TRUE(talk.client.send({ocl::WM_DDE_EXECUTE, 0, 0, block}));
        auto executed = talk.answer();
        ASSERT_TRUE(executed);
        EXPECT_EQ(executed->message, ocl::WM_DDE_ACK);
        std::uint32_t status, handle;
        dde::UnpackDDElParam(ocl::WM_DDE_ACK, executed->lparam, status, handle);
        EXPECT_EQ(status, 0x8000u);
        EXPECT_FALSE(dde::global_block_exists(handle)) << "the block went back with the acknowledgement";
        EXPECT_EQ(opens(), before + 1);
        EXPECT_TRUE(run.log_has(std::string("DefaultOpenProc ") + file));
        ASSERT_TRUE(talk.client.send({ocl::WM_DDE_TERMINATE, 0, 0, {}}));
        auto terminated = talk.answer();
        ASSERT_TRUE(terminated);
        EXPECT_EQ(terminated->message, ocl::WM_DDE_TERMINATE);
    }
}

TEST(Dde, NoCommandWithoutAConversationOrWithWrongNames)
{
    SettingsDirectory settings;
    IdeRun run(dde_run());
    Conversation talk{run, {}};
    ASSERT_TRUE(talk.client.connect(unique_service()));
    std::string command = "[open(\"x.cpp\")]";
    ASSERT_TRUE(talk.client.send({ocl::WM_DDE_EXECUTE, 0, 0, {command.begin(), command.end()}}));
    EXPECT_FALSE(talk.answer(200)) << "an execute without initiate is dropped";
    for (std::string names : {std::string("other\0System\0", 13), std::string("\0System\0", 8),
                              unique_service() + std::string("\0Topic\0", 7)}) {
        ASSERT_TRUE(talk.client.send({ocl::WM_DDE_INITIATE, 0, 0, {names.begin(), names.end()}}));
        EXPECT_FALSE(talk.answer(200)) << "no answer to another service or topic";
    }
    EXPECT_EQ(opens(), 0);
}

TEST(Dde, ACommandWhileAModalDialogIsUpIsAcknowledgedAndDropped)
{
    SettingsDirectory settings;
    IdeRun run(dde_run());
    TAppBuilder& window = run.window();
    window.set_window_enabled(false);
    std::uintptr_t client = 0x777;
    window.dde_conversations.push_back(client);
    std::string command = "[open(\"x.cpp\")]"; // no zero byte: the block's end ends it
    dde::MemoryHandle handle =
        dde::GlobalAlloc({reinterpret_cast<const std::uint8_t*>(command.data()), command.size()});
    ocl::TMessage message{ocl::WM_DDE_EXECUTE, std::intptr_t(client),
                          std::intptr_t(dde::PackDDElParam(ocl::WM_DDE_EXECUTE, 0, handle)), 0};
    window.window_proc(message);
    EXPECT_TRUE(run.log_has("DDE.Dropped [open(\"x.cpp\")]"));
    EXPECT_EQ(opens(), 0);
    window.set_window_enabled(true);
    message.lparam = std::intptr_t(dde::PackDDElParam(ocl::WM_DDE_EXECUTE, 0, 0xDEAD));
    window.window_proc(message);
    EXPECT_EQ(opens(), 0) << "an invalid handle is dropped";
    dde::GlobalFree(handle);
}

struct CommandCase {
    std::string command;
    std::string opened; // empty: refused
};

TEST(Dde, UnderstandsOnlyOpenWithAQuotedName)
{
    SettingsDirectory settings;
    IdeRun run(dde_run());
    const CommandCase cases[] = {
        {"[open(\"a.cpp\")]", "a.cpp"},
        {"[OpEn(\"b.cpp\")] trailing", "b.cpp"},
        {"[open(\"\")]", ""},
        {"[open(\"c.cpp", ""},
        {"", ""},
        {"[print(\"d.cpp\")]", ""},
        {"[open(\"p.bpr\")]", "p.bpr"},
    };
    for (const CommandCase& c : cases) {
        clear_call_log();
        if (c.opened.empty()) {
            EXPECT_THROW(run.window().ProcessDdeCommand(c.command), ocl::Exception) << c.command;
            continue;
        }
        run.window().ProcessDdeCommand(c.command);
        EXPECT_TRUE(run.log_has("DefaultOpenProc " + c.opened + " 1")) << c.command;
        EXPECT_EQ(run.log_has("DefProject.Modules.Refresh"), c.opened != "p.bpr") << c.command;
    }
}

// A peer that sends bytes of its own making.
int raw_peer()
{
    std::string path = dde::socket_path(unique_service());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool start_conversation(Conversation& talk)
{
    std::string names = unique_service() + std::string("\0System\0", 8);
    return talk.client.connect(unique_service()) &&
           talk.client.send({ocl::WM_DDE_INITIATE, 0, 0, {names.begin(), names.end()}}) && talk.answer().has_value();
}

TEST(Dde, BadBlocksAndPacketsAreDroppedAndTheServerServesOn)
{
    SettingsDirectory settings;
    IdeRun run(dde_run());
    ocl::set_message_box_answerer([](ocl::MessageBoxRequest&) { return int(ocl::mrOk); });
    Conversation talk{run, {}};
    ASSERT_TRUE(start_conversation(talk));
    size_t blocks = qz::test::for_each_damage(
        std::string_view("[open(\"a.cpp\")]"), {.rounds = 300, .seed = 4, .words = {"[", "]", "(", ")", "\"", "open"}},
        [&](const std::string& command, std::string_view what) {
            SCOPED_TRACE(std::string(what) + ": " + command);
            int before = opens();
            ASSERT_TRUE(talk.client.send({ocl::WM_DDE_EXECUTE, 0, 0, {command.begin(), command.end()}}));
            if (command.empty())
                return; // no block: nothing to acknowledge
            std::optional<dde::Packet> ack = talk.answer();
            ASSERT_TRUE(ack.has_value());
            ASSERT_EQ(ack->message, ocl::WM_DDE_ACK);
            std::uint32_t status, handle;
            dde::UnpackDDElParam(ocl::WM_DDE_ACK, ack->lparam, status, handle);
            EXPECT_FALSE(dde::global_block_exists(handle)) << "the acknowledged block was kept";
            EXPECT_LE(opens() - before, 1);
        });

    // Whatever bytes a peer sends, the server drops or closes that peer and answers the next one.
    std::string names = unique_service() + std::string("\0System\0", 8);
    std::vector<std::uint8_t> initiate = {
        0xE0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(names.size()), 0, 0, 0};
    initiate.insert(initiate.end(), names.begin(), names.end());
    size_t packets = qz::test::for_each_damage(std::span(initiate), {.rounds = 300, .seed = 8},
                                               [&](const std::vector<std::uint8_t>& bytes, std::string_view what) {
                                                   SCOPED_TRACE(what);
                                                   int peer = raw_peer();
                                                   ASSERT_GE(peer, 0);
                                                   ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                                                             ssize_t(bytes.size()));
                                                   talk.pump();
                                                   ::close(peer);
                                               });
    Conversation last{run, {}};
    ASSERT_TRUE(start_conversation(last));
    std::string command = "[open(\"last.cpp\")]";
    ASSERT_TRUE(last.client.send({ocl::WM_DDE_EXECUTE, 0, 0, {command.begin(), command.end()}}));
    ASSERT_TRUE(last.answer().has_value());
    EXPECT_TRUE(run.log_has("DefaultOpenProc last.cpp 1"));
    ocl::set_message_box_answerer(nullptr);
    std::printf("damaged DDE blocks: %zu, damaged DDE packets: %zu\n", blocks, packets);
}

TEST(Dde, APeerOfAnotherUserIsNeverAccepted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's program needs root to start here";
    SettingsDirectory settings;
    IdeRun run(dde_run());
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        dde::DdeClient client;
        std::string service = unique_service();
        // The service's name is the parent's; the child's pid differs, so it names it from the parent's pid.
        service = "ksbtest" + std::to_string(getppid());
        bool connected = client.connect(service);
        if (connected) {
            std::string names = service + std::string("\0System\0", 8);
            client.send({ocl::WM_DDE_INITIATE, 0, 0, {names.begin(), names.end()}});
            bool answered = client.receive(1000).has_value();
            _exit(answered ? 1 : 0);
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    for (int turn = 0; turn < 400; ++turn) {
        ocl::Application->handle_message(false);
        if (waitpid(child, &status, WNOHANG) == child)
            break;
        usleep(5000);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's client got an answer";
    EXPECT_EQ(run.window().dde_conversations.size(), 0u);
}

TEST(Dde, AServerBusyElsewhereDoesNotHoldUpASecondServerOfItsName)
{
    // Another program serves the name but accepts nobody for now: its queue of connections fills up.
    std::string service = "ksbbusy" + std::to_string(getpid());
    std::string path = dde::socket_path(service);
    ASSERT_FALSE(path.empty());
    int busy = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    unlink(path.c_str());
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 0), 0);
    std::vector<int> waiting;
    for (int i = 0; i < 64; ++i) {
        int client = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        waiting.push_back(client);
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            break;
    }
    // The second server finds the first alive and goes without DDE, at once.
    dde::DdeServer second;
    EXPECT_FALSE(second.listen(service));
    for (int fd : waiting)
        close(fd);
    close(busy);
    unlink(path.c_str());
}

} // namespace
} // namespace ksb::test
