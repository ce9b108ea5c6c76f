// Breakpoints and the event log, through the kernel's interfaces: a program tells where its function and its words
// lie in a debug string, stops, and the session then breaks in the function and watches the words while the
// program runs on to the same result as without the debugger.
#include "tests/kernel/remote_server.h"
#include "tests/kernel/source_lines.h"

#include "platform/files.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

namespace qz::test {
namespace {

class Breakpoints : public SessionOnEachHost {
protected:
    void SetUp() override
    {
        SessionOnEachHost::SetUp();
        place(client_);
    }

    // Starts the program and runs it to its DebugBreak, behind the two debug strings.
    void startAtDebugBreak(const std::string& exe, const std::string& args = "")
    {
        ASSERT_TRUE(client_.create(exe, args).isOk());
        ASSERT_TRUE(client_.waitForStop());
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_TRUE(ret.isOk()) << ret.word;
        ASSERT_TRUE(client_.waitForStop());
        EXPECT_EQ(client_.whyStopped(client_.mainThread()), static_cast<uint32_t>(DbkTStop::AT_BP));
    }

    std::vector<DbkLogEvent> drainLog() { return client_.drainLog(); }

    static std::string text(const DbkLogEvent& event) { return std::string(reinterpret_cast<const char*>(event.body)); }

    IDbkAddrBkPt* addrBkPt(ScriptedBkPtClient& ops, uint32_t address, DbkAccess access, uint32_t length)
    {
        IDbkAddrBkPt* bkPt = nullptr;
        client_.proc()->newAddrBkPt(&ops, DbkAddr_t::flat(address), length, access, &bkPt);
        EXPECT_NE(bkPt, nullptr);
        ops.addrBkPt = bkPt;
        return bkPt;
    }

    void runOn()
    {
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
    }

    void stepOntoAPageWatch(uint32_t answer);

    // The program's word at `address`, which must be readable.
    uint32_t wordAt(uint32_t address)
    {
        uint32_t word = 0, read = 0;
        DbkRet_t ret;
        client_.proc()->getMem(address, 4, reinterpret_cast<uint8_t*>(&word), &read, &ret);
        EXPECT_EQ(read, 4u) << "the word at " << address;
        return word;
    }

    // Writes the bytes into the program as a client does; answers how many were written.
    uint32_t writeAt(uint32_t address, const void* bytes, uint32_t size)
    {
        uint32_t written = 0;
        DbkRet_t ret;
        client_.proc()->setMem(address, size, static_cast<const uint8_t*>(bytes), &written, &ret);
        EXPECT_TRUE(ret.isOk()) << ret.word;
        return written;
    }

    // Starts the watches' program at its DebugBreak and answers where its watched words lie (0: it did not say).
    uint32_t startAtTheWatchedWords()
    {
        startAtDebugBreak(compile("bkpts"));
        unsigned function = 0, words = 0;
        for (const DbkLogEvent& event : drainLog())
            if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING && words == 0)
                std::sscanf(text(event).c_str(), "hit=%x words=%x", &function, &words);
        return words;
    }

    // The program's last debug string, which it makes its result.
    std::string lastDebugString()
    {
        std::string result;
        for (const DbkLogEvent& event : drainLog())
            if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
                result = text(event);
        return result;
    }

    // A call-back object that outlives the session, which releases it last.
    ScriptedBkPtClient& bkPtClient() { return clients_.emplace_back("loop.c", 7); }
    // A client that asks to stop at every hit.
    ScriptedBkPtClient& stoppingClient()
    {
        ScriptedBkPtClient& client = bkPtClient();
        client.answers = {1};
        return client;
    }

