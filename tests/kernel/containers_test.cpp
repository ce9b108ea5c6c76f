// The kernel's containers, its process helper, the session's cross-process stepping map and a thread's merged call
// stack.
#include "debugger/win32src/dbkcontainers.h"
#include "debugger/win32src/evaluation/callstack.h"
#include "debugger/win32src/process/crossproc.h"
#include "debugger/win32src/process/pshelper.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "tests/kernel/client.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qz::test {
namespace {

using namespace qz::dbk;

std::vector<int> values(const List<int>& list)
{
    std::vector<int> seen;
    list.forEach([&](int value) { seen.push_back(value); });
    return seen;
}

TEST(Containers, AListIsARingThatKeepsItsOrderAsLinksGo)
{
    List<int> list;
    EXPECT_TRUE(list.empty());
    ListItem<int>* one = list.append(1);
    ListItem<int>* two = list.append(2);
    ListItem<int>* three = list.append(3);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(three->next, one) << "the last link leads to the first";

    EXPECT_TRUE(list.remove(three)); // the last: the list moves to the one before
    list.append(4);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 4}));
    EXPECT_TRUE(list.remove(one));
    EXPECT_EQ(values(list), (std::vector<int>{2, 4}));

    List<int> other;
    EXPECT_FALSE(list.remove(other.append(9)));
    EXPECT_TRUE(list.remove(two));
    EXPECT_TRUE(list.remove(list.first()));
    EXPECT_TRUE(list.empty()) << "removing the only link leaves no list";
    EXPECT_EQ(list.first(), nullptr);
}

struct Keyed final : VecElem {
    Keyed(uint32_t k, int t, int* deaths = nullptr) : keyValue(k), tag(t), deaths(deaths) {}
    ~Keyed() override
    {
        if (deaths)
            ++*deaths;
    }
    uint32_t key() const override { return keyValue; }
    uint32_t keyValue;
    int tag;
    int* deaths;
};

std::vector<std::pair<uint32_t, int>> contents(const VecBase& vector)
{
    std::vector<std::pair<uint32_t, int>> seen;
    for (size_t i = 0; i < vector.count(); ++i) {
        const auto* element = static_cast<const Keyed*>(vector.at(i));
        seen.emplace_back(element->keyValue, element->tag);
    }
    return seen;
}

TEST(Containers, AVectorKeepsKeyOrderInOneBlockOrInAChainOfBlocks)
{
    const uint32_t keys[] = {50, 10, 30, 30, 70, 20, 10, 90, 60, 40, 30, 80, 0};
    for (const bool single : {true, false}) {
        SCOPED_TRACE(single ? "one block" : "a chain of blocks");
        int deaths = 0;
        {
            VecBase vector({2, single, true, true});
            int tag = 0;
            for (const uint32_t key : keys)
                vector.insert(new Keyed(key, tag++, &deaths));
            const auto seen = contents(vector);
            ASSERT_EQ(seen.size(), std::size(keys));
            for (size_t i = 1; i < seen.size(); ++i) {
                EXPECT_LE(seen[i - 1].first, seen[i].first);
                if (seen[i - 1].first == seen[i].first) {
                    EXPECT_LT(seen[i - 1].second, seen[i].second) << "an equal key goes after those there";
                }
            }
            EXPECT_EQ(vector.blockCount(), single ? 1u : 3u); // 2, 4 and 8 places for 13 elements

            EXPECT_EQ(static_cast<Keyed*>(vector.find(70))->tag, 4);
            EXPECT_EQ(vector.find(71), nullptr);
            EXPECT_TRUE(vector.remove(70));
            EXPECT_EQ(deaths, 1);
            EXPECT_FALSE(vector.remove(70));
            EXPECT_EQ(vector.find(70), nullptr);
            EXPECT_EQ(vector.count(), std::size(keys) - 1);
            EXPECT_EQ(static_cast<Keyed*>(vector.find(30))->tag, 2) << "the first of the equal keys";
        }
        EXPECT_EQ(deaths, static_cast<int>(std::size(keys))) << "the vector deletes what it owns";
    }
}

