// Two debugging sessions in one client process, each with a program of eight threads and a hundred breakpoints, run
// side by side to their programs' ends: each session sees its own program's events and every hit of its own
// breakpoints, whether one client thread pumps both sessions or each session has a client thread of its own.
#include "tests/kernel/client.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace qz::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t breakpoints_each = 100;
constexpr size_t rounds = 40; // each of the eight threads passes the breakpoints five times
// A side that neither receives a call-back nor counts a hit for this long has stalled.
constexpr auto stall = 30s;

class HitCounter : public IDbkBkPtClntOps {
public:
    uint32_t first = 0;
    std::array<uint32_t, breakpoints_each> hits = {};
    size_t strays = 0; // hits at an address that is none of this session's
    size_t total = 0;

    HResult QueryInterface(const Guid&, void** out) override
    {
        *out = nullptr;
        return platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HResult whenOccurs(DbkTargetAddr address, IDbkThread*, uint32_t* answer) override
    {
        *answer = 0;
        ++total;
        if (address - first < breakpoints_each)
            ++hits[address - first];
        else
            ++strays;
        return platform::S_OK;
    }
    HResult onVerified(uint32_t, uint32_t) override { return platform::S_OK; }
};

// One session and its program, driven step by step so that one thread can drive two of them.
struct Side {
    std::unique_ptr<KernelClient> client;
    HitCounter counter;
    std::vector<IDbkAddrBkPt*> bkPts;
    std::string result;

    // Lets go of the breakpoints, then ends the session on the thread that started it.
    void finish()
    {
        for (IDbkAddrBkPt* bkPt : bkPts)
            bkPt->Release();
        bkPts.clear();
        client.reset();
    }

    size_t stops() const { return client->count("ntfyThread(2)"); }
    bool ended() const { return client->has("ntfyProcObjectDeleted"); }
    size_t progress() const { return client->calls.size() + counter.total; }

    void run()
    {
        DbkRet_t ret;
        client->proc()->run(&ret);
        EXPECT_FALSE(ret.isErr()) << ret.word;
    }

    // The program's debug strings: where `pass` lies, and at its end how many rounds it ran.
    uint32_t readLog()
    {
        uint32_t pass = 0;
        for (const DbkLogEvent& event : client->drainLog()) {
            if (event.kind != DbkLogEvent::OUTPUT_DEBUG_STRING)
                continue;
            const std::string text(reinterpret_cast<const char*>(event.body));
            std::sscanf(text.c_str(), "pass=%x", &pass);
            if (text.starts_with("rounds "))
                result = text;
        }
        return pass;
    }

    // The breakpoints go on the first hundred of the thousand one-byte instructions of `pass`.
    void placeBreakpoints()
    {
        const uint32_t pass = readLog();
        ASSERT_NE(pass, 0u);
        for (uint32_t at = pass, i = 0; i < 16 && counter.first == 0; ++i) {
            char instruction[64] = {};
            uint32_t length = 0, flags = 0;
            DbkRet_t ret;
            client->proc()->disasmAt(DbkAddr_t::flat(at), instruction, sizeof instruction, &length, &flags, &ret);
            if (std::string(instruction).starts_with("nop"))
                counter.first = at;
            at += length;
        }
        ASSERT_NE(counter.first, 0u);
        for (uint32_t i = 0; i < breakpoints_each; ++i) {
            IDbkAddrBkPt* bkPt = nullptr;
            client->proc()->newAddrBkPt(&counter, DbkAddr_t::flat(counter.first + i), 1, DbkAccess::EXEC, &bkPt);
            ASSERT_NE(bkPt, nullptr);
            bkPts.push_back(bkPt);
        }
    }

