// Pausing a running program and letting it go on, again and again at random moments, on this machine and through a
// debug server: each stop shows the thread where it stands with its whole call stack, and the program computes what
// it computes alone.
#include "tests/kernel/client.h"
#include "tests/kernel/remote_server.h"

#include "platform/files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <random>
#include <strings.h>
#include <thread>

namespace qz::test {
namespace {

constexpr int rounds = 100;

class Pause : public SessionOnEachHost {
protected:
    void SetUp() override
    {
        // Before the debug server starts, which evaluates with the library that its environment names.
        setenv("COMPILERDLL", built_file("bin/libqzcomp.so").c_str(), 1);
        SessionOnEachHost::SetUp();
        client_.libraryToGive = dlopen(built_file("bin/libqzcomp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(client_.libraryToGive, nullptr) << dlerror();
        place(client_);
    }

    // Builds the program with debug information and answers what it prints when it runs alone.
    std::string build(const std::string& name)
    {
        write(name + ".c", platform::read_text_file(source_file("tests/kernel/inputs/" + name + ".c")).value());
        const Outcome built = run("qzc32 -q -v " + name + ".c");
        EXPECT_EQ(built.status, 0) << built.output;
        const Outcome alone = run("qzrun " + name + ".exe");
        EXPECT_EQ(alone.status, 0) << alone.output;
        return alone.output;
    }

    // The program's debug strings since the last look.
    std::vector<std::string> debugStrings()
    {
        std::vector<std::string> strings;
        for (const DbkLogEvent& event : client_.drainLog())
            if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
                strings.emplace_back(reinterpret_cast<const char*>(event.body));
        return strings;
    }

    // Starts the program, lets it run, and answers the address of its word `release` once it has told it.
    uint32_t startRunning(const std::string& name)
    {
        EXPECT_TRUE(client_.create(path(name + ".exe")).isOk());
        EXPECT_TRUE(client_.waitForStop());
        DbkRet_t ret;
        client_.proc()->run(&ret);
        EXPECT_TRUE(ret.isOk()) << ret.word;
        unsigned release = 0;
        client_.waitFor(
            [&] {
                for (const std::string& text : debugStrings())
                    std::sscanf(text.c_str(), "release=%x", &release);
                return release != 0;
            },
            "the address of release");
        return release;
    }

    // Stops the running program and answers the call stack of its thread, innermost frame first.
    std::vector<std::string> stop()
    {
        DbkRet_t ret;
        client_.proc()->stop(&ret);
        EXPECT_TRUE(ret.isDeferred()) << ret.word;
        if (!ret.isDeferred() || !client_.waitForCompletion(ret.deferredNumber()) || !client_.waitForStop())
            return {};
        uint32_t count = 0;
        client_.mainThread()->getCallCount(&count);
        std::vector<std::string> frames;
        for (uint32_t frame = 1; frame <= count; ++frame) {
            char header[256] = {};
            client_.mainThread()->getCallHeader(frame, header, sizeof header);
            frames.emplace_back(header);
        }
        return frames;
    }

    // Stops and runs the program many times at random moments, then lets it end; answers its last debug string.
    std::string pauseAndFinish(const std::string& program, uint32_t release)
    {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> pause(0, 2000);
        for (int round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            const std::vector<std::string> frames = stop();
            checkStop(frames, program, round);
            DbkRet_t ret;
            client_.proc()->run(&ret);
            EXPECT_FALSE(ret.isErr()) << ret.word;
        }
        stop();
        const int one = 1;
        uint32_t written = 0;
        DbkRet_t ret;
        client_.proc()->setMem(release, sizeof one, reinterpret_cast<const uint8_t*>(&one), &written, &ret);
        EXPECT_EQ(written, sizeof one);
        client_.proc()->run(&ret);
        EXPECT_FALSE(ret.isErr()) << ret.word;
        std::string last;
        client_.waitFor(
            [&] {
                for (const std::string& text : debugStrings())
                    last = text;
                return client_.has("ntfyProcGone");
            },
            "the end of the program");
        for (const std::string& text : debugStrings())
            last = text;
        return last + "\n";
    }

    // The module whose image holds the address, by the name that the kernel gives it; empty for none.
    std::string moduleAt(uint32_t address)
    {
        for (const DbkLinkUnitId_t id : client_.linkUnits) {
            IDbkLinkUnit* unit = nullptr;
            client_.proc()->getLinkUnit(id, &unit);
            if (!unit)
                continue;
            const char* name = nullptr;
            uint32_t base = 0;
            unit->moduleName(&name);
            unit->baseAddress(&base);
            const std::string module = name ? name : "";
            unit->Release();
            constexpr uint32_t headerOffset = 0x3C, imageSizeOffset = 0x50;
            const uint32_t size = wordAt(base + wordAt(base + headerOffset) + imageSizeOffset);
            if (address - base < size)
                return module;
        }
        return {};
    }

    uint32_t wordAt(uint32_t address)
    {
        uint32_t word = 0, read = 0;
        DbkRet_t ret;
        client_.proc()->getMem(address, 4, reinterpret_cast<uint8_t*>(&word), &read, &ret);
        return read == 4 ? word : 0;
    }

    // A stop lands in the code of the program or of the run-time library, and the stack goes down to main.
    void checkStop(const std::vector<std::string>& frames, const std::string& program, int round)
    {
        std::string shown;
        for (const std::string& frame : frames)
            shown += "\n  " + frame;
        const uint32_t eip = client_.eip(client_.mainThread());
        const std::string module = moduleAt(eip);
        EXPECT_TRUE(strcasecmp(module.c_str(), (program + ".exe").c_str()) == 0 ||
                    strcasecmp(module.c_str(), "QZCRT.DLL") == 0)
            << "round " << round << ": stopped at " << std::hex << eip << " in '" << module << "'" << shown;
        ASSERT_FALSE(frames.empty()) << "round " << round << ": no call stack";
        EXPECT_NE(frames.back().find(" main("), std::string::npos) << "round " << round << ": main is missing" << shown;
    }

    KernelClient client_;
};

TEST_P(Pause, AProgramThatCallsTheRunTimeInALoopComputesWhatItDoesAlone)
{
    const std::string name = "clockloop", alone = build(name);
    const uint32_t release = startRunning(name);
    ASSERT_NE(release, 0u);
    EXPECT_EQ(pauseAndFinish(name, release), alone);
}

TEST_P(Pause, AProgramThatComputesWithoutCallsComputesWhatItDoesAlone)
{
    const std::string name = "churn", alone = build(name);
    const uint32_t release = startRunning(name);
    ASSERT_NE(release, 0u);
    EXPECT_EQ(pauseAndFinish(name, release), alone);
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, Pause, each_host(), host_name);

} // namespace
} // namespace qz::test