TEST(Containers, ABlockThatEmptiesLeavesTheChain)
{
    VecBase vector({1, false, true, true});
    for (uint32_t key = 1; key <= 3; ++key)
        vector.insert(new Keyed(key, 0));
    ASSERT_EQ(vector.blockCount(), 2u); // one place, then two
    EXPECT_TRUE(vector.remove(1));
    EXPECT_EQ(vector.blockCount(), 1u);
    EXPECT_EQ(contents(vector), (std::vector<std::pair<uint32_t, int>>{{2, 0}, {3, 0}}));
    vector.removeAll();
    EXPECT_EQ(vector.count(), 0u);
    EXPECT_EQ(vector.blockCount(), 0u);
}

TEST(Containers, TheStringPoolCopiesIntoSharedBlocks)
{
    StringPool pool;
    EXPECT_EQ(pool.copy(""), pool.emptyString());
    EXPECT_EQ(pool.blockCount(), 0u) << "the empty text takes no block";

    const char* first = pool.copy("first");
    const char* second = pool.copy("second");
    EXPECT_STREQ(first, "first");
    EXPECT_STREQ(second, "second");
    EXPECT_EQ(pool.blockCount(), 1u);

    pool.alloc(StringPool::blockSize - 10); // 13 bytes are taken
    EXPECT_EQ(pool.blockCount(), 2u) << "a piece that does not fit starts a block";
    const std::string long_text(3000, 'x');
    const char* large = pool.copy(long_text);
    EXPECT_EQ(std::strlen(large), long_text.size()) << "a piece over a block is not cut";
    EXPECT_STREQ(first, "first") << "earlier copies stay where they are";

    const char* borrowed = second;
    std::string changing = "changing";
    const char* text = changing.c_str();
    pool.replaceByCopy(text);
    changing[0] = 'X';
    EXPECT_STREQ(text, "changing");
    EXPECT_STREQ(borrowed, "second");
}

TEST(StepMap, ItemsAreFoundAndRemovedByTheirTransaction)
{
    CrossProcStepMap map;
    map.addItem(nullptr, nullptr, nullptr, 9);
    map.addItem(nullptr, nullptr, nullptr, 7)->words[0] = 77;
    map.addItem(nullptr, nullptr, nullptr, 8);
    ASSERT_NE(map.findItem(7), nullptr);
    EXPECT_EQ(map.findItem(7)->words[0], 77u);
    map.delItem(7);
    EXPECT_EQ(map.findItem(7), nullptr);
    map.delItem(12);
    EXPECT_EQ(map.itemCount(), 2u);
    EXPECT_NE(map.findItem(9), nullptr);
}

TEST(StepMap, NumbersOfItsOwnAreNewAndAGivenNumberIsReplaced)
{
    CrossProcStepMap map;
    const uint32_t first = map.addItem(nullptr, nullptr, nullptr)->transaction;
    const uint32_t second = map.addItem(nullptr, nullptr, nullptr)->transaction;
    EXPECT_NE(first, second);
    EXPECT_EQ(first & 0x80000000u, 0x80000000u);
    EXPECT_EQ(second & 0x80000000u, 0x80000000u);

    map.addItem(nullptr, nullptr, nullptr, 41)->words[0] = 1;
    map.addItem(nullptr, nullptr, nullptr, 41)->words[0] = 2;
    EXPECT_EQ(map.itemCount(), 3u) << "a request id names one step";
    EXPECT_EQ(map.findItem(41)->words[0], 2u);
}

