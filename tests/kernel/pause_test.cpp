// Pausing a running program and letting it go on, again and again at random moments, on this machine and through a
// debug server: each stop shows the thread where it stands with its whole call stack, and the program computes what
// it computes alone.
#include "tests/kernel/client.h"
#include "tests/kernel/remote_server.h"
#include "tests/kernel/source_lines.h"

#include "platform/files.h"

#include <algorithm>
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

// A call on the way from main to a stop: what the callee's frame shows, the source texts of the lines that call it,
// and whether it is the run-time library's, which the program reaches through a jump of its own.
struct Call {
    const char* header;
    std::vector<const char*> calledFrom;
    bool library = false;
};

const std::vector<Call> clockloop = {{" main()", {}},
                                     {" pass(count=3000)", {"first = pass(3000);", "again = pass(3000);"}},
                                     {"QZCRT._clock", {"clock_t last = clock(), now;", "now = clock();"}, true}};
const std::vector<Call> churn = {{" main()", {}}, {" pass(rounds=20)", {"first = pass(20);", "again = pass(20);"}}};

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
    std::string build(const std::string& name, const std::string& options = "")
    {
        write(name + ".c", platform::read_text_file(source_file("tests/kernel/inputs/" + name + ".c")).value());
        const Outcome built = run("qzc32 -q -v " + options + " " + name + ".c");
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
    std::string pauseAndFinish(const std::string& program, const std::vector<Call>& chain, uint32_t release)
    {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> pause(0, 2000);
        for (int round = 0; round < rounds && !testing::Test::HasFailure(); ++round) {
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            const std::vector<std::string> frames = stop();
            checkStop(frames, program, chain, round);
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

    // The source line of frame n (from 1): for a caller, the line of its call.
    uint32_t lineOf(uint32_t frame)
    {
        DbkCodePos start, end, place;
        uint32_t flags = 0;
        client_.mainThread()->getCallPos(frame, &start, &end, &flags, &place);
        return place.line;
    }

    // A stop lands in the code of the program or of the run-time library, and its call stack is the chain of calls
    // from main in to the function that holds the stop, each caller standing on a line that calls the next, with the
    // arguments that the source gives. Only innermost may a frame stand on the program's jump to a library function,
    // between the caller's call and the library's code.
    void checkStop(const std::vector<std::string>& frames, const std::string& program, const std::vector<Call>& chain,
                   int round)
    {
        std::string shown;
        for (const std::string& frame : frames)
            shown += "\n  " + frame;
        SCOPED_TRACE("round " + std::to_string(round) + shown);
        const uint32_t eip = client_.eip(client_.mainThread());
        const std::string module = client_.moduleAt(eip);
        const bool inProgram = strcasecmp(module.c_str(), (program + ".exe").c_str()) == 0;
        EXPECT_TRUE(inProgram || strcasecmp(module.c_str(), "QZCRT.DLL") == 0)
            << "stopped at " << std::hex << eip << " in '" << module << "'";
        ASSERT_FALSE(frames.empty()) << "no call stack";
        char place[16];
        std::snprintf(place, sizeof place, ":%08x", eip);
        EXPECT_EQ(strncasecmp(frames[0].c_str(), place, std::strlen(place)), 0) << "the first frame is not the stop";
        // From main inward: frames.size() - 1 is main's.
        for (size_t outward = 0; outward < frames.size(); ++outward) {
            const uint32_t number = uint32_t(frames.size() - outward);
            const std::string& frame = frames[number - 1];
            const bool innermost = number == 1;
            if (outward >= chain.size() || frame.find(chain[outward].header) == std::string::npos) {
                const bool jump = innermost && inProgram && outward < chain.size() && chain[outward].library;
                EXPECT_TRUE(jump) << "frame " << number << " is not "
                                  << (outward < chain.size() ? chain[outward].header : "there");
                if (!jump)
                    return;
            }
            if (outward == 0)
                continue;
            // The caller, one frame out, stands behind its call of this frame's function.
            const uint32_t line = lineOf(number + 1);
            EXPECT_TRUE(std::ranges::any_of(chain[outward].calledFrom,
                                            [&](const char* text) { return line == input_line_of(program, text); }))
                << "frame " << number + 1 << " stands on line " << line << ", which does not call "
                << chain[outward].header;
        }
    }

    KernelClient client_;
};

TEST_P(Pause, AProgramThatCallsTheRunTimeInALoopComputesWhatItDoesAlone)
{
    const std::string alone = build("clockloop");
    const uint32_t release = startRunning("clockloop");
    ASSERT_NE(release, 0u);
    EXPECT_EQ(pauseAndFinish("clockloop", clockloop, release), alone);
}

TEST_P(Pause, AProgramWithoutFramePointersThatCallsTheRunTimeComputesWhatItDoesAlone)
{
    const std::string alone = build("clockloop", "-O2");
    const uint32_t release = startRunning("clockloop");
    ASSERT_NE(release, 0u);
    EXPECT_EQ(pauseAndFinish("clockloop", clockloop, release), alone);
}

TEST_P(Pause, AProgramThatComputesWithoutCallsComputesWhatItDoesAlone)
{
    const std::string alone = build("churn");
    const uint32_t release = startRunning("churn");
    ASSERT_NE(release, 0u);
    EXPECT_EQ(pauseAndFinish("churn", churn, release), alone);
}

TEST_P(Pause, AProgramWithoutFramePointersThatComputesWithoutCallsComputesWhatItDoesAlone)
{
    const std::string alone = build("churn", "-O2");
    const uint32_t release = startRunning("churn");
    ASSERT_NE(release, 0u);
    EXPECT_EQ(pauseAndFinish("churn", churn, release), alone);
}

// A watch that no debug register holds protects the page of its words, and the program writes another word of that
// page all the time: most stops land while such a write is being stepped past, and the watch still hears of each
// write of its words after them.
TEST_P(Pause, AWatchOnABusyPageHearsEveryWriteAcrossStops)
{
    build("busypage");
    ASSERT_TRUE(client_.create(path("busypage.exe")).isOk());
    ASSERT_TRUE(client_.waitForStop());
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop()) << "the program's own break";
    unsigned counted = 0, release = 0;
    for (const std::string& text : debugStrings())
        std::sscanf(text.c_str(), "counted=%x release=%x", &counted, &release);
    ASSERT_NE(counted, 0u);
    ASSERT_NE(release, 0u);
    CountingBkPtClient watch;
    watch.stop = false;
    IDbkAddrBkPt* bkPt = nullptr;
    client_.proc()->newAddrBkPt(&watch, DbkAddr_t::flat(counted), 8, DbkAccess::WRITE, &bkPt);
    ASSERT_NE(bkPt, nullptr);
    client_.proc()->run(&ret);
    ASSERT_FALSE(ret.isErr()) << ret.word;
    const std::string last = pauseAndFinish("busypage", {{" main()", {}}}, release);
    unsigned rounds = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), "rounds %u", &rounds), 1) << last;
    EXPECT_GE(rounds, 50u);
    EXPECT_EQ(unsigned(watch.hits), rounds) << "writes of the watched words went unheard";
    client_.proc()->delBkPt(bkPt);
    bkPt->Release();
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, Pause, each_host(), host_name);

} // namespace
} // namespace qz::test
