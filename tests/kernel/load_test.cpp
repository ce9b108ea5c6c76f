// One session under load: eight debugged programs of eight threads each, a thousand breakpoints between them and
// their hits, with no hit lost or reported twice and the session's memory flat while they come. The run is kept to
// seconds; QZ_LOAD_SCALE (a whole number) multiplies its rounds, and 100 makes the million hits of a long run by hand.
#include "tests/kernel/client.h"

#include "platform/files.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace qz::test {
namespace {

constexpr size_t programs = 8;
constexpr uint32_t breakpoints_each = 125; // a thousand in all
constexpr size_t base_rounds = 10;

size_t rounds()
{
    const char* scale = std::getenv("QZ_LOAD_SCALE");
    const long factor = scale ? std::strtol(scale, nullptr, 10) : 1;
    return base_rounds * static_cast<size_t>(factor > 0 ? factor : 1);
}

// The resident size of this process, where the kernel and its session live.
size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The breakpoints of one program: a count for each of its addresses, kept in place so that counting takes no memory.
class HitCounter : public IDbkBkPtClntOps {
public:
    uint32_t first = 0;
    std::array<uint32_t, breakpoints_each> hits = {};
    size_t strays = 0; // hits at an address that is none of ours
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

struct Program {
    IDbkProc* proc = nullptr;
    HitCounter counter;
    std::vector<IDbkAddrBkPt*> bkPts;
    std::string result;
};

class Load : public KernelSession {
protected:
    // Takes the program's debug strings: where `pass` lies, then how many rounds it ran.
    static void readLog(Program& program, uint32_t* pass)
    {
        for (;;) {
            DbkLogEvent event;
            uint32_t more = 0;
            program.proc->getNextEvent(&event, &more);
            if (!more)
                return;
            if (event.kind != DbkLogEvent::OUTPUT_DEBUG_STRING)
                continue;
            const std::string text(reinterpret_cast<const char*>(event.body));
            if (pass)
                std::sscanf(text.c_str(), "pass=%x", pass);
            if (text.starts_with("rounds "))
                program.result = text;
        }
    }

    // The first nop of `pass`, behind its frame's set-up; the breakpoints go on the first of its thousand.
    static uint32_t firstNop(IDbkProc* proc, uint32_t pass)
    {
        uint32_t at = pass;
        for (int i = 0; i < 16; ++i) {
            char instruction[64] = {};
            uint32_t length = 0, flags = 0;
            DbkRet_t ret;
            proc->disasmAt(DbkAddr_t::flat(at), instruction, sizeof instruction, &length, &flags, &ret);
            if (std::string(instruction).starts_with("nop"))
                return at;
            at += length;
        }
        return 0;
    }
};

TEST_F(Load, EightProgramsOfEightThreadsAndAThousandBreakpointsLoseNoHitAndKeepMemoryFlat)
{
    const std::string exe = compile("crowd");
    const size_t total_rounds = rounds();
    const std::string args = std::to_string(total_rounds);
    KernelClient client;
    std::array<Program, programs> running;
    for (Program& program : running) {
        DbkProcId_t id = 0;
        DbkRet_t ret;
        client.session()->createProcess(&id, &client, 0, exe.c_str(), args.c_str(), nullptr, nullptr, &ret);
        ASSERT_TRUE(ret.isOk()) << ret.word;
        client.session()->getProc(id, &program.proc, &ret);
        ASSERT_NE(program.proc, nullptr);
    }
    // Each stops at its entry, then at its own break once it has said where `pass` lies.
    ASSERT_TRUE(client.waitFor([&] { return client.count("stopOnFirstAddr") == programs; }, "every program's start"));
    ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") >= programs; }, "every program's stop"));
    for (Program& program : running) {
        DbkRet_t ret;
        program.proc->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
    }
    ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") >= 2 * programs; }, "every program's break"));

    for (Program& program : running) {
        uint32_t pass = 0;
        readLog(program, &pass);
        ASSERT_NE(pass, 0u);
        program.counter.first = firstNop(program.proc, pass);
        ASSERT_NE(program.counter.first, 0u);
        for (uint32_t i = 0; i < breakpoints_each; ++i) {
            IDbkAddrBkPt* bkPt = nullptr;
            program.proc->newAddrBkPt(&program.counter, DbkAddr_t::flat(program.counter.first + i), 1, DbkAccess::EXEC,
                                      &bkPt);
            ASSERT_NE(bkPt, nullptr);
            program.bkPts.push_back(bkPt);
        }
    }
    const size_t expected = programs * breakpoints_each * total_rounds;
    const auto hits = [&] {
        size_t sum = 0;
        for (const Program& program : running)
            sum += program.counter.total;
        return sum;
    };
    for (Program& program : running) {
        DbkRet_t ret;
        program.proc->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
    }

    // The memory is measured once the run has warmed up, at a tenth of its hits, and then at its end.
    size_t warm = 0;
    const auto ended = [&] { return client.count("ntfyProcObjectDeleted") == programs; };
    while (!ended()) {
        const size_t seen = hits();
        if (warm == 0 && seen >= expected / 10)
            warm = resident_bytes();
        client.waitFor([&] { return hits() > seen || ended(); }, "the next hit or the end of every program");
        if (hits() == seen && !ended())
            FAIL() << hits() << " of " << expected << " hits";
    }
    const size_t last = resident_bytes();

    size_t threads = 0;
    for (const std::string& call : client.calls)
        threads += call.starts_with("ntfyNewThread(");
    EXPECT_EQ(threads, programs * 9) << "each program's main thread and its eight workers";
    EXPECT_EQ(hits(), expected);
    for (Program& program : running) {
        EXPECT_EQ(program.counter.strays, 0u);
        for (uint32_t i = 0; i < breakpoints_each; ++i)
            EXPECT_EQ(program.counter.hits[i], total_rounds) << "breakpoint " << i;
        readLog(program, nullptr);
        EXPECT_EQ(program.result, "rounds " + args);
        for (IDbkAddrBkPt* bkPt : program.bkPts)
            bkPt->Release();
        program.proc->Release();
    }
    std::printf("%zu hits in %zu programs; resident %zu KiB at a tenth, %zu KiB at the end\n", hits(), programs,
                warm / 1024, last / 1024);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers keep what is freed for a while, so only the plain build bounds the growth.
    EXPECT_LT(last, warm + 16 * 1024 * 1024) << "the session's memory grew with its hits";
#endif
}

} // namespace
} // namespace qz::test
