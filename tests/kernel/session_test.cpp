// Debugging sessions driven through the kernel's interfaces alone, as a client drives them.
#include "tests/kernel/client.h"
#include "tests/kernel/host_family.h"

#include "platform/files.h"

#include <cstdlib>

namespace qz::test {
namespace {

using testing::Contains;
using testing::HasSubstr;

class Session : public HostFamily, public KernelSession {};

TEST_P(Session, ProgramFromCreationToExit)
{
    const std::string program = compile("exit7");
    KernelClient client;
    const DbkRet_t created = client.create(program);
    ASSERT_TRUE(created.isOk()) << created.word;
    ASSERT_NE(client.proc(), nullptr);

    // The start: the main thread, the modules as link units, and the stop at the entry point.
    ASSERT_TRUE(client.waitForStop());
    EXPECT_EQ(client.calls[0], "logFileHandle");
    EXPECT_THAT(client.calls, Contains("ntfyNewThread(1)"));
    EXPECT_THAT(client.calls, Contains("ntfyThread(0)"));
    EXPECT_THAT(client.calls, Contains("ntfyEvaluatorDelta(4,1)"));
    EXPECT_EQ(client.count("ntfyLinkUnitDelta(added)"), 4u); // the program, NTDLL, KERNEL32 and the run-time DLL
    EXPECT_EQ(client.count("stopOnFirstAddr"), 1u);
    IDbkThread* thread = client.mainThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(client.eip(thread), client.firstAddress);
    DbkTState state = DbkTState::RUNNABLE;
    thread->threadState(&state);
    EXPECT_EQ(state, DbkTState::STOPPED);
    uint32_t kind = 0, subKind = 0;
    client.proc()->procType(&kind, &subKind);
    EXPECT_EQ(kind, 2u); // a console program
    EXPECT_EQ(subKind, 1u);

    // Run: every thread runs at once, so the command is done; then the thread goes, the process goes, and its
    // object is deleted.
    DbkRet_t ret;
    client.proc()->run(&ret);
    ASSERT_TRUE(ret.isOk()) << ret.word;
    ASSERT_TRUE(client.waitForProcessEnd());
    EXPECT_THAT(client.calls, Contains("ntfyThreadGone(1)"));
    EXPECT_THAT(client.calls, Contains("ntfyProcGone"));
    EXPECT_EQ(client.count("ntfyLinkUnitDelta(removed)"), 4u);
}

// With the option to debug spawned processes turned off after the start, the children that the program starts are
// continued without the client hearing of them: a child's breakpoint goes on as handled and its fault goes to its
// own handler. A fault that nothing handles ends the child, rather than run its faulting instruction for ever.
TEST_P(Session, ChildrenThatTheSessionDoesNotDebugRunAsTheyWouldAlone)
{
    const std::string program = compile("spawner");
    testing::internal::CaptureStderr();
    KernelClient client;
    ASSERT_TRUE(client.create(program).isOk());
    ASSERT_TRUE(client.waitForStop());
    DbkRet_t ret;
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForStop());
    DbkOption option = {};
    option.structSize = sizeof option;
    option.kind = DbkProcOpt::MONITOR_SPAWNED_PROCS;
    option.value = 0;
    client.session()->setOpt(&option, &ret);
    ASSERT_TRUE(ret.isOk());
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForProcessEnd());
    std::vector<std::string> children;
    for (const DbkLogEvent& event : client.drainLog())
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            children.emplace_back(reinterpret_cast<const char*>(event.body));
    // The host keeps the low byte of an exit code, here of the fault's code 0xC0000005.
    EXPECT_THAT(children, testing::ElementsAre("child handled 7",
                                               testing::AnyOf("child unhandled c0000005", "child unhandled 5")));
    EXPECT_FALSE(client.has("procSpawn"));
    EXPECT_EQ(client.count("ntfyThread(2)"), 2u) << "only the program's own stops";
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("Assertion failure"), std::string::npos) << errors;
}

