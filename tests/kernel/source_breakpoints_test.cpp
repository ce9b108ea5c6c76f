// Source breakpoints, through the kernel's interfaces: a breakpoint on a line binds to the line's code in the unit
// that has the file, in the program and in a DLL that comes later, and the program runs as it runs undebugged.
#include "tests/kernel/host_family.h"
#include "tests/kernel/source_lines.h"

#include <deque>
#include <utility>

namespace qz::test {
namespace {

// A client that deletes its breakpoint as soon as it is told that the breakpoint cannot be placed.
class DeletingBkPtClient : public ScriptedBkPtClient {
public:
    using ScriptedBkPtClient::ScriptedBkPtClient;
    IDbkProc* proc = nullptr;
    IDbkSrcBkPt* bkPt = nullptr; // the client's reference, given up in the call-back
    HResult onVerified(uint32_t isVerified, uint32_t isInvalid) override
    {
        ScriptedBkPtClient::onVerified(isVerified, isInvalid);
        if (isInvalid && bkPt) {
            proc->delBkPt(bkPt);
            std::exchange(bkPt, nullptr)->Release();
        }
        return platform::S_OK;
    }
};

class SourceBreakpoints : public HostFamily, public LinesSession {
protected:
    ScriptedBkPtClient& bkPtClient(const std::string& file, uint32_t line) { return clients_.emplace_back(file, line); }

    IDbkSrcBkPt* newSrcBkPt(ScriptedBkPtClient& ops)
    {
        IDbkSrcBkPt* bkPt = nullptr;
        client_.proc()->newSrcBkPt(&ops, 0, &bkPt);
        EXPECT_NE(bkPt, nullptr);
        return bkPt;
    }

    std::vector<uint32_t> locations(IDbkSrcBkPt* bkPt)
    {
        uint32_t count = 0;
        bkPt->getLocs(nullptr, 0, &count);
        std::vector<uint32_t> list(count);
        bkPt->getLocs(list.data(), count, &count);
        return list;
    }

    void runOn()
    {
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
    }

    std::deque<ScriptedBkPtClient> clients_; // outlive the session, which releases the breakpoints last
};

TEST_P(SourceBreakpoints, ALoopLineStopsWhenItsClientSaysSoAndLeavesTheProgramAsItWas)
{
    const std::string exe = compileWithLines("lines");
    const Outcome undebugged = run("qzrun " + exe);
    ASSERT_EQ(undebugged.status, 0) << undebugged.output;
    startStopped(exe);

    const uint32_t body = lineOf("lines", "/* loop body */");
    ScriptedBkPtClient& loop = bkPtClient("lines.c", body);
    loop.answers = {0, 0, 1};
    IDbkSrcBkPt* bkPt = newSrcBkPt(loop);
    ASSERT_NE(bkPt, nullptr);
    uint32_t flag = 0;
    bkPt->isVerified(&flag);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(loop.verified, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}}));
    const std::vector<uint32_t> places = locations(bkPt);
    ASSERT_FALSE(places.empty());
    for (const uint32_t address : places)
        EXPECT_EQ(lineAt(address), body) << std::hex << address;

    // The program's own bytes show through the breakpoint.
    uint8_t byte = 0;
    uint32_t read = 0;
    DbkRet_t ret;
    client_.proc()->getMem(places[0], 1, &byte, &read, &ret);
    ASSERT_EQ(read, 1u);
    EXPECT_NE(byte, 0xCC);

    // Three rounds: the client is asked three times and the third answer stops the thread on the line.
    runOn();
    ASSERT_TRUE(client_.waitForStop());
    EXPECT_EQ(loop.hits.size(), 3u);
    EXPECT_EQ(client_.whyStopped(client_.mainThread()), static_cast<uint32_t>(DbkTStop::AT_BP));
    EXPECT_EQ(lineAt(client_.eip(client_.mainThread())), body);
    uint8_t bytes[16] = {};
    client_.proc()->getMem(places[0], sizeof bytes, bytes, &read, &ret);
    EXPECT_EQ(std::ranges::count(bytes, 0xCC), 0) << "no int3 in what the client reads";

    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(loop.hits.size(), 3u);
    EXPECT_EQ(lastDebugString() + "\n", undebugged.output);
    bkPt->Release();
}

// The client's writes into code that holds a breakpoint: read-only code is written, the write is what the client
// reads back through the breakpoint, and it stays when the breakpoint goes.
TEST_P(SourceBreakpoints, AWriteOverABreakpointIsKeptWhenTheBreakpointGoes)
{
    const std::string exe = compileWithLines("lines");
    const Outcome undebugged = run("qzrun " + exe);
    ASSERT_EQ(undebugged.status, 0) << undebugged.output;
    startStopped(exe);
    ScriptedBkPtClient& loop = bkPtClient("lines.c", lineOf("lines", "/* loop body */"));
    IDbkSrcBkPt* bkPt = newSrcBkPt(loop);
    ASSERT_NE(bkPt, nullptr);
    const std::vector<uint32_t> places = locations(bkPt);
    ASSERT_FALSE(places.empty());

    uint8_t original = 0, now = 0;
    uint32_t count = 0;
    DbkRet_t ret;
    client_.proc()->getMem(places[0], 1, &original, &count, &ret);
    ASSERT_TRUE(ret.isOk());
    const uint8_t changed = static_cast<uint8_t>(original ^ 0xFF);
    client_.proc()->setMem(places[0], 1, &changed, &count, &ret);
    ASSERT_TRUE(ret.isOk()) << ret.word;
    EXPECT_EQ(count, 1u);
    client_.proc()->getMem(places[0], 1, &now, &count, &ret);
    EXPECT_EQ(now, changed) << "the write shows through the breakpoint";

    // The breakpoint is still there: the thread stops on it before it runs the changed byte.
    loop.answers = {1};
    runOn();
    ASSERT_TRUE(client_.waitForStop());
    EXPECT_EQ(client_.eip(client_.mainThread()), places[0]);

    client_.proc()->delBkPt(bkPt);
    bkPt->Release();
    client_.proc()->getMem(places[0], 1, &now, &count, &ret);
    EXPECT_EQ(now, changed) << "the breakpoint's removal keeps what the client wrote";

    // The program's own byte back, it runs as it runs undebugged.
    client_.proc()->setMem(places[0], 1, &original, &count, &ret);
    ASSERT_TRUE(ret.isOk());
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(lastDebugString() + "\n", undebugged.output);
}

