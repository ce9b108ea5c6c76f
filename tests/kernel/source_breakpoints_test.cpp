// Source breakpoints, through the kernel's interfaces: a breakpoint on a line binds to the line's code in the unit
// that has the file, in the program and in a DLL that comes later, and the program runs as it runs undebugged.
#include "tests/kernel/source_lines.h"

#include <deque>

namespace qz::test {
namespace {

class SourceBreakpoints : public LinesSession {
protected:
    LineBkPtClient& bkPtClient(const std::string& file, uint32_t line) { return clients_.emplace_back(file, line); }

    IDbkSrcBkPt* newSrcBkPt(LineBkPtClient& ops)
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

    std::deque<LineBkPtClient> clients_; // outlive the session, which releases the breakpoints last
};

TEST_F(SourceBreakpoints, ALoopLineStopsWhenItsClientSaysSoAndLeavesTheProgramAsItWas)
{
    const std::string exe = compileWithLines("lines");
    const Outcome undebugged = run("qzrun " + exe);
    ASSERT_EQ(undebugged.status, 0) << undebugged.output;
    startStopped(exe);

    const uint32_t body = lineOf("lines", "/* loop body */");
    LineBkPtClient& loop = bkPtClient("lines.c", body);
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
TEST_F(SourceBreakpoints, AWriteOverABreakpointIsKeptWhenTheBreakpointGoes)
{
    const std::string exe = compileWithLines("lines");
    const Outcome undebugged = run("qzrun " + exe);
    ASSERT_EQ(undebugged.status, 0) << undebugged.output;
    startStopped(exe);
    LineBkPtClient& loop = bkPtClient("lines.c", lineOf("lines", "/* loop body */"));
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

TEST_F(SourceBreakpoints, ALineWithoutCodeOrAFileOfNoUnitIsInvalid)
{
    startStopped(compileWithLines("lines"));
    // A comment line above the functions has no code; a file that no unit has gives no location either.
    LineBkPtClient& comment = bkPtClient("lines.c", 1);
    LineBkPtClient& elsewhere = bkPtClient("other.c", lineOf("lines", "/* loop body */"));
    for (LineBkPtClient* ops : {&comment, &elsewhere}) {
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
    // A path before the name still finds the file.
    LineBkPtClient& pathed = bkPtClient("src\\lines.c", lineOf("lines", "/* recursion */"));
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

TEST_F(SourceBreakpoints, ALineOfADllLoadedLaterBindsWhenTheDllLoads)
{
    write("twice.c", "int __export twice(int value)\n{\n    int doubled = 2 * value;\n    return doubled;\n}\n");
    const Outcome dll = run("qzc32 -q -v -tWD twice.c");
    ASSERT_EQ(dll.status, 0) << dll.output;
    const std::string exe = compile("late");
    startStopped(exe);

    LineBkPtClient& later = bkPtClient("twice.c", 3);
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
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    bkPt->Release();
}

} // namespace
} // namespace qz::test