// A client that debugs the children of its program too, with the call-backs of the program's own.
class SpawnClient : public KernelClient {
public:
    ~SpawnClient()
    {
        for (IDbkProc* child : children)
            child->Release();
    }
    HResult procSpawn(IDbkProc* proc, IDbkProcClntOps** clntOps) override
    {
        calls.push_back("procSpawn");
        proc->AddRef();
        children.push_back(proc);
        *clntOps = this;
        return platform::S_OK;
    }
    std::vector<IDbkProc*> children;
};

// With the session's option on, each child that the program starts is a process of the session. A child knows no
// program path of its own, so it cannot be started again; terminated, it ends with the kernel's exit code, 99. An old
// host debugs one native program at a time: there the children run as they would alone.
TEST_P(Session, ChildrenThatTheSessionDebugsComeAsProcessesOfTheirOwnAndEndWithTheTerminatesCode)
{
    const std::string program = compile("spawner");
    SpawnClient client;
    ASSERT_TRUE(client.create(program).isOk());
    ASSERT_TRUE(client.waitForStop());
    DbkRet_t ret;
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForStop());
    client.proc()->run(&ret);
    for (size_t child = 1; onNT() && child <= 2; ++child) {
        SCOPED_TRACE(child);
        // Each child stops at its first instruction, as the program did.
        ASSERT_TRUE(
            client.waitFor([&] { return client.count("stopOnFirstAddr") == child + 1; }, "the child's first stop"));
        ASSERT_EQ(client.children.size(), child);
        IDbkProc* spawned = client.children.back();
        uint32_t kind = 0, subKind = 9;
        spawned->procType(&kind, &subKind);
        EXPECT_EQ(subKind, 0u) << "spawned";
        spawned->reStart(nullptr, &ret);
        EXPECT_EQ(ret.errCode(), DbkErr::noProgramPath) << ret.word;
        spawned->terminate(0, &ret);
        ASSERT_TRUE(ret.isDeferred()) << ret.word;
        ASSERT_TRUE(client.waitForCompletion(ret.deferredNumber()));
        EXPECT_EQ(client.completions.back().status, DbkStatus::OK);
    }
    const size_t processes = onNT() ? 3 : 1;
    ASSERT_TRUE(
        client.waitFor([&] { return client.count("ntfyProcObjectDeleted") == processes; }, "every process's end"));
    std::vector<std::string> children;
    for (const DbkLogEvent& event : client.drainLog())
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            children.emplace_back(reinterpret_cast<const char*>(event.body));
    if (onNT()) {
        EXPECT_THAT(children, testing::ElementsAre("child handled 63", "child unhandled 63"));
    } else {
        EXPECT_THAT(children, testing::ElementsAre("child handled 7",
                                                   testing::AnyOf("child unhandled c0000005", "child unhandled 5")));
        EXPECT_FALSE(client.has("procSpawn"));
        EXPECT_EQ(client.count("stopOnFirstAddr"), 1u);
    }
}

// A program whose entry point is a start block with the image mark first stops where the block says, and its module
// is made only at that stop.
TEST_P(Session, AMarkedProgramStopsFirstWhereItsStartBlockSays)
{
    const std::string program = assemble("marked", StartUp::own);
    KernelClient client;
    ASSERT_TRUE(client.create(program).isOk());
    ASSERT_TRUE(client.waitForStop());
    EXPECT_EQ(client.count("stopOnFirstAddr"), 1u);
    IDbkThread* thread = client.mainThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(client.eip(thread), client.firstAddress);

    // The stop is just past the 68-byte block, whose mark lies 16 bytes into it.
    char mark[16] = {};
    uint32_t read = 0;
    DbkRet_t ret;
    client.proc()->getMem(client.firstAddress - 68 + 16, sizeof mark, reinterpret_cast<uint8_t*>(mark), &read, &ret);
    ASSERT_TRUE(ret.isOk()) << ret.word;
    EXPECT_STREQ(mark, "Vestrio image 1");

    // The program's module came last, after the DLLs that were loaded before the stop.
    ASSERT_EQ(client.linkUnits.size(), 3u); // the program, NTDLL and KERNEL32
    IDbkLinkUnit* unit = nullptr;
    client.proc()->getLinkUnit(client.linkUnits.back(), &unit);
    ASSERT_NE(unit, nullptr);
    DbkTargetAddr base = 0;
    unit->baseAddress(&base);
    EXPECT_LT(base, client.firstAddress);
    unit->Release();

    client.proc()->run(&ret);
    ASSERT_TRUE(ret.isOk()) << ret.word;
    ASSERT_TRUE(client.waitForProcessEnd());
    EXPECT_THAT(client.calls, Contains("ntfyProcGone"));
}