TEST_P(SourceBreakpoints, ALineWithoutCodeOrAFileOfNoUnitIsInvalid)
{
    startStopped(compileWithLines("lines"));
    // A comment line above the functions has no code; a file that no unit has gives no location either.
    ScriptedBkPtClient& comment = bkPtClient("lines.c", 1);
    ScriptedBkPtClient& elsewhere = bkPtClient("other.c", lineOf("lines", "/* loop body */"));
    for (ScriptedBkPtClient* ops : {&comment, &elsewhere}) {
        IDbkSrcBkPt* bkPt = newSrcBkPt(*ops);
        ASSERT_NE(bkPt, nullptr);
        uint32_t flag = 0;
        bkPt->isInvalid(&flag);
        EXPECT_EQ(flag, 1u);
        EXPECT_EQ(ops->verified, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
        EXPECT_TRUE(locations(bkPt).empty());
        client_.proc()->delBkPt(bkPt);
        bkPt->Release();
    }
    // The client may delete the breakpoint while it is told that it is invalid; the kernel is done with it by then.
    DeletingBkPtClient deleting("lines.c", 1);
    deleting.proc = client_.proc();
    deleting.bkPt = newSrcBkPt(deleting);
    ASSERT_NE(deleting.bkPt, nullptr);
    deleting.bkPt->setEnable(0, nullptr);
    deleting.bkPt->setEnable(1, nullptr);
    EXPECT_EQ(deleting.bkPt, nullptr);
    EXPECT_EQ(deleting.verified, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, 0}, {0, 1}}));
    // A path before the name still finds the file.
    ScriptedBkPtClient& pathed = bkPtClient("src\\lines.c", lineOf("lines", "/* recursion */"));
    IDbkSrcBkPt* bkPt = newSrcBkPt(pathed);
    ASSERT_NE(bkPt, nullptr);
    EXPECT_EQ(pathed.verified, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}}));
    pathed.answers = {1};
    runOn();
    ASSERT_TRUE(client_.waitForStop());
    EXPECT_EQ(lineAt(client_.eip(client_.mainThread())), lineOf("lines", "/* recursion */"));
    DbkRet_t ret;
    client_.proc()->terminate(0, &ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
    bkPt->Release();
}

TEST_P(SourceBreakpoints, ALineOfADllLoadedLaterBindsWhenTheDllLoads)
{
    write("twice.c", "int __export twice(int value)\n{\n    int doubled = 2 * value;\n    return doubled;\n}\n");
    const Outcome dll = run("qzc32 -q -v -tWD twice.c");
    ASSERT_EQ(dll.status, 0) << dll.output;
    const std::string exe = compile("late");
    startStopped(exe);

    ScriptedBkPtClient& later = bkPtClient("twice.c", 3);
    later.answers = {0, 1};
    IDbkSrcBkPt* bkPt = newSrcBkPt(later);
    ASSERT_NE(bkPt, nullptr);
    uint32_t flag = 1;
    bkPt->isVerified(&flag);
    EXPECT_EQ(flag, 0u) << "no unit has the file yet";
    runOn();
    ASSERT_TRUE(client_.waitForStop());
    EXPECT_EQ(client_.whyStopped(client_.mainThread()), static_cast<uint32_t>(DbkTStop::AT_BP));
    runOn();
    ASSERT_TRUE(client_.waitForStop()) << "the DebugBreak of the program, then the second call";
    ASSERT_FALSE(later.verified.empty());
    EXPECT_EQ(later.verified.back(), (std::pair<uint32_t, uint32_t>{1, 0}));
    EXPECT_EQ(later.hits.size(), 2u);
    EXPECT_EQ(lineAt(client_.eip(client_.mainThread())), 3u);

    // The DLL's unload takes the line's locations along: the breakpoint is unverified, and the client is told.
    static const uint32_t on = 1;
    DbkOption stopOnUnload;
    stopOnUnload.kind = DbkProcOpt::STOP_ON_DLL_UNLOAD;
    stopOnUnload.value = reinterpret_cast<uintptr_t>(&on);
    DbkRet_t ret;
    client_.proc()->setOpt(&stopOnUnload, &ret);
    ASSERT_TRUE(ret.isOk()) << ret.word;
    const size_t toldBefore = later.verified.size();
    runOn();
    ASSERT_TRUE(client_.waitForStop()) << "the DLL's unload";
    ASSERT_GT(later.verified.size(), toldBefore);
    EXPECT_EQ(later.verified.back(), (std::pair<uint32_t, uint32_t>{0, 0}));
    uint32_t locations = 7;
    bkPt->nLocations(&locations);
    EXPECT_EQ(locations, 0u);
    bkPt->isVerified(&flag);
    EXPECT_EQ(flag, 0u);
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    bkPt->Release();
}

INSTANTIATE_TEST_SUITE_P(OnEachFamily, SourceBreakpoints, each_family(), family_name);

} // namespace
} // namespace qz::test