    std::deque<ScriptedBkPtClient> clients_;
    std::deque<ScriptedBkPtClient> watchClients_;
    KernelClient client_;
};

TEST_P(Breakpoints, CodeAndDataBreakpointsAnswerTheirHitsAndLeaveTheProgramsResult)
{
    const std::string exe = compile("bkpts");
    const Outcome undebugged = run("qzrun " + exe);
    ASSERT_EQ(undebugged.status, 0) << undebugged.output;
    startAtDebugBreak(exe);

    // The log so far: the process first, its modules, and the two strings, the long one cut to 255 characters.
    const std::vector<DbkLogEvent> early = drainLog();
    ASSERT_GE(early.size(), 3u);
    EXPECT_EQ(early[0].kind, DbkLogEvent::PROCESS_STARTED);
    EXPECT_NE(text(early[0]).find("bkpts"), std::string::npos);
    std::vector<std::string> strings;
    size_t modules = 0;
    for (const DbkLogEvent& event : early) {
        EXPECT_EQ(event.structSize, sizeof(DbkLogEvent));
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            strings.push_back(text(event));
        modules += event.kind == DbkLogEvent::MODULE_LOADED;
    }
    EXPECT_GE(modules, 1u);
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(strings[1], std::string(255, 'x'));
    unsigned function = 0, words = 0;
    ASSERT_EQ(std::sscanf(strings[0].c_str(), "hit=%x words=%x", &function, &words), 2) << strings[0];
    EXPECT_TRUE(drainLog().empty());

    // A code breakpoint whose client answers go on, go on, stop.
    ScriptedBkPtClient& code = bkPtClient();
    code.answers = {0, 0, 1};
    IDbkAddrBkPt* codeBkPt = addrBkPt(code, function, DbkAccess::EXEC, 1);
    uint32_t flag = 0, options = 0, unused = 0;
    codeBkPt->isVerified(&flag);
    EXPECT_EQ(flag, 1u);
    codeBkPt->getFlags(&flag, &options, &unused);
    EXPECT_EQ(flag, 0u) << "a placed breakpoint is not unplaced";
    codeBkPt->setOpt(0x10, nullptr);
    codeBkPt->setOpt(0x1, nullptr);
    codeBkPt->getFlags(&flag, &options, &unused);
    EXPECT_EQ(options, 0x11u);
    codeBkPt->setOpt(0, nullptr);
    codeBkPt->getFlags(&flag, &options, &unused);
    EXPECT_EQ(options, 0x11u) << "options are only ever added to";
    // A write watch on code is a code breakpoint of one byte: it meets every execution, with no data to tell.
    ScriptedBkPtClient& onCode = bkPtClient();
    IDbkAddrBkPt* onCodeBkPt = addrBkPt(onCode, function, DbkAccess::WRITE, 4);
    onCodeBkPt->isVerified(&flag);
    EXPECT_EQ(flag, 1u);
    uint8_t byte = 0;
    uint32_t read = 0;
    DbkRet_t ret;
    client_.proc()->getMem(function, 1, &byte, &read, &ret);
    EXPECT_EQ(read, 1u);
    EXPECT_NE(byte, 0xCC) << "reads see the program's own byte";
    runOn();
    ASSERT_TRUE(client_.waitForStop());
    EXPECT_EQ(code.hits.size(), 3u);
    EXPECT_EQ(client_.whyStopped(client_.mainThread()), static_cast<uint32_t>(DbkTStop::AT_BP));
    EXPECT_EQ(client_.eip(client_.mainThread()), function);
    ASSERT_EQ(onCode.hits.size(), 3u);
    EXPECT_EQ(onCode.hits[0].address, function);
    EXPECT_EQ(onCode.hits[0].valid, 0u);
    client_.proc()->delBkPt(onCodeBkPt);
    onCodeBkPt->Release();
    client_.proc()->delBkPt(codeBkPt);
    client_.proc()->delBkPt(codeBkPt); // a second delete of the same breakpoint changes nothing
    codeBkPt->Release();

    // Five 4-byte write watches (the first four in debug registers, the fifth by its page) and a read watch.
    std::deque<ScriptedBkPtClient>& watches = watchClients_;
    for (int i = 0; i < 6; ++i)
        watches.emplace_back("loop.c", 7);
    std::vector<IDbkAddrBkPt*> watchBkPts;
    for (uint32_t i = 0; i < 5; ++i)
        watchBkPts.push_back(addrBkPt(watches[i], words + 4 * i, DbkAccess::WRITE, 4));
    watchBkPts.push_back(addrBkPt(watches[5], words + 24, DbkAccess::READ, 4));
    for (IDbkAddrBkPt* bkPt : watchBkPts) {
        bkPt->isVerified(&flag);
        EXPECT_EQ(flag, 1u);
    }
    // A range longer than what the program can read is not watched, however long the client makes it.
    for (const uint32_t length : {0xFFFFF000u, 0xFFFFFFFFu}) {
        IDbkAddrBkPt* tooLong = addrBkPt(bkPtClient(), words, DbkAccess::WRITE, length);
        tooLong->isVerified(&flag);
        EXPECT_EQ(flag, 0u) << length;
        client_.proc()->delBkPt(tooLong);
        tooLong->Release();
    }
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_FALSE(watches[i].hits.empty()) << "watch " << i;
        const uint32_t address = words + (i < 5 ? 4 * i : 24);
        for (const ScriptedBkPtClient::Hit& hit : watches[i].hits) {
            EXPECT_EQ(hit.valid, 1u) << "watch " << i;
            EXPECT_EQ(hit.dataAddress, address) << "watch " << i;
        }
        if (i < 5) {
            ASSERT_EQ(watches[i].hits.size(), 1u) << "watch " << i;
            EXPECT_EQ(watches[i].hits[0].writeFlag, 1u) << "watch " << i;
        }
    }
    // The program computed what it computes without the debugger.
    const std::vector<DbkLogEvent> late = drainLog();
    std::string result;
    bool ended = false;
    for (const DbkLogEvent& event : late) {
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            result = text(event);
        ended |= event.kind == DbkLogEvent::PROCESS_ENDED;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(result + "\n", undebugged.output);
    for (IDbkAddrBkPt* bkPt : watchBkPts)
        bkPt->Release();
}

// A write that a debug register watches, made by an instruction that the kernel steps, is a hit of the watch as well
// as the end of the step: reported once, with one stop.
TEST_P(Breakpoints, AWatchHitByAnInstructionStepIsReportedOnce)
{
    const std::string exe = compile("bkpts");
    const Outcome undebugged = run("qzrun " + exe);
    ASSERT_EQ(undebugged.status, 0) << undebugged.output;
    startAtDebugBreak(exe);
    unsigned function = 0, words = 0;
    for (const DbkLogEvent& event : drainLog())
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            std::sscanf(text(event).c_str(), "hit=%x words=%x", &function, &words);
    ASSERT_NE(words, 0u);
    ScriptedBkPtClient& watch = bkPtClient();
    IDbkAddrBkPt* bkPt = addrBkPt(watch, words, DbkAccess::WRITE, 4);
    IDbkThread* thread = client_.mainThread();
    DbkRet_t ret;
    for (int steps = 0; steps < 5000 && watch.hits.empty(); ++steps) {
        thread->instrStep(&ret);
        ASSERT_TRUE(client_.waitForStop()) << "step " << steps;
    }
    ASSERT_EQ(watch.hits.size(), 1u) << "the write was stepped over unseen";
    EXPECT_EQ(watch.hits[0].dataAddress, words);
    EXPECT_EQ(watch.hits[0].writeFlag, 1u);
    EXPECT_NE(wordAt(words), 0u) << "the watch stops behind the write";
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(watch.hits.size(), 1u);
    std::string result;
    for (const DbkLogEvent& event : drainLog())
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            result = text(event);
    EXPECT_EQ(result + "\n", undebugged.output);
    bkPt->Release();
}

// Eight bytes fit no debug register: the watch is kept by its page. An instruction step onto the store into it ends
// as every step does, and the watch hears of the store once, whether it lets the store go on or stops before it.
void Breakpoints::stepOntoAPageWatch(uint32_t answer)
{
    const uint32_t words = startAtTheWatchedWords();
    ASSERT_NE(words, 0u);
    ScriptedBkPtClient& watch = bkPtClient();
    watch.answers = {answer};
    IDbkAddrBkPt* bkPt = addrBkPt(watch, words + 16, DbkAccess::WRITE, 8);
    IDbkThread* thread = client_.mainThread();
    DbkRet_t ret;
    const auto stepEnds = [&] {
        const size_t stops = client_.count("ntfyThread(2)");
        thread->instrStep(&ret);
        EXPECT_TRUE(ret.isDeferred()) << ret.word;
        client_.waitFor([&] { return client_.count("ntfyThread(2)") > stops || client_.has("ntfyProcObjectDeleted"); },
                        "the end of a step");
        return client_.count("ntfyThread(2)") > stops && !client_.has("ntfyProcObjectDeleted") &&
               client_.waitForCompletion(ret.deferredNumber());
    };
    uint32_t site = 0;
    for (int step = 0; step < 5000 && watch.hits.empty(); ++step) {
        site = client_.eip(thread);
        ASSERT_TRUE(stepEnds()) << "the step onto the store did not end, step " << step;
    }
    ASSERT_EQ(watch.hits.size(), 1u);
    EXPECT_EQ(watch.hits[0].address, site);
    EXPECT_EQ(watch.hits[0].dataAddress, words + 16);
    EXPECT_EQ(watch.hits[0].writeFlag, 1u);
    // A step that the watch's stop cuts short completes with the error of a step cut short, as any step that a stop
    // of its thread ends; one that ran its store completes as a step does.
    const DbkErrInfo& completion = client_.completions.back();
    EXPECT_EQ(completion.deferredNumber, ret.deferredNumber());
    EXPECT_EQ(completion.errCode, answer == 1 ? DbkErr::threadGone : DbkErr::none);
    uint32_t word = wordAt(words + 16);
    if (answer == 1) {
        // Stopped before the store, at the storing instruction; the next step makes it unreported.
        EXPECT_EQ(client_.whyStopped(thread), static_cast<uint32_t>(DbkTStop::AT_BP));
        EXPECT_EQ(client_.eip(thread), site);
        EXPECT_EQ(word, 0u);
        ASSERT_TRUE(stepEnds());
        word = wordAt(words + 16);
    }
    EXPECT_EQ(client_.whyStopped(thread), static_cast<uint32_t>(DbkTStop::STEP_DONE));
    EXPECT_NE(client_.eip(thread), site);
    EXPECT_NE(word, 0u) << "the step made the store";
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(watch.hits.size(), 1u);
    EXPECT_EQ(lastDebugString(), "total 12 seen 42 last 16");
    bkPt->Release();
}

TEST_P(Breakpoints, AnInstructionStepOntoAStoreIntoAPageWatchThatGoesOnEndsBehindTheStore)
{
    stepOntoAPageWatch(0);
}

TEST_P(Breakpoints, AnInstructionStepOntoAStoreIntoAPageWatchThatStopsEndsBeforeTheStore)
{
    stepOntoAPageWatch(1);
}

// The breakpoints at the return addresses that a run until return puts in belong to the thread that asked: the seven
// threads that pass the same return address go on, and the run ends only when that thread returns, once they are
// done and its gate opens.
TEST_P(Breakpoints, ARunUntilReturnEndsForItsOwnThreadWhileOthersPassItsBreakpoints)
{
    constexpr uint32_t each = 50, workers = 7;
    startAtDebugBreak(compile("gate"), std::to_string(each));
    unsigned rounds = 0;
    for (const DbkLogEvent& event : drainLog())
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            std::sscanf(text(event).c_str(), "rounds=%x", &rounds);
    ASSERT_NE(rounds, 0u);
    DbkThreadId_t ids[4] = {};
    uint32_t count = 0;
    DbkRet_t ret;
    client_.proc()->getThreadIds(ids, 4, &count, &ret);
    ASSERT_EQ(count, 2u);
    IDbkThread* waiter = client_.thread(ids[0] == client_.firstThreadId ? ids[1] : ids[0]);
    ASSERT_NE(waiter, nullptr);
    waiter->returnFromFunction(&ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    ASSERT_TRUE(client_.waitForStop());
    EXPECT_EQ(client_.whyStopped(waiter), static_cast<uint32_t>(DbkTStop::STEP_DONE));
    EXPECT_EQ(wordAt(rounds), each * workers) << "the run ended before the gate opened";
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(lastDebugString(), "rounds " + std::to_string(each * workers));
}

// Aligned write watches of 1, 2 or 4 bytes go into the four debug registers while one is free, and a register watch
// stops behind the store; the fifth watch is kept by its page and stops before it. A deleted watch gives its register
// to the next.
TEST_P(Breakpoints, TheFirstFourWriteWatchesStopBehindTheirStoresAndTheFifthBeforeIt)
{
    const uint32_t words = startAtTheWatchedWords();
    ASSERT_NE(words, 0u);
    std::vector<IDbkAddrBkPt*> bkPts;
    for (uint32_t i = 0; i < 5; ++i) {
        ScriptedBkPtClient& watch = stoppingClient();
        bkPts.push_back(addrBkPt(watch, words + 4 * i, DbkAccess::WRITE, 4));
    }
    client_.proc()->delBkPt(bkPts[0]);
    bkPts[0]->Release();
    ScriptedBkPtClient& again = stoppingClient();
    bkPts[0] = addrBkPt(again, words, DbkAccess::WRITE, 2);
    const int32_t total = 12;
    for (uint32_t i = 0; i < 5; ++i) {
        runOn();
        ASSERT_TRUE(client_.waitForStop()) << "watch " << i;
        EXPECT_EQ(client_.whyStopped(client_.mainThread()), static_cast<uint32_t>(DbkTStop::AT_BP));
        const auto word = static_cast<int32_t>(wordAt(words + 4 * i));
        // An old host lends no debug register: every watch keeps its page and stops at the store.
        const bool inRegister = i < 4 && !oldHost();
        EXPECT_EQ(word, inRegister ? total + static_cast<int32_t>(i) : 0) << "watch " << i;
    }
    const ScriptedBkPtClient& fifth = clients_[4];
    ASSERT_EQ(fifth.hits.size(), 1u);
    EXPECT_EQ(client_.eip(client_.mainThread()), fifth.hits[0].address) << "the page watch stops at the store";
    for (size_t i = 1; i < clients_.size(); ++i)
        EXPECT_EQ(clients_[i].hits.size(), 1u) << "watch " << i;
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    for (IDbkAddrBkPt* bkPt : bkPts)
        bkPt->Release();
}

// A watch of two bytes that no debug register can hold (it is not aligned) is kept by its page. The stores into the
// words before it fault on that page and change none of its bytes; the store of the word that begins a byte before
// it is no hit at the fault, since it begins outside the range, but the bytes that it changed are, after its step,
// and the thread stops behind it.
TEST_P(Breakpoints, AStoreThatBeginsBeforeAPageWatchIsAHitOfTheBytesItChanged)
{
    const uint32_t words = startAtTheWatchedWords();
    ASSERT_NE(words, 0u);
    ScriptedBkPtClient& watch = stoppingClient();
    IDbkAddrBkPt* bkPt = addrBkPt(watch, words + 17, DbkAccess::WRITE, 2);
    // The program's store of 16 into the word clears these bytes, which the program leaves zero otherwise.
    const uint8_t ones[2] = {0xFF, 0xFF};
    ASSERT_EQ(writeAt(words + 17, ones, 2), 2u);
    runOn();
    ASSERT_TRUE(client_.waitForStop());
    ASSERT_EQ(watch.hits.size(), 1u);
    EXPECT_EQ(watch.hits[0].dataAddress, words + 16) << "the store's own address";
    EXPECT_EQ(watch.hits[0].writeFlag, 1u);
    EXPECT_EQ(wordAt(words + 16), 12u + 4) << "the thread stands behind the store";
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(watch.hits.size(), 1u);
    bkPt->Release();
}

// A read watch is never held by a debug register, which sees writes alone: it keeps its page inaccessible and meets
// the program's store and its read. A client's write into that page is made with the page writable for the moment,
// and the page is kept again afterwards.
TEST_P(Breakpoints, AWriteIntoAPageThatAReadWatchKeepsIsMadeAndTheWatchStays)
{
    const uint32_t words = startAtTheWatchedWords();
    ASSERT_NE(words, 0u);
    ScriptedBkPtClient& watch = stoppingClient();
    IDbkAddrBkPt* bkPt = addrBkPt(watch, words + 24, DbkAccess::READ, 4);
    const uint32_t value = 0x12345678;
    EXPECT_EQ(writeAt(words + 28, &value, 4), 4u);
    runOn();
    ASSERT_TRUE(client_.waitForStop());
    ASSERT_EQ(watch.hits.size(), 1u);
    EXPECT_EQ(watch.hits[0].dataAddress, words + 24);
    EXPECT_EQ(watch.hits[0].writeFlag, 1u);
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    ASSERT_EQ(watch.hits.size(), 2u) << "the store and the read";
    EXPECT_EQ(watch.hits[1].dataAddress, words + 24);
    EXPECT_EQ(watch.hits[1].writeFlag, 0u);
    bkPt->Release();
}

// A code breakpoint on the instruction that stores into a page watch: the thread steps over both at once, and the
// watch goes on watching its page for the next store.
TEST_P(Breakpoints, APageWatchGoesOnWatchingAfterAStoreFromABreakpointsInstruction)
{
    const uint32_t words = startAtTheWatchedWords();
    ASSERT_NE(words, 0u);
    // Over the fourth and fifth words, which the loop's one storing instruction stores in turn.
    ScriptedBkPtClient& watch = stoppingClient();
    IDbkAddrBkPt* watchBkPt = addrBkPt(watch, words + 12, DbkAccess::WRITE, 8);
    runOn();
    ASSERT_TRUE(client_.waitForStop());
    ASSERT_EQ(watch.hits.size(), 1u);
    EXPECT_EQ(watch.hits[0].dataAddress, words + 12);
    ScriptedBkPtClient& code = bkPtClient();
    IDbkAddrBkPt* codeBkPt = addrBkPt(code, watch.hits[0].address, DbkAccess::EXEC, 1);
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    ASSERT_EQ(watch.hits.size(), 2u) << "the store into the fifth word went unseen";
    EXPECT_EQ(watch.hits[1].dataAddress, words + 16);
    EXPECT_EQ(watch.hits[1].address, watch.hits[0].address);
    EXPECT_EQ(code.hits.size(), 1u) << "the thread stood on it once and met it once";
    EXPECT_EQ(lastDebugString(), "total 12 seen 42 last 16");
    watchBkPt->Release();
    codeBkPt->Release();
}

TEST_P(Breakpoints, ListsEventBreakpointsAndSourceLinesWithoutCode)
{
    startAtDebugBreak(compile("bkpts"));
    ScriptedBkPtClient &orb = bkPtClient(), &orbAgain = bkPtClient(), &source = bkPtClient(), &disabled = bkPtClient();
    IDbkOrbEvBkPt* first = nullptr;
    IDbkOrbEvBkPt* second = nullptr;
    client_.proc()->setOrbEvBkPt(&orb, &first);
    client_.proc()->setOrbEvBkPt(&orbAgain, &second);
    EXPECT_EQ(first, second) << "one ORB event breakpoint per process";
    EXPECT_EQ(orb.verified, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}}));
    DbkRet_t ret;
    first->occurInfo(nullptr, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::badArgument);

    // Without line information no line has code: the breakpoint is invalid, and the client is told once.
    IDbkSrcBkPt* line = nullptr;
    client_.proc()->newSrcBkPt(&source, 0, &line);
    ASSERT_NE(line, nullptr);
    uint32_t flag = 0, count = 7;
    line->isInvalid(&flag);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(source.verified, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
    line->getLocs(nullptr, 0, &count);
    EXPECT_EQ(count, 0u);
    // One created disabled is not tried until it is enabled.
    IDbkSrcBkPt* later = nullptr;
    client_.proc()->newSrcBkPt(&disabled, 1, &later);
    EXPECT_TRUE(disabled.verified.empty());
    later->setEnable(1, &ret);
    EXPECT_EQ(disabled.verified, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
    // No name, no breakpoint; a Java file is not served here.
    ScriptedBkPtClient &nameless = bkPtClient(), &java = bkPtClient();
    nameless.file = "";
    java.file = "Main.java";
    IDbkSrcBkPt* none = reinterpret_cast<IDbkSrcBkPt*>(1);
    client_.proc()->newSrcBkPt(&nameless, 0, &none);
    EXPECT_EQ(none, nullptr);
    client_.proc()->newSrcBkPt(&java, 0, &none);
    EXPECT_EQ(none, nullptr);

    client_.proc()->delAllBkPts();
    for (IUnknown* object : std::initializer_list<IUnknown*>{first, second, line, later})
        object->Release();
    client_.proc()->terminate(0, &ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
}

// C++ exception events and the memory checker's events are caught on this machine only: the remote path has no
// breakpoints for them.
class LocalBreakpoints : public Breakpoints {};

TEST_P(LocalBreakpoints, AnExceptionEventBreakpointWithoutTheRunTimesHookRecordStaysUnverified)
{
    startAtDebugBreak(compile("bkpts"));
    ScriptedBkPtClient& exceptions = bkPtClient();
    IDbkXEvBkPt* xev = nullptr;
    client_.proc()->setXEvBkPt(&exceptions, &xev);
    ASSERT_NE(xev, nullptr);
    uint32_t flag = 1;
    xev->isVerified(&flag);
    EXPECT_EQ(flag, 0u);
    DbkXEvInfo info;
    DbkRet_t ret;
    xev->occurInfo(client_.mainThread(), &info, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::badArgument) << "the thread did not stop at an exception event";
    client_.proc()->delAllBkPts();
    xev->Release();
    client_.proc()->terminate(0, &ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
}

TEST_P(Breakpoints, RunsUntilReturnFromEveryDepthOfARecursionUpToMain)
{
    startAtDebugBreak(compile("recurse"));
    IDbkThread* thread = client_.mainThread();
    auto esp = [&] {
        IDbkTContext* context = nullptr;
        thread->getContext(&context);
        const DbkRegisterBlock* block = nullptr;
        context->regs(&block);
        const uint32_t value = block->Esp;
        context->Release();
        return value;
    };
    // Out of the break routine into the deepest level, then out of each of the four levels: the three inner ones
    // return to the same place in the level above, each with the stack one frame higher; the last returns from main.
    std::vector<uint32_t> places, stacks = {esp()};
    for (int level = 0; level < 6; ++level) {
        DbkRet_t ret;
        thread->returnFromFunction(&ret);
        ASSERT_TRUE(ret.isDeferred()) << "level " << level << " " << ret.word;
        ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
        ASSERT_TRUE(client_.waitForStop());
        EXPECT_EQ(client_.whyStopped(thread), static_cast<uint32_t>(DbkTStop::STEP_DONE));
        places.push_back(client_.eip(thread));
        stacks.push_back(esp());
        EXPECT_GT(stacks.back(), stacks[stacks.size() - 2]) << "level " << level;
    }
    EXPECT_EQ(places[1], places[2]);
    EXPECT_EQ(places[2], places[3]);
    EXPECT_NE(places[3], places[4]) << "down(3) returns into main";
    EXPECT_NE(places[4], places[5]) << "main returns into its caller";
    DbkRet_t ret;
    client_.proc()->run(&ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
}

// A function that, on its way out, calls itself from the place from which it was called: the deeper calls return to
// the same address below the start of the run, and only the return of the function itself ends it.
TEST_P(Breakpoints, RunsUntilReturnPastDeeperCallsThatReturnToTheSameAddress)
{
    startAtDebugBreak(compile("twice"));
    IDbkThread* thread = client_.mainThread();
    const auto esp = [&] {
        IDbkTContext* context = nullptr;
        thread->getContext(&context);
        const DbkRegisterBlock* block = nullptr;
        context->regs(&block);
        const uint32_t value = block->Esp;
        context->Release();
        return value;
    };
    std::vector<uint32_t> stacks;
    for (int level = 0; level < 2; ++level) {
        stacks.push_back(esp());
        DbkRet_t ret;
        thread->returnFromFunction(&ret);
        ASSERT_TRUE(ret.isDeferred()) << "level " << level << " " << ret.word;
        ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
        ASSERT_TRUE(client_.waitForStop());
    }
    EXPECT_GT(esp(), stacks.back()) << "stopped in a deeper call of twice, not in twice(2)";
    DbkRet_t ret;
    client_.proc()->run(&ret);
    EXPECT_TRUE(client_.waitForProcessEnd());
}

TEST_P(LocalBreakpoints, StopsAtACxxThrowAndItsCatchWithTheTypeName)
{
    write("throws.cpp", platform::read_text_file(source_file("tests/kernel/inputs/throws.cpp")).value());
    const Outcome built = run("qzc32 -q throws.cpp");
    ASSERT_EQ(built.status, 0) << built.output;
    ASSERT_TRUE(client_.create(path("throws.exe")).isOk());
    ASSERT_TRUE(client_.waitForStop());
    ScriptedBkPtClient& events = bkPtClient();
    events.answers = {1, 1};
    IDbkXEvBkPt* xev = nullptr;
    client_.proc()->setXEvBkPt(&events, &xev);
    ASSERT_NE(xev, nullptr);
    uint32_t flag = 0;
    xev->isVerified(&flag);
    EXPECT_EQ(flag, 1u) << "the run-time library's hook record is found";
    IDbkThread* thread = client_.mainThread();
    for (const uint32_t kind : {3u, 5u}) {
        runOn();
        ASSERT_TRUE(client_.waitForStop());
        EXPECT_EQ(client_.whyStopped(thread), static_cast<uint32_t>(DbkTStop::XEV));
        DbkXEvInfo info;
        DbkRet_t ret;
        xev->occurInfo(thread, &info, &ret);
        EXPECT_TRUE(ret.isOk()) << ret.word;
        EXPECT_EQ(info.kind, kind);
        EXPECT_NE(info.pc, 0u);
        EXPECT_NE(std::string(info.name).find("Refused"), std::string::npos) << info.name;
    }
    EXPECT_EQ(events.hits.size(), 2u);
    runOn();
    EXPECT_TRUE(client_.waitForProcessEnd());
    xev->Release();
}

TEST_P(Breakpoints, APageWatchStopsBeforeTheWriteOnceAndTheWriteThenHappens)
{
    startAtDebugBreak(compile("bkpts"));
    const std::vector<DbkLogEvent> early = drainLog();
    unsigned function = 0, words = 0;
    ASSERT_GE(early.size(), 2u);
    std::string where;
    for (const DbkLogEvent& event : early)
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING && where.empty())
            where = text(event);
    ASSERT_EQ(std::sscanf(where.c_str(), "hit=%x words=%x", &function, &words), 2) << where;
    // Eight bytes and a misaligned pair do not fit a debug register: both are watched by their page.
    ScriptedBkPtClient &wide = bkPtClient(), &pair = bkPtClient();
    wide.answers = {1};
    IDbkAddrBkPt* wideBkPt = addrBkPt(wide, words + 16, DbkAccess::WRITE, 8);
    IDbkAddrBkPt* pairBkPt = addrBkPt(pair, words + 3, DbkAccess::WRITE, 2);
    // A range across the page boundary before the words is a fragment on each page; the first store meets the second.
    ScriptedBkPtClient& across = bkPtClient();
    IDbkAddrBkPt* acrossBkPt = addrBkPt(across, words - 2, DbkAccess::WRITE, 4);
    runOn();
    ASSERT_TRUE(client_.waitForStop());
    ASSERT_EQ(wide.hits.size(), 1u);
    EXPECT_EQ(wide.hits[0].dataAddress, words + 16);
    EXPECT_EQ(client_.whyStopped(client_.mainThread()), static_cast<uint32_t>(DbkTStop::AT_BP));
    EXPECT_EQ(client_.eip(client_.mainThread()), wide.hits[0].address) << "stopped at the storing instruction";
    EXPECT_EQ(wordAt(words + 16), 0u) << "a page watch stops before the write";
    // Storing the first word leaves the pair's first byte as it was: only the second word's store is reported.
    ASSERT_EQ(pair.hits.size(), 1u);
    EXPECT_EQ(pair.hits[0].dataAddress, words + 4);
    ASSERT_EQ(across.hits.size(), 1u);
    EXPECT_EQ(across.hits[0].dataAddress, words);
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(wide.hits.size(), 1u) << "the resumed write is not reported again";
    std::string result;
    for (const DbkLogEvent& event : drainLog())
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            result = text(event);
    EXPECT_EQ(result, "total 12 seen 42 last 16");
    wideBkPt->Release();
    pairBkPt->Release();
    acrossBkPt->Release();
}

TEST_P(Breakpoints, ABreakpointInADllLoadedLaterVerifiesWhenTheDllLoads)
{
    write("twice.c", "int __export twice(int value)\n{\n    return 2 * value;\n}\n");
    const Outcome dll = run("qzc32 -q -tWD twice.c");
    ASSERT_EQ(dll.status, 0) << dll.output;
    const std::string exe = compile("late");
    // An undebugged run tells where the DLL's function lies; the DLL is mapped at the same place every time.
    const Outcome undebugged = run("cd " + path() + " && qzrun " + exe);
    ASSERT_EQ(undebugged.status, 0) << undebugged.output;
    unsigned function = 0;
    int answer = 0;
    ASSERT_EQ(std::sscanf(undebugged.output.c_str(), "twice=%x answer=%d", &function, &answer), 2) << undebugged.output;
    EXPECT_EQ(answer, 14);

    startAtDebugBreak(exe);
    ScriptedBkPtClient& late = bkPtClient();
    late.answers = {0, 1};
    IDbkAddrBkPt* bkPt = addrBkPt(late, function, DbkAccess::EXEC, 1);
    uint32_t flag = 1;
    bkPt->isVerified(&flag);
    EXPECT_EQ(flag, 0u) << "nothing is mapped there yet";
    EXPECT_TRUE(late.verified.empty());
    runOn();
    ASSERT_TRUE(client_.waitForStop());
    EXPECT_EQ(late.hits.size(), 2u) << "the second call stops";
    EXPECT_EQ(client_.eip(client_.mainThread()), function);
    ASSERT_FALSE(late.verified.empty());
    EXPECT_EQ(late.verified.front(), (std::pair<uint32_t, uint32_t>{1, 0}));
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    // Unloading the DLL took the breakpoint out again, and the client was told.
    EXPECT_EQ(late.verified.back(), (std::pair<uint32_t, uint32_t>{0, 0}));
    bkPt->Release();
}

TEST_P(LocalBreakpoints, TheMemoryCheckersEventStopsWhereTheErrorWasRaised)
{
    write("qg32.asm", platform::read_text_file(source_file("tests/kernel/inputs/qg32.asm")).value());
    const Outcome library = run("qzc32 -q -tWD -lGi qg32.asm");
    ASSERT_EQ(library.status, 0) << library.output;
    write("qgprog.c", platform::read_text_file(source_file("tests/kernel/inputs/qgprog.c")).value());
    const Outcome program = run("qzc32 -q qgprog.c qg32.lib");
    ASSERT_EQ(program.status, 0) << program.output;
    ASSERT_TRUE(client_.create(path("qgprog.exe")).isOk());
    ASSERT_TRUE(client_.waitForStop());

    ScriptedBkPtClient& checker = bkPtClient();
    checker.answers = {1, 0};
    IDbkQGEvBkPt* bkPt = nullptr;
    client_.proc()->setQGEvBkPt(&checker, &bkPt);
    ASSERT_NE(bkPt, nullptr);
    IDbkQGEvBkPt* again = nullptr;
    client_.proc()->setQGEvBkPt(&checker, &again);
    EXPECT_EQ(again, bkPt);
    uint32_t flag = 0;
    bkPt->isVerified(&flag);
    ASSERT_EQ(flag, 1u) << "the checker's library is loaded with the program";
    runOn();
    ASSERT_TRUE(client_.waitForStop());
    IDbkThread* thread = client_.mainThread();
    EXPECT_EQ(client_.whyStopped(thread), static_cast<uint32_t>(DbkTStop::QG_EVENT));
    ASSERT_EQ(checker.hits.size(), 1u);
    EXPECT_EQ(client_.eip(thread), checker.hits[0].address) << "the thread stands behind the call that raised it";
    runOn();
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(checker.hits.size(), 2u);
    bkPt->Release();
    again->Release();
}

// Each hit through the debug server is a round trip of its own, nearly twice a local hit, and the sanitizers make
// either several times slower: the remote host takes a fifth of the passes, so that the run stays within half a
// minute there too.
TEST_P(Breakpoints, AThousandBreakpointsPassedByEightThreadsAreEachReportedOncePerPass)
{
    const uint32_t rounds = remote() ? 20 : 100;
    startAtDebugBreak(compile("crowd"), std::to_string(rounds));
    unsigned pass = 0;
    for (const DbkLogEvent& event : drainLog())
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            std::sscanf(text(event).c_str(), "pass=%x", &pass);
    ASSERT_NE(pass, 0u);
    // The function's thousand one-byte instructions begin at its first nop.
    uint32_t first = pass;
    for (int i = 0; i < 16; ++i) {
        char instruction[64] = {};
        uint32_t length = 0, flags = 0;
        DbkRet_t ret;
        client_.proc()->disasmAt(DbkAddr_t::flat(first), instruction, sizeof instruction, &length, &flags, &ret);
        if (std::string(instruction).starts_with("nop"))
            break;
        first += length;
    }
    ScriptedBkPtClient& all = bkPtClient();
    std::vector<IDbkAddrBkPt*> bkPts;
    constexpr uint32_t breakpoints = 1000;
    for (uint32_t i = 0; i < breakpoints; ++i) {
        IDbkAddrBkPt* bkPt = nullptr;
        client_.proc()->newAddrBkPt(&all, DbkAddr_t::flat(first + i), 1, DbkAccess::EXEC, &bkPt);
        ASSERT_NE(bkPt, nullptr);
        bkPts.push_back(bkPt);
    }
    runOn();
    // The run takes as long as its hits: the wait lasts while they keep coming.
    for (size_t seen = 0; !client_.has("ntfyProcObjectDeleted");) {
        seen = all.hits.size();
        client_.waitFor([&] { return all.hits.size() > seen || client_.has("ntfyProcObjectDeleted"); },
                        "the next hit or the end of the process");
        if (all.hits.size() == seen && !client_.has("ntfyProcObjectDeleted"))
            FAIL() << all.hits.size() << " hits";
    }
    // The threads pass `rounds` times between them: every breakpoint is hit that often, none lost and none reported
    // twice.
    std::map<uint32_t, uint32_t> perAddress;
    for (const ScriptedBkPtClient::Hit& hit : all.hits)
        ++perAddress[hit.address];
    EXPECT_EQ(all.hits.size(), size_t{breakpoints} * rounds);
    ASSERT_EQ(perAddress.size(), breakpoints);
    for (const auto& [address, count] : perAddress)
        EXPECT_EQ(count, rounds) << std::hex << address;
    std::string result;
    for (const DbkLogEvent& event : drainLog())
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            result = text(event);
    EXPECT_EQ(result, "rounds " + std::to_string(rounds));
    for (IDbkAddrBkPt* bkPt : bkPts)
        bkPt->Release();
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, Breakpoints, each_host(), host_name);
INSTANTIATE_TEST_SUITE_P(HereOnly, LocalBreakpoints, testing::Values(Host::local), host_name);

} // namespace
} // namespace qz::test