TEST(StepMap, AnEndedProcessOrThreadTakesItsItemsAlong)
{
    // The map never follows its items' process and thread, so any distinct addresses stand for them.
    alignas(8) char objects[4][8];
    auto* process = reinterpret_cast<ProcView*>(objects[0]);
    auto* other = reinterpret_cast<ProcView*>(objects[1]);
    auto* thread = reinterpret_cast<ThreadView*>(objects[2]);
    auto* otherThread = reinterpret_cast<ThreadView*>(objects[3]);
    CrossProcStepMap map;
    map.addItem(process, thread, nullptr, 1);
    map.addItem(other, otherThread, nullptr, 2);
    map.addItem(process, otherThread, nullptr, 3);
    map.addItem(other, thread, nullptr, 4);

    map.dropThread(thread);
    EXPECT_EQ(map.findItem(1), nullptr);
    EXPECT_EQ(map.findItem(4), nullptr);
    ASSERT_EQ(map.itemCount(), 2u);
    map.dropProcess(process);
    EXPECT_EQ(map.findItem(3), nullptr);
    ASSERT_NE(map.findItem(2), nullptr);
    EXPECT_EQ(map.findItem(2)->process, other);
}

TEST(StepMap, AGeneratedHeaderBringsItsCompanions)
{
    CrossProcStepMap map;
    EXPECT_FALSE(map.isGeneratedName("C:\\src\\account.cpp"));
    EXPECT_TRUE(map.isGeneratedName("C:\\src\\gen\\account_c.hh"));
    EXPECT_EQ(map.generatedCount(), 4u);
    for (const char* name : {"account_c.hh", "account_c.cpp", "account_s.cpp", "mbuf.h"})
        EXPECT_TRUE(map.isAGeneratedSourceFile(name, GeneratedList::SEARCH)) << name;
    EXPECT_TRUE(map.isGeneratedName("D:\\other\\ACCOUNT_S.CPP")) << "another directory, another case";
    EXPECT_TRUE(map.isGeneratedName("/home/src/Account_c.cpp"));
    EXPECT_FALSE(map.isGeneratedName("account.cpp"));

    EXPECT_TRUE(map.isAGeneratedSourceFile("x.h", {})) << "without a search the answer is yes";
    map.isAGeneratedSourceFile("mbuf.h", GeneratedList::ADD);
    EXPECT_EQ(map.generatedCount(), 5u) << "adding does not look whether the name is there";
}

// A stack source with fixed frames: {frame address, header text}; an address of 0 is a frame it cannot read.
struct FixedFrames final : StackSource {
    FixedFrames(const char* name, std::vector<std::pair<uint32_t, std::string>> frames) : name(name), frames(frames) {}
    int32_t callCount(W32ThreadView*) override { return static_cast<int32_t>(frames.size()); }
    uint32_t callHeader(W32ThreadView*, uint32_t frame, char* text, uint32_t size) override
    {
        std::snprintf(text, size, "%s", frames[frame - 1].second.c_str());
        return frames[frame - 1].first;
    }
    DbkCodePos callPos(W32ThreadView*, uint32_t frame, DbkCodePos*, DbkCodePos*, uint32_t*) override
    {
        return {frame, frames[frame - 1].first, 0};
    }
    const char* sourceName() const override { return name; }
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> frames;
};

std::vector<std::string> headers(StackComposite& stack, StackSource* primary, std::vector<StackSource*> others)
{
    std::vector<std::string> seen;
    const uint32_t count = stack.getCallCount(primary, others);
    for (uint32_t n = 1; n <= count; ++n) {
        char text[64];
        stack.getCallHeader(n, text, sizeof text);
        seen.push_back(text);
    }
    return seen;
}

