// Damaged input from outside the IDE: stored bar layouts, form resources and DDE traffic. None of it breaks the
// program; a layout that cannot be read keeps its bar, a form that cannot be read leaves nothing half-made, and a
// bad DDE block is dropped while the server keeps serving.
#include "ide_run.h"

#include "ide/dde/dde.h"
#include "ide/ocl/resources.h"
#include "ide/ocl/streams.h"
#include "ide/packages/call_log.h"
#include "tests/harness/damage.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ksb::test {
namespace {

using namespace ide::packages;
namespace dde = ide::dde;

std::vector<std::string> bar_names(TAppBuilder& window)
{
    std::vector<std::string> names;
    for (TControl* bar : window.ListToolBars())
        names.push_back(bar->name());
    return names;
}

// Reads a damaged layout of the bar at `index`; false when it was refused, which must leave the window as it was.
bool read_damaged_layout(TAppBuilder& window, std::size_t index, const std::vector<std::uint8_t>& damaged)
{
    const std::vector<std::string> names = bar_names(window);
    std::size_t components = window.components().size();
    TControl* bar = window.ListToolBars()[index];
    std::string name = bar->name();
    TMemoryStream stream(damaged);
    bool read = true;
    try {
        window.ReadToolBarLayout(bar, stream);
    } catch (const EReadError&) {
        read = false;
    }
    EXPECT_EQ(bar_names(window), names);
    EXPECT_EQ(window.ListToolBars()[index], bar);
    EXPECT_EQ(window.find_component(name), bar);
    EXPECT_NE(bar->parent(), nullptr);
    if (!read) {
        EXPECT_EQ(window.components().size(), components) << "a half-made bar stayed";
    }
    return read;
}

TEST(DamagedInput, ALayoutThatCannotBeReadKeepsItsBar)
{
    SettingsDirectory settings;
    IdeRun run;
    TAppBuilder& window = run.window();
    const std::vector<std::string> names = bar_names(window);
    size_t made = 0, refused = 0;
    for (const char* name : {"MenuBar", "StandardToolBar", "PaletteBar"}) {
        SCOPED_TRACE(name);
        auto index = std::size_t(std::find(names.begin(), names.end(), name) - names.begin());
        ASSERT_LT(index, names.size());
        TMemoryStream good;
        window.WriteToolBarLayout(window.ListToolBars()[index], good);
        auto use = [&](const std::vector<std::uint8_t>& damaged, std::string_view what) {
            SCOPED_TRACE(what);
            if (!read_damaged_layout(window, index, damaged)) {
                ++refused;
                return;
            }
            // What a damaged layout could still say is undone by the good one.
            TMemoryStream again(good.bytes());
            window.ReadToolBarLayout(window.ListToolBars()[index], again);
        };
        made += qz::test::for_each_damage(std::span(good.bytes()), {.rounds = 400, .seed = 3}, use);
    }
    EXPECT_GT(refused, made / 2);
    EXPECT_EQ(window.MenuBar->parent(), window.ControlBar1);
    EXPECT_TRUE(run.close());
    std::printf("damaged bar layouts: %zu\n", made);
}

class Root : public ocl::TComponent {
public:
    using TComponent::TComponent;
    std::string_view class_name() const override { return "TAppBuilder"; }
};

TEST(DamagedInput, AFormResourceThatCannotBeReadLeavesNothingBehind)
{
    SettingsDirectory settings;
    IdeRun run; // registers the classes that the form names
    std::span<const std::uint8_t> resource = ocl::find_resource("TAPPBUILDER");
    ASSERT_GT(resource.size(), 1000u);
    size_t read = 0;
    size_t made = qz::test::for_each_damage(
        resource, {.rounds = 1500, .seed = 9}, [&](const std::vector<std::uint8_t>& damaged, std::string_view what) {
            SCOPED_TRACE(what);
            Root root(nullptr);
            TMemoryStream stream(damaged);
            ocl::TReader reader(stream, &root);
            // Faults inside a property are passed over, as the designer does; what is left is the stream's form.
            reader.on_error = [](const std::string&, bool& handled) { handled = true; };
            try {
                reader.read_root_form();
                ++read;
            } catch (const ocl::Exception&) {
                // A read error, or a name that the damage made twice.
                EXPECT_EQ(root.components().size(), 0u);
            }
        });
    EXPECT_GT(read, 0u);
    std::printf("damaged form resources: %zu\n", made);
}

std::string service()
{
    return "ksbdamage" + std::to_string(getpid());
}

struct Conversation {
    dde::DdeClient client;
    void pump()
    {
        for (int turn = 0; turn < 20; ++turn)
            ocl::Application->handle_message(false);
    }
    std::optional<dde::Packet> answer()
    {
        pump();
        return client.receive(2000);
    }
    bool start()
    {
        std::string names = service() + std::string("\0System\0", 8);
        return client.connect(service()) && client.send({ocl::WM_DDE_INITIATE, 0, 0, {names.begin(), names.end()}}) &&
               answer().has_value();
    }
};

// A peer that sends bytes of its own making.
int raw_peer()
{
    std::string path = dde::socket_path(service());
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

int opens()
{
    int count = 0;
    for (const std::string& line : call_log())
        count += line.starts_with("DefaultOpenProc ");
    return count;
}

TEST(DamagedInput, BadDdeBlocksAreDroppedAndTheServerServesOn)
{
    SettingsDirectory settings;
    RunOptions options;
    options.program = "/opt/ide/bin/" + service() + ".exe";
    IdeRun run(options);
    ocl::set_message_box_answerer([](ocl::MessageBoxRequest&) { return int(ocl::mrOk); });
    Conversation talk;
    ASSERT_TRUE(talk.start());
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
    std::string names = service() + std::string("\0System\0", 8);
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
                                                   Conversation{}.pump();
                                                   ::close(peer);
                                               });
    Conversation last;
    ASSERT_TRUE(last.start());
    std::string command = "[open(\"last.cpp\")]";
    ASSERT_TRUE(last.client.send({ocl::WM_DDE_EXECUTE, 0, 0, {command.begin(), command.end()}}));
    ASSERT_TRUE(last.answer().has_value());
    EXPECT_TRUE(run.log_has("DefaultOpenProc last.cpp 1"));
    ocl::set_message_box_answerer(nullptr);
    std::printf("damaged DDE blocks: %zu, damaged DDE packets: %zu\n", blocks, packets);
}

} // namespace
} // namespace ksb::test