// A process keeps its options with their defaults, hands ranges back up to the caller's capacity, and refuses a
// record of another size or an unknown kind; its lists count what they could not hand back.
TEST_P(Session, ProcessOptionsKeepTheirDefaultsAndRefuseBadRecords)
{
    KernelClient client;
    ASSERT_TRUE(client.create(compile("exit7")).isOk());
    ASSERT_TRUE(client.waitForStop());
    IDbkProc* proc = client.proc();
    const auto get = [&](DbkProcOpt kind, uint32_t& value) {
        DbkOption option{sizeof(DbkOption), kind, reinterpret_cast<uintptr_t>(&value)};
        DbkRet_t ret;
        proc->getOpt(&option, &ret);
        return ret;
    };
    const auto set = [&](DbkProcOpt kind, uint32_t value) {
        DbkOption option{sizeof(DbkOption), kind, reinterpret_cast<uintptr_t>(&value)};
        DbkRet_t ret;
        proc->setOpt(&option, &ret);
        return ret;
    };
    const struct {
        DbkProcOpt kind;
        uint32_t byDefault, changed;
    } table[] = {
        {DbkProcOpt::STOP_ON_DLL_UNLOAD, 0, 1},    {DbkProcOpt::STOP_ON_DLL_LOAD, 0, 1},
        {DbkProcOpt::ON_RESUME_SET_HANDLED, 0, 1}, {DbkProcOpt::TRACED_EVENTS_MASK, 0x1F3FF, 0x13},
        {DbkProcOpt::VARIABLE_VIEW_MASK, 0, 0x5},  {DbkProcOpt::RESTRICT_TO_DEFAULT_EVALUATOR, 0, 1},
        {DbkProcOpt::STOP_ON_THREAD_EXIT, 0, 1},
    };
    for (const auto& row : table) {
        uint32_t value = 0xDEAD;
        EXPECT_TRUE(get(row.kind, value).isOk());
        EXPECT_EQ(value, row.byDefault) << static_cast<int>(row.kind);
        EXPECT_TRUE(set(row.kind, row.changed).isOk());
        EXPECT_TRUE(get(row.kind, value).isOk());
        EXPECT_EQ(value, row.changed) << static_cast<int>(row.kind);
        EXPECT_TRUE(set(row.kind, row.byDefault).isOk());
    }
    for (DbkProcOpt ignored : {DbkProcOpt::OLE_TRACING, DbkProcOpt::ORB_TRACING})
        EXPECT_TRUE(set(ignored, 0).isOk());

    // Three first-chance ranges asked for with room for two: the count of three, two of them copied.
    DbkExceptRange ranges[3] = {{0xC0000005, 0xC0000005}, {0xC0000090, 0xC0000096}, {0xE0000000, 0xEFFFFFFF}};
    DbkRangeCount given{0, 3};
    DbkOption setRanges{sizeof(DbkOption), DbkProcOpt::FIRST_CHANCE_EXCPT, reinterpret_cast<uintptr_t>(&given), 0,
                        ranges};
    DbkRet_t ret;
    proc->setOpt(&setRanges, &ret);
    EXPECT_TRUE(ret.isOk());
    DbkExceptRange back[3] = {};
    DbkRangeCount asked{0, 2};
    DbkOption getRanges{sizeof(DbkOption), DbkProcOpt::FIRST_CHANCE_EXCPT, reinterpret_cast<uintptr_t>(&asked), 0,
                        back};
    proc->getOpt(&getRanges, &ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(asked.count, 3u);
    EXPECT_EQ(back[1].high, 0xC0000096u);
    EXPECT_EQ(back[2].low, 0u);

    // An evaluator option that was never set is an error; one that was is handed back.
    DbkEvaluatorOption path{DbkEvalOptKind::EOK_SRC_PATH, nullptr};
    DbkOption evaluatorOption{sizeof(DbkOption), DbkProcOpt::EVALUATOR_OPTION, reinterpret_cast<uintptr_t>(&path)};
    proc->getOpt(&evaluatorOption, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::badOption);
    path.value = "/sources";
    proc->setOpt(&evaluatorOption, &ret);
    EXPECT_TRUE(ret.isOk());
    path.value = nullptr;
    proc->getOpt(&evaluatorOption, &ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_STREQ(path.value, "/sources");

    // A record of another size and an unknown kind are refused both ways.
    uint32_t value = 0;
    DbkOption shortRecord{16, DbkProcOpt::STOP_ON_DLL_LOAD, reinterpret_cast<uintptr_t>(&value)};
    DbkOption unknown{sizeof(DbkOption), static_cast<DbkProcOpt>(99), reinterpret_cast<uintptr_t>(&value)};
    for (DbkOption* bad : {&shortRecord, &unknown}) {
        proc->getOpt(bad, &ret);
        EXPECT_EQ(ret.errCode(), DbkErr::badOption);
        proc->setOpt(bad, &ret);
        EXPECT_EQ(ret.errCode(), DbkErr::badOption);
    }

    // The lists: one thread, and the one evaluator counted even without room for it.
    DbkThreadId_t ids[2] = {};
    uint32_t count = 0;
    proc->getThreadIds(ids, 2, &count, &ret);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ids[0], 1u);
    proc->getEvaluatorIds(nullptr, 0, &count, nullptr);
    EXPECT_EQ(count, 1u);

    proc->terminate(0, &ret);
    ASSERT_TRUE(client.waitForProcessEnd());
}

TEST_P(Session, ExecutablesThatCannotBeDebugged)
{
    KernelClient client;
    write("notes.txt", "just text, long enough to hold the header of an executable, and more besides that\n");
    std::string header(128, '\0');
    header[0] = 'M', header[1] = 'Z', header[24] = 64, header[60] = 64;
    header[64] = 'N', header[65] = 'E';
    write("sixteen.exe", header);
    struct Case {
        std::string path;
        DbkErr error;
    } const cases[] = {
        {path("missing.exe"), DbkErr::cannotOpenFile},
        {path("notes.txt"), DbkErr::invalidExecutable},
        {path("sixteen.exe"), DbkErr::invalidExecutable},
    };
    for (const Case& c : cases) {
        const DbkRet_t ret = client.create(c.path);
        EXPECT_TRUE(ret.isErr()) << c.path;
        EXPECT_EQ(ret.errCode(), c.error) << c.path;
        EXPECT_EQ(client.proc(), nullptr);
    }
}

TEST_P(Session, ASecondDestructFindsNothingLeftToEnd)
{
    KernelClient client;
    ASSERT_TRUE(client.create(compile("exit7")).isOk());
    ASSERT_TRUE(client.waitForStop());
    DbkRet_t ret;
    client.session()->destruct(&ret);
    EXPECT_TRUE(ret.isOk());
    client.session()->destruct(&ret); // and the client's own end does it once more
    EXPECT_TRUE(ret.isOk());
}

INSTANTIATE_TEST_SUITE_P(OnEachFamily, Session, each_family(), family_name);

} // namespace
} // namespace qz::test