TEST(CallStack, FramesOfSeveralSourcesMergeByAddressAndKeepTheOneWithItsName)
{
    FixedFrames compiled("QZC",
                         {{0x12FF10, ":00401010 leaf(n=1)"}, {0x12FF40, ":00401100"}, {0x12FF80, ":00401200 main()"}});
    FixedFrames pascal("OSTREL", {{0x12FF40, ":00401100 Middle(k=2)"}, {0x12FF20, ":00405000 Callback()"}});
    StackComposite stack(nullptr);

    // The primary alone keeps its own order.
    EXPECT_EQ(headers(stack, &compiled, {}),
              (std::vector<std::string>{":00401010 leaf(n=1)", ":00401100", ":00401200 main()"}));
    // With a second source a named frame replaces an unnamed one at its address, a new frame joins, and the frames
    // are ordered by address; each header and place is asked of the source that gave it.
    EXPECT_EQ(headers(stack, &compiled, {&compiled, &pascal}),
              (std::vector<std::string>{":00401010 leaf(n=1)", ":00405000 Callback()", ":00401100 Middle(k=2)",
                                        ":00401200 main()"}));
    EXPECT_EQ(stack.getCallPos(2, nullptr, nullptr, nullptr), (DbkCodePos{2, 0x12FF20, 0}));
    EXPECT_EQ(stack.getCallPos(3, nullptr, nullptr, nullptr), (DbkCodePos{1, 0x12FF40, 0}));

    // A named frame is not given up for an unnamed one of the same address.
    EXPECT_EQ(headers(stack, &pascal, {&compiled}).at(2), ":00401100 Middle(k=2)");

    // A source that cannot read a frame stops adding to what others reported.
    FixedFrames broken("MS_C", {{0x12FF30, ":00409000 early()"}, {0, ""}, {0x12FF70, ":00409999 late()"}});
    EXPECT_EQ(headers(stack, &compiled, {&broken}).size(), 4u);

    // A frame beyond the last count is refused, and a running thread's headers are forgotten.
    std::vector<DbkAlert> alerts;
    const DbkAlertBox previous = setDbkAlertBox([&](const DbkAlert& alert) {
        alerts.push_back(alert);
        return true;
    });
    char text[64] = "unchanged";
    stack.getCallHeader(9, text, sizeof text);
    EXPECT_STREQ(text, "");
    stack.forget();
    EXPECT_EQ(stack.getCallPos(1, nullptr, nullptr, nullptr), (DbkCodePos{static_cast<uint32_t>(-6), 0, 0}));
    setDbkAlertBox(previous);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_NE(alerts[0].text.find("n >= 0 && n < hdrsUsed"), std::string::npos);
    EXPECT_NE(alerts[1].text.find("collected"), std::string::npos);
}

class ProcessHelper : public KernelSession {};

TEST_F(ProcessHelper, FindsARunningProgramAndItsModules)
{
    const pid_t child = startOnItsOwn(compile("spin"));
    ASSERT_GT(child, 0);

    const auto helper = PsHelper::create(debugging::host_kind() == debugging::HostKind::nt);
    ASSERT_TRUE(helper->refresh());
    auto at = helper->findProcess(static_cast<uint32_t>(child));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->processId(), static_cast<uint32_t>(child));
    const uint32_t needed = at->exeName(nullptr, 0);
    std::string name(needed, '\0');
    EXPECT_EQ(at->exeName(name.data(), needed), needed);
    EXPECT_NE(name.find("spin.exe"), std::string::npos) << name;
    char cut[4] = {};
    EXPECT_EQ(at->exeName(cut, sizeof cut), 4u);
    EXPECT_EQ(std::strlen(cut), 3u);

    debugging::HMODULE modules[8] = {};
    EXPECT_GE(at->moduleHandles(modules, 8), 1u);
    modInfo_t info = {};
    EXPECT_TRUE(at->moduleInformation(modules[0], &info));
    char base_name[64] = {};
    EXPECT_GT(at->moduleBaseName(modules[0], base_name, sizeof base_name), 0u);
    EXPECT_STRCASEEQ(base_name, "spin.exe");

    bool listed_from_first = false;
    for (auto each = helper->firstProcess(); each && each->processId() != 0;) {
        listed_from_first = listed_from_first || each->processId() == static_cast<uint32_t>(child);
        if (!each->next())
            break;
    }
    EXPECT_TRUE(listed_from_first);
    EXPECT_EQ(helper->findProcess(0xFFFFFFF0u), nullptr);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

} // namespace
} // namespace qz::test
