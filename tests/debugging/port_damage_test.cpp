// A debugger that sends damaged requests over a program's debugging port: each is answered or refused, the program
// serves on, and a stream that cannot be read on ends the connection, and with it the program, cleanly.
#include "tests/debugging/session.h"
#include "tests/harness/damage.h"

#include <sys/socket.h>

namespace qz::test {
namespace {

using debug_port::Message;

class PortDamage : public Guest {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        setenv("PATH", (built_file("bin") + ":" + (path ? path : "")).c_str(), 1);
        assemble("spin", platform::read_text_file(source_file("tests/debugging/inputs/spin.asm")).value());
        ASSERT_EQ(link("spin.obj", "spin.exe").status, 0);
        const std::string program = Workspace::path("spin.exe"), directory = Workspace::path();
        ASSERT_TRUE(CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(),
                                   nullptr, &started_));
        for (int tries = 0; connection_ < 0 && tries < 1000; ++tries, usleep(1000))
            connection_ = connect_by_hand(started_.dwProcessId);
        ASSERT_GE(connection_, 0);
        const debug_port::AttachRequest attach{0};
        ASSERT_TRUE(debug_port::send(connection_, Message::attach, debug_port::bytes_of(attach)));
        ASSERT_TRUE(next_reply().has_value());
    }
    void TearDown() override
    {
        if (connection_ >= 0)
            close(connection_);
        if (started_.hProcess) {
            EXPECT_EQ(WaitForSingleObject(started_.hProcess, patience_ms), WAIT_OBJECT_0);
        }
    }

    // The body of the next reply; events on the way are noted. Nothing when the connection ended.
    std::optional<std::vector<uint8_t>> next_reply()
    {
        debug_port::Header header = {};
        std::vector<uint8_t> body;
        while (debug_port::receive(connection_, header, body)) {
            if (header.kind == Message::reply)
                return body;
            if (header.kind == Message::event && thread_id_ == 0) {
                debug_port::EventRecord record = {};
                std::span<const uint8_t> rest = body;
                if (debug_port::take(rest, record))
                    thread_id_ = record.thread_id;
            }
        }
        return std::nullopt;
    }

    PROCESS_INFORMATION started_ = {};
    int connection_ = -1;
    uint32_t thread_id_ = 0;
};

template <typename T>
std::vector<uint8_t> body_of(const T& value)
{
    std::span<const uint8_t> bytes = debug_port::bytes_of(value);
    return {bytes.begin(), bytes.end()};
}

TEST_F(PortDamage, EveryDamagedRequestIsAnsweredAndTheProgramServesOn)
{
    ASSERT_TRUE(debug_port::send(connection_, Message::modules, {}));
    std::optional<std::vector<uint8_t>> modules = next_reply();
    ASSERT_TRUE(modules && modules->size() >= 4 + sizeof(debug_port::ModuleRecord));
    debug_port::ModuleRecord program = {};
    std::span<const uint8_t> listed = std::span(*modules).subspan(4);
    ASSERT_TRUE(debug_port::take(listed, program));
    ASSERT_NE(thread_id_, 0u);

    std::vector<uint8_t> write = body_of(program.base + 0x10);
    write.insert(write.end(), {1, 2, 3, 4});
    const std::pair<Message, std::vector<uint8_t>> requests[] = {
        {Message::read_memory, body_of(debug_port::RangeRequest{program.base, 64})},
        {Message::write_memory, write},
        {Message::protect, body_of(debug_port::ProtectRequest{program.base, 4096, PAGE_READONLY})},
        {Message::query, body_of(program.base)},
        {Message::get_context, body_of(debug_port::ThreadRequest{thread_id_, 0})},
        {Message::suspend, body_of(debug_port::ThreadRequest{thread_id_, 0})},
        {Message::resume, body_of(debug_port::ThreadRequest{thread_id_, 0})},
        {Message::selector, body_of(debug_port::ThreadRequest{thread_id_, 0x3B})},
    };
    size_t made = 0;
    uint32_t seed = 1;
    for (const auto& [kind, good] : requests) {
        made += for_each_damage(std::span(good), {.rounds = 500, .seed = seed++},
                                [&](const std::vector<uint8_t>& damaged, std::string_view what) {
                                    SCOPED_TRACE(std::string(what) + " " + std::to_string(uint32_t(kind)));
                                    ASSERT_TRUE(debug_port::send(connection_, kind, damaged));
                                    std::optional<std::vector<uint8_t>> reply = next_reply();
                                    ASSERT_TRUE(reply.has_value()) << "the program went away";
                                    ASSERT_GE(reply->size(), 4u);
                                });
        if (HasFatalFailure())
            return;
    }
    // Kinds that name no request, with whatever body.
    for (uint32_t kind : {0u, 15u, 16u, 98u, 99u, 100u, 101u, 102u, 103u, 0xFFFFFFFFu}) {
        ASSERT_TRUE(debug_port::send(connection_, static_cast<Message>(kind), body_of(kind)));
        std::optional<std::vector<uint8_t>> reply = next_reply();
        ASSERT_TRUE(reply && reply->size() >= 4) << kind;
        EXPECT_EQ(reply->at(0), ERROR_INVALID_PARAMETER) << kind;
    }
    // A sound request is still served in full.
    ASSERT_TRUE(debug_port::send(connection_, Message::get_context,
                                 debug_port::bytes_of(debug_port::ThreadRequest{thread_id_, 0})));
    std::optional<std::vector<uint8_t>> context = next_reply();
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->size(), 4 + sizeof(CONTEXT));
    EXPECT_EQ(context->at(0), 0);
    std::printf("damaged port requests: %zu\n", made);
}

TEST_F(PortDamage, AStreamThatCannotBeReadOnEndsTheConnectionAndTheProgram)
{
    // A header that announces more than any message holds, and then nothing of it.
    const uint32_t header[2] = {uint32_t(Message::read_memory), debug_port::max_body_size + 1};
    ASSERT_EQ(::send(connection_, header, sizeof header, MSG_NOSIGNAL), ssize_t(sizeof header));
    EXPECT_FALSE(next_reply().has_value());
    EXPECT_EQ(WaitForSingleObject(started_.hProcess, patience_ms), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(started_.hProcess, &code));
    EXPECT_EQ(code, 0xFFu);
}

} // namespace
} // namespace qz::test
