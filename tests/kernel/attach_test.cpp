// Attaching to a program that was started on its own, and programs and clients that go away at a bad moment.
#include "tests/kernel/remote_server.h"

#include "platform/debugging.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qz::test {
namespace {

using namespace std::chrono_literals;

class Attach : public SessionOnEachHost {
protected:
    // Whether the program has ended within a bound; it is reaped then.
    static bool endsWithin(pid_t child, std::chrono::seconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(child, nullptr, WNOHANG) == child)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return false;
    }
};

TEST_P(Attach, StopReadAndRunARunningProgramThatEndsWithTheSession)
{
    const std::string program = compile("spin");
    const pid_t child = startOnItsOwn(program);
    {
        KernelClient client;
        place(client);
        DbkRet_t ret = client.attach(static_cast<uint32_t>(child));
        ASSERT_TRUE(ret.isOk()) << ret.word;
        ASSERT_TRUE(client.waitForStop());
        EXPECT_TRUE(client.has("stopOnFirstAddr")) << testing::PrintToString(client.calls);
        uint32_t subKind = 0, kind = 0;
        client.proc()->procType(&kind, &subKind);
        EXPECT_EQ(subKind, 2u);

        client.proc()->run(&ret);
        EXPECT_FALSE(ret.isErr()) << ret.word;
        client.proc()->stop(&ret);
        ASSERT_TRUE(ret.isDeferred()) << ret.word;
        ASSERT_TRUE(client.waitForCompletion(ret.deferredNumber()));

        uint32_t handle = 0, pid = 0, base = 0;
        client.proc()->procOsInfo(&handle, &pid, &base, &ret);
        ASSERT_TRUE(ret.isOk());
        EXPECT_EQ(pid, static_cast<uint32_t>(child));
        uint8_t header[2] = {};
        uint32_t read = 0;
        client.proc()->getMem(base, sizeof header, header, &read, &ret);
        ASSERT_TRUE(ret.isOk());
        EXPECT_EQ(read, 2u);
        EXPECT_EQ(header[0], 'M');
        EXPECT_EQ(header[1], 'Z');

        // A read that runs off the image into a page that nothing holds is refused, with the system's reason.
        uint8_t image_header[512] = {};
        client.proc()->getMem(base, sizeof image_header, image_header, &read, &ret);
        ASSERT_TRUE(ret.isOk());
        uint32_t new_header = 0, image_size = 0;
        std::memcpy(&new_header, image_header + 0x3C, sizeof new_header);
        ASSERT_LE(new_header + 0x54, sizeof image_header);
        std::memcpy(&image_size, image_header + new_header + 0x50, sizeof image_size);
        uint8_t tail[8] = {};
        client.proc()->getMem(base + image_size - 4, sizeof tail, tail, &read, &ret);
        EXPECT_EQ(ret.errCode(), DbkErr::memoryAccess);
        DbkErrInfo info;
        client.session()->getLastErrInfo(&info, &ret);
        if (!remote()) { // the remote protocol carries no last-error record
            EXPECT_EQ(info.kind, DbkErrInfoKind::OS_ERR);
            EXPECT_EQ(info.payload.os.code, debugging::ERROR_PARTIAL_COPY);
        }

        client.proc()->run(&ret);
        EXPECT_TRUE(ret.isOk()) << ret.word;

        // The program is among the processes that the session lists.
        uint32_t listed = 0;
        EXPECT_EQ(client.session()->enumerateOSProcs(0, &listed, &ret), platform::S_OK);
        EXPECT_TRUE(ret.isOk());
        EXPECT_GE(listed, 1u);
        EXPECT_EQ(client.count("osProcIter"), listed);
    }
    EXPECT_TRUE(endsWithin(child, 10s));
}

// A program that runs without a debugger until one attaches is stopped and run again at random moments, and then
// finishes as it would alone: neither the attach nor a stop after it repeats or cuts short an instruction. The attach
// catches the program at any point of its loop, so a few programs are attached to in turn.
TEST_P(Attach, StopsAfterAnAttachLeaveTheProgramAsItWouldBeAlone)
{
    const std::string program = compile("loner");
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, 2000);
    for (int attach = 0; attach < 3 && !HasFailure(); ++attach) {
        SCOPED_TRACE("attach " + std::to_string(attach));
        std::string said;
        const pid_t child = startOnItsOwn(program, &said);
        const uint32_t release = static_cast<uint32_t>(std::strtoul(said.c_str(), nullptr, 16));
        ASSERT_NE(release, 0u) << said;
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        int status = -1;
        {
            KernelClient client;
            place(client);
            DbkRet_t ret = client.attach(static_cast<uint32_t>(child));
            ASSERT_TRUE(ret.isOk()) << ret.word;
            ASSERT_TRUE(client.waitForStop());
            for (int round = 0; round < 20 && !HasFailure(); ++round) {
                client.proc()->run(&ret);
                ASSERT_FALSE(ret.isErr()) << ret.word;
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                client.proc()->stop(&ret);
                ASSERT_TRUE(ret.isDeferred()) << ret.word;
                ASSERT_TRUE(client.waitForCompletion(ret.deferredNumber()));
                ASSERT_TRUE(client.waitForStop());
            }
            const int one = 1;
            uint32_t written = 0;
            client.proc()->setMem(release, sizeof one, reinterpret_cast<const uint8_t*>(&one), &written, &ret);
            ASSERT_EQ(written, sizeof one);
            client.proc()->run(&ret);
            EXPECT_FALSE(ret.isErr()) << ret.word;
            EXPECT_TRUE(client.waitForProcessEnd());
            EXPECT_EQ(waitpid(child, &status, 0), child);
        }
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "100: the turns came out wrong; else the number of wrong passes";
    }
}

TEST_P(Attach, ADebuggeeKilledFromOutsideEndsItsProcess)
{
    KernelClient client;
    place(client);
    ASSERT_TRUE(client.create(compile("spin")).isOk());
    ASSERT_TRUE(client.waitForStop());
    DbkRet_t ret;
    uint32_t handle = 0, pid = 0, base = 0;
    client.proc()->procOsInfo(&handle, &pid, &base, &ret);
    ASSERT_TRUE(ret.isOk());
    client.proc()->run(&ret);
    kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(client.waitForProcessEnd());
}

TEST_P(Attach, AClientThatLetsGoInTheMiddleOfAStep)
{
    const std::string program = assemble("steps");
    auto client = std::make_unique<KernelClient>();
    place(*client);
    ASSERT_TRUE(client->create(program).isOk());
    ASSERT_TRUE(client->waitForStop());
    DbkRet_t ret;
    client->mainThread()->instrStepOver(&ret);
    ASSERT_TRUE(ret.isDeferred());
    // The session ends with the step pending and every reference given up: nothing waits for the program.
    client.reset();
    EXPECT_EQ(KernelLibrary::get().canUnloadNow(), platform::S_OK);
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, Attach, each_host(), host_name);

} // namespace
} // namespace qz::test