    void expectEveryHit()
    {
        readLog();
        EXPECT_EQ(result, "rounds " + std::to_string(rounds));
        EXPECT_EQ(counter.strays, 0u);
        EXPECT_EQ(counter.total, breakpoints_each * rounds);
        for (uint32_t i = 0; i < breakpoints_each; ++i)
            EXPECT_EQ(counter.hits[i], rounds) << "breakpoint " << i;
        size_t threads = 0;
        for (const std::string& call : client->calls)
            threads += call.starts_with("ntfyNewThread(");
        EXPECT_EQ(threads, 9u) << "the program's main thread and its eight workers, and no thread of the other";
    }
};

// Pumps every side's session in turn until `done` holds; false when the sides stall.
template <class Done>
bool pump(std::span<Side* const> sides, Done done, const char* what)
{
    size_t seen = 0;
    auto last = std::chrono::steady_clock::now();
    while (!done()) {
        size_t now = 0;
        for (Side* side : sides) {
            uint32_t completed = 0;
            side->client->session()->waitForNextCallback(20, &completed);
            now += side->progress();
        }
        if (now != seen) {
            seen = now;
            last = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - last > stall) {
            ADD_FAILURE() << "the sessions stalled before " << what;
            return false;
        }
    }
    return true;
}

// Drives the sides from one thread: every step is taken for each side before the next step.
void debugSideBySide(std::span<Side* const> sides, const std::string& exe)
{
    const auto all = [&](auto test) {
        return [=] {
            for (Side* side : sides)
                if (!test(*side))
                    return false;
            return true;
        };
    };
    for (Side* side : sides)
        ASSERT_TRUE(side->client->create(exe, std::to_string(rounds)).isOk());
    // Each stops at its entry, then at its own break once it has said where `pass` lies.
    ASSERT_TRUE(pump(sides, all([](Side& side) { return side.stops() >= 1; }), "every program's first stop"));
    for (Side* side : sides)
        side->run();
    ASSERT_TRUE(pump(sides, all([](Side& side) { return side.stops() >= 2; }), "every program's break"));
    for (Side* side : sides)
        side->placeBreakpoints();
    for (Side* side : sides)
        side->run();
    ASSERT_TRUE(pump(sides, all([](const Side& side) { return side.ended(); }), "every program's end"));
    for (Side* side : sides)
        side->expectEveryHit();
}

class Sessions : public KernelSession {
protected:
    void SetUp() override
    {
        KernelSession::SetUp();
        // A session that received the other's event would raise the kernel's assertion box on the error stream.
        testing::internal::CaptureStderr();
        exe_ = compile("crowd");
    }

    void TearDown() override
    {
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("Assertion failure"), std::string::npos) << errors;
    }

    std::string exe_;
};

TEST_F(Sessions, TwoSessionsOnOneClientThreadEachCountEveryHitOfTheirOwnProgram)
{
    Side first, second;
    first.client = std::make_unique<KernelClient>();
    second.client = std::make_unique<KernelClient>();
    const std::array<Side*, 2> sides = {&first, &second};
    debugSideBySide(sides, exe_);
    for (Side* side : sides)
        side->finish();
}

TEST_F(Sessions, TwoSessionsOnTwoClientThreadsEachCountEveryHitOfTheirOwnProgram)
{
    std::array<Side, 2> sides;
    std::vector<std::thread> clients;
    for (Side& side : sides)
        clients.emplace_back([&] {
            // The session's window and every call-back belong to the thread that starts it.
            side.client = std::make_unique<KernelClient>();
            const std::array<Side*, 1> one = {&side};
            debugSideBySide(one, exe_);
            side.finish();
        });
    for (std::thread& client : clients)
        client.join();
}

// The kernel numbers the debug events of all its sessions in one count. A breakpoint set where a stopped thread
// stands is stepped over when the thread runs, not hit at once, however many events another session had between
// the breakpoint and the run.
TEST_F(Sessions, ABreakpointWhereAThreadStandsIsSteppedOverAfterAnotherSessionsEvents)
{
    const std::string program = compile("exit7");
    KernelClient standing, busy;
    ASSERT_TRUE(standing.create(program).isOk());
    ASSERT_TRUE(standing.waitForStop());
    // A step, not a breakpoint, brings the thread to where it stands.
    DbkRet_t ret;
    standing.mainThread()->instrStep(&ret);
    ASSERT_TRUE(standing.waitForStop());
    const uint32_t here = standing.eip(standing.mainThread());
    CountingBkPtClient counting;
    counting.stop = false; // a hit is counted and the program goes on to its end
    IDbkAddrBkPt* bkPt = nullptr;
    standing.proc()->newAddrBkPt(&counting, DbkAddr_t::flat(here), 1, DbkAccess::EXEC, &bkPt);
    ASSERT_NE(bkPt, nullptr);

    // The other session's program runs from its start to its end meanwhile.
    ASSERT_TRUE(busy.create(program).isOk());
    ASSERT_TRUE(busy.waitForStop());
    busy.proc()->run(&ret);
    ASSERT_TRUE(busy.waitForProcessEnd());

    standing.proc()->run(&ret);
    EXPECT_FALSE(ret.isErr()) << ret.word;
    EXPECT_TRUE(standing.waitForProcessEnd());
    EXPECT_EQ(counting.hits, 0) << "the thread hit the breakpoint that it stood on";
    standing.proc()->delBkPt(bkPt);
    bkPt->Release();
}

} // namespace
} // namespace qz::test
