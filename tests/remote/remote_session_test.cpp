// A debugging session through the debug server on loopback: the client's proxies drive the server's session, and the
// server's call-backs reach the client's call-back objects, in the order in which a debugger sees them.
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/orb_ole/dbkorbevent.h"
#include "debugger/win32src/remote/rproxy.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "support/dbkserver/debug_server.h"
#include "tests/remote/fake_kernel.h"

#include <gmock/gmock.h>

namespace qz::dbk::remote::testing {
namespace {

using platform::ComRef;
using platform::Milliseconds;
using ::testing::ElementsAre;

// The server on a thread of its own with a recording session, and a connected client on the test's thread.
struct ServedSession {
    Journal server;
    Journal client;
    RecordingSessionOps sessionOps{client};
    RecordingProcOps procOps{client};
    RecordingBkPtOps bkPtOps{client};
    std::unique_ptr<Listener> listener;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::unique_ptr<RDbgClnt> connection;

    ServedSession()
    {
        std::string problem;
        listener = Listener::listen("127.0.0.1", 0, &problem);
        thread = std::thread([this] {
            int socket = listener->accept(Milliseconds{5000});
            if (socket < 0)
                return;
            ComRef<FakeSession> session = ComRef<FakeSession>::adopt(new FakeSession(server));
            server::DebugServer debugServer(
                session.get(), std::make_unique<RPacketTransp>(socket, ConnectionLimits{Milliseconds{5000}}));
            debugServer.serve(stop);
        });
        DbkRet_t ret;
        connection = RDbgClnt::connect(&sessionOps, 1, "127.0.0.1", listener->port(), "secret", {}, &ret);
        EXPECT_TRUE(ret.isOk());
    }
    // A started process of the server, or null.
    ComRef<IDbkProc> create_process()
    {
        DbkRet_t ret;
        ComRef<IDbkProc> proc;
        connection->createProcess(nullptr, &procOps, "prog.exe", nullptr, nullptr, nullptr, proc.receive(), &ret);
        return proc;
    }
    ~ServedSession()
    {
        connection.reset();
        stop = true;
        thread.join();
    }
};

TEST(RemoteSession, RunsToABreakpointAndInspectsTheStoppedThread)
{
    ServedSession s;
    ASSERT_TRUE(s.connection);
    DbkRet_t ret;
    DbkProcId_t procId = 0;
    ComRef<IDbkProc> proc;
    s.connection->createProcess(&procId, &s.procOps, "prog.exe", "-v", nullptr, nullptr, proc.receive(), &ret);
    ASSERT_TRUE(ret.isOk());
    ASSERT_TRUE(proc);
    EXPECT_EQ(procId, 1u);

    ComRef<IDbkSrcBkPt> bkPt;
    proc->newSrcBkPt(&s.bkPtOps, 0, bkPt.receive());
    ASSERT_TRUE(bkPt);
    // The server asked the client's breakpoint for its place while the client waited for the breakpoint.
    EXPECT_TRUE(s.server.has("server newSrcBkPt main.c:12"));
    uint32_t count = 0;
    bkPt->nLocations(&count);
    EXPECT_EQ(count, 1u);
    DbkTargetAddr locations[4] = {};
    bkPt->getLocs(locations, 4, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(locations[0], 0x401000u);

    // The new thread, the hit and the stop all arrive while run waits for its reply.
    proc->run(&ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_THAT(s.client.events(), ElementsAre("ntfyNewThread 11", "ntfyEvaluatorDelta 1 1", "ntfyLinkUnitDelta 1 1 1",
                                               "whenOccurs 4198400 thread 11", "ntfyThread 2"));

    ComRef<IDbkThread> thread;
    proc->getThread(11, thread.receive());
    ASSERT_TRUE(thread);
    ComRef<IDbkThread> none;
    proc->getThread(12, none.receive());
    EXPECT_FALSE(none);
    DbkTState state = DbkTState::RUNNABLE;
    thread->threadState(&state);
    EXPECT_EQ(state, DbkTState::STOPPED);
    uint32_t mask = 0;
    thread->whyStoppedMask(&mask);
    EXPECT_EQ(mask, 4u);

    ComRef<IDbkTContext> context;
    thread->getContext(context.receive());
    ASSERT_TRUE(context);
    const DbkRegisterBlock* registers = nullptr;
    context->regs(&registers);
    ASSERT_TRUE(registers);
    EXPECT_EQ(registers->Eax, 7u);
    EXPECT_EQ(registers->SegCs, 0x1B);
    DbkTargetAddr pc = 0;
    context->currAddr(&pc);
    EXPECT_EQ(pc, 0x401000u);

    DbkThreadOsInfo info{};
    thread->threadOsInfo(&info, &ret);
    EXPECT_EQ(info.osThreadId, 2002u);
    ASSERT_TRUE(info.threadExceptInfo);
    EXPECT_EQ(info.threadExceptInfo->exceptionCode, 0x80000003u);

    char value[64];
    uint32_t editable = 0, location = 0, size = 0;
    int32_t result = -1;
    thread->evaluate("n * 7", value, sizeof value, &editable, 0, 1, 4, 1, nullptr, &location, &size, &result, &ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_STREQ(value, "42 (0x2A)");
    EXPECT_EQ(location, 0x12FF70u);
    EXPECT_TRUE(s.server.has("server evaluate n * 7 line 4 format (null)"));
    char small[3];
    thread->evaluate("n * 7", small, sizeof small, &editable, 0, 1, 4, 1, "x", &location, &size, &result, &ret);
    EXPECT_STREQ(small, "42"); // clamped to the caller's buffer

    uint32_t frames = 0;
    thread->getCallCount(&frames);
    EXPECT_EQ(frames, 2u);
    char header[64];
    thread->getCallHeader(1, header, sizeof header);
    EXPECT_STREQ(header, "square(int n = 6)");
    DbkCodePos start, end, position;
    uint32_t flags = 9;
    thread->getCallPos(2, &start, &end, &flags, &position);
    EXPECT_EQ(position, (DbkCodePos{1, 12, 1}));
    EXPECT_EQ(end.line, 14u);

    thread->stmtStep(1, &ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_TRUE(s.server.has("server stmtStep 1"));

    proc->delBkPt(bkPt.get());
    EXPECT_TRUE(s.server.has("server delBkPt"));
}

TEST(RemoteSession, InspectsAValueAndWalksCode)
{
    ServedSession s;
    ASSERT_TRUE(s.connection);
    DbkRet_t ret;
    ComRef<IDbkProc> proc = s.create_process();
    ASSERT_TRUE(proc);
    proc->run(&ret);
    ComRef<IDbkThread> thread;
    proc->getThread(11, thread.receive());
    ASSERT_TRUE(thread);

    DbkCodePos where{1, 3, 1};
    ComRef<IDbkInspect> point;
    thread->newInsp("p", &where, 0, point.receive());
    ASSERT_TRUE(point);
    EXPECT_TRUE(s.server.has("server newInsp p at line 3"));
    const char* text = nullptr;
    point->value(&text);
    EXPECT_STREQ(text, "{3, 4}");
    point->typeName(&text);
    EXPECT_STREQ(text, "struct point");
    const char* error = "unset";
    point->errStr(&error);
    EXPECT_STREQ(error, "");
    const char *name, *type, *value;
    uint32_t address = 0, size = 0, w3, code, status;
    point->getMember(1, &name, &type, &value, &address, &size, &w3, &code, &status);
    EXPECT_STREQ(name, "y");
    EXPECT_STREQ(value, "4");
    EXPECT_EQ(address, 0x12FF64u);

    ComRef<IDbkInspect> x;
    thread->subInsp(point.get(), 0, 0, x.receive());
    ASSERT_TRUE(x);
    x->titleLine(&text);
    EXPECT_STREQ(text, "p.x");
    uint32_t changed = 0;
    x->changeInspectValue(0, "5", &changed, &ret);
    x->value(&text);
    EXPECT_STREQ(text, "0=5");
    thread->delInsp(x.get());
    EXPECT_TRUE(s.server.has("server delInsp"));

    // Only an inspector that this thread made names a server object.
    ComRef<IDbkInspect> stray;
    EXPECT_EQ(thread->subInsp(x.get(), 0, 0, stray.receive()), platform::E_INVALIDARG);
    EXPECT_FALSE(stray);

    ComRef<IDbkDisasm> disasm;
    proc->getDisasm(disasm.receive());
    ASSERT_TRUE(disasm);
    DbkAddr_t at;
    disasm->ToAddress(DbkAddr_t::flat(0x401000), &at);
    EXPECT_EQ(at, DbkAddr_t::flat(0x401000));
    disasm->ToNext(&at);
    EXPECT_EQ(at, DbkAddr_t::flat(0x401002));
    disasm->GetNextAddr(&at);
    EXPECT_EQ(at, DbkAddr_t::flat(0x401004));
}

TEST(RemoteSession, KnowsTheEvaluatorAndItsLinkUnitsAndKeepsTheirFileNames)
{
    ServedSession s;
    ASSERT_TRUE(s.connection);
    DbkRet_t ret;
    ComRef<IDbkProc> proc = s.create_process();
    ASSERT_TRUE(proc);
    proc->run(&ret);

    DbkEval kinds[4] = {};
    uint32_t count = 0, reserved = 9;
    proc->getEvaluatorIds(kinds, 4, &count, &reserved);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(kinds[0], DbkEval::QZC);
    ComRef<IDbkEvaluator> evaluator;
    proc->getEvaluator(DbkEval::QZC, evaluator.receive());
    ASSERT_TRUE(evaluator);
    uint32_t flag = 0;
    evaluator->isClassDerived("circle", "shape", &flag);
    EXPECT_EQ(flag, 1u);
    DbkLinkUnitId_t ids[2] = {};
    evaluator->getLinkUnitIds(ids, 2, &count);
    ASSERT_EQ(count, 1u);

    ComRef<IDbkLinkUnit> unit;
    proc->getLinkUnit(ids[0], unit.receive());
    ASSERT_TRUE(unit);
    const char* name = nullptr;
    unit->moduleName(&name);
    EXPECT_STREQ(name, "prog.exe");
    // Without the count, every name travels; with it, each travels once.
    unit->getFileName(2, &name);
    unit->getFileName(2, &name);
    uint32_t files = 0;
    unit->getFileCnt(&files);
    unit->getFileCnt(&files);
    EXPECT_EQ(files, 3u);
    unit->getFileName(2, &name);
    unit->getFileName(2, &name);
    EXPECT_STREQ(name, "file2.c");
    auto server = s.server.events();
    EXPECT_EQ(std::count(server.begin(), server.end(), "server getFileName 2"), 3);
    EXPECT_EQ(std::count(server.begin(), server.end(), "server getFileCnt"), 1);
    uint32_t index = 0;
    unit->getFileIndex("file2.c", &index);
    EXPECT_EQ(index, 2u);
    unit->getFuncEntryPoints(&ret);
    EXPECT_TRUE(s.client.has("entryPointInfo _main 4198400"));
    EXPECT_TRUE(s.client.has("entryPointInfo _square 4198464"));
}

TEST(RemoteSession, PlacesOneOrbEventBreakpointAndReadsItsEventWithoutTexts)
{
    ServedSession s;
    ASSERT_TRUE(s.connection);
    ComRef<IDbkProc> proc = s.create_process();
    ASSERT_TRUE(proc);
    ComRef<IDbkOrbEvBkPt> first, second;
    proc->setOrbEvBkPt(&s.bkPtOps, first.receive());
    proc->setOrbEvBkPt(&s.bkPtOps, second.receive());
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    auto server = s.server.events();
    EXPECT_EQ(std::count(server.begin(), server.end(), "server setOrbEvBkPt"), 1);
    uint32_t flags = 0, options, word3;
    first->getFlags(&flags, &options, &word3);
    EXPECT_EQ(flags, 4u);

    DbkOrbEvent event;
    DbkRet_t ret;
    first->occurInfo(&event, &ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(event.kind, 2u);
    EXPECT_EQ(event.osThreadId, 2002u);
    uint32_t texts = orbEventTextWords(2);
    for (int n = DbkOrbEvent::firstWord; n < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(event.word(n).text, nullptr);
        EXPECT_EQ(event.word(n).number, texts & (1u << n) ? 0u : static_cast<uint32_t>(100 + n));
    }
    proc->delBkPt(first.get());
    ComRef<IDbkOrbEvBkPt> third;
    proc->setOrbEvBkPt(&s.bkPtOps, third.receive());
    server = s.server.events();
    EXPECT_EQ(std::count(server.begin(), server.end(), "server setOrbEvBkPt"), 2); // a new one after the delete
}

// Each proxy answers the interfaces of its own kind, with a reference for the caller, and the server's call-back
// objects answer the faces of theirs: only a source breakpoint's answers the source face.
TEST(RemoteSession, EachObjectAnswersTheInterfacesOfItsKind)
{
    ServedSession s;
    ASSERT_TRUE(s.connection);
    ComRef<IDbkProc> proc = s.create_process();
    ASSERT_TRUE(proc);
    ComRef<IDbkSrcBkPt> source;
    proc->newSrcBkPt(&s.bkPtOps, 0, source.receive());
    ComRef<IDbkOrbEvBkPt> orb;
    proc->setOrbEvBkPt(&s.bkPtOps, orb.receive());
    ASSERT_TRUE(source && orb);

    struct Case {
        platform::IUnknown* object;
        const platform::Guid& iid;
        bool answered;
    };
    const Case cases[] = {
        {proc.get(), platform::IID_IUnknown, true}, {proc.get(), IID_IDbkProc, true},
        {proc.get(), IID_IDbkThread, false},        {source.get(), IID_IDbkBkPt, true},
        {source.get(), IID_IDbkSrcBkPt, true},      {source.get(), IID_IDbkAddrBkPt, false},
        {source.get(), IID_IDbkOrbEvBkPt, false},   {orb.get(), IID_IDbkBkPt, true},
        {orb.get(), IID_IDbkOrbEvBkPt, true},       {orb.get(), IID_IDbkSrcBkPt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::plain_text(c.iid));
        const uint32_t held = c.object->AddRef() - 1;
        c.object->Release();
        void* face = &s;
        EXPECT_EQ(c.object->QueryInterface(c.iid, &face), c.answered ? S_OK : platform::E_NOINTERFACE);
        EXPECT_EQ(face, c.answered ? static_cast<void*>(c.object) : nullptr);
        if (c.answered) {
            EXPECT_EQ(static_cast<platform::IUnknown*>(face)->Release(), held);
        }
    }
    EXPECT_TRUE(s.server.has("server source breakpoint's call-backs answer unknown breakpoint source"));
    EXPECT_TRUE(s.server.has("server ORB breakpoint's call-backs answer unknown breakpoint"));
}

TEST(RemoteSession, MemoryOptionsAndListingsTravelBothWays)
{
    ServedSession s;
    ASSERT_TRUE(s.connection);
    DbkRet_t ret;
    ComRef<IDbkProc> proc = s.create_process();
    ASSERT_TRUE(proc);

    const uint8_t patch[3] = {0xCC, 0x90, 0xC3};
    uint32_t written = 0;
    proc->setMem(0x402001, 3, patch, &written, &ret);
    EXPECT_EQ(written, 3u);
    uint8_t bytes[5] = {};
    uint32_t read = 0;
    proc->getMem(0x402000, 5, bytes, &read, &ret);
    EXPECT_TRUE(ret.isOk());
    ASSERT_EQ(read, 5u);
    EXPECT_THAT(bytes, ElementsAre(0x00, 0xCC, 0x90, 0xC3, 0x04));

    uint32_t value = 1;
    DbkOption option;
    option.kind = DbkProcOpt::STOP_ON_DLL_LOAD;
    option.value = reinterpret_cast<uintptr_t>(&value);
    proc->setOpt(&option, &ret);
    EXPECT_TRUE(ret.isOk());
    value = 0;
    proc->getOpt(&option, &ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(value, 1u);

    char name[8];
    uint32_t found = 0;
    proc->getNearestSymName(0x401010, name, sizeof name, &found);
    EXPECT_STREQ(name, "_square"); // "_square+0x10" cut to the buffer
    // Lines are looked up in a link unit of the program, which it has once it runs; the server answers the request
    // for one that the program does not have with an error.
    DbkCodePos line{1, 5, 1};
    proc->findLineCodes(&line, 0, 0, &ret);
    EXPECT_TRUE(ret.isErr());
    EXPECT_FALSE(s.client.has("findLineCodesIter 4198405"));
    proc->run(&ret);
    proc->findLineCodes(&line, 0, 0, &ret);
    EXPECT_TRUE(s.client.has("findLineCodesIter 4198405"));

    uint32_t handle = 0, osId = 0, base = 0;
    proc->procOsInfo(&handle, &osId, &base, &ret);
    EXPECT_EQ(osId, 2001u);
    EXPECT_EQ(base, 0x400000u);

    uint32_t count = 0;
    s.connection->enumerateOSProcs(&count, &ret);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(s.client.has("osProcIter prog.exe 2001"));
    EXPECT_TRUE(s.client.has("osProcIter other.exe 2002"));
}

TEST(RemoteSession, EndsAProcessAndTheSession)
{
    ServedSession s;
    ASSERT_TRUE(s.connection);
    DbkRet_t ret;
    ComRef<IDbkProc> refused;
    s.connection->createProcess(nullptr, &s.procOps, "", nullptr, nullptr, nullptr, refused.receive(), &ret);
    EXPECT_TRUE(ret.isErr());
    EXPECT_EQ(ret.errCode(), DbkErr::cannotOpenFile);
    EXPECT_FALSE(refused);

    ComRef<IDbkProc> proc;
    s.connection->createProcess(nullptr, &s.procOps, "prog.exe", nullptr, nullptr, nullptr, proc.receive(), &ret);
    ASSERT_TRUE(proc);
    proc->run(&ret);
    proc->terminate(0, &ret);
    EXPECT_TRUE(ret.isOk());
    auto events = s.client.events();
    EXPECT_THAT(std::vector<std::string>(events.end() - 4, events.end()),
                ElementsAre("ntfyThreadGone 11", "ntfyProcGone", "ntfyLinkUnitDelta 1 0 0", "ntfyProcObjectDeleted"));
    // The proxy that the client still holds asks the server's object, which outlives its process as a local one does.
    proc->run(&ret);
    EXPECT_EQ(ret.errCode(), DbkErr::wrongState);

    s.connection.reset();
    s.stop = true;
    s.thread.join();
    s.thread = std::thread([] {});
    EXPECT_TRUE(s.server.has("server destruct"));
}

TEST(RemoteSession, ARequestForAnObjectTheServerDoesNotHoldGetsAnErrorReply)
{
    ServedSession s;
    ASSERT_TRUE(s.connection);
    auto reply = s.connection->ask(42, RP_Proc_run_Rqst{});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ret.errCode(), DbkErr::badArgument);
    EXPECT_TRUE(s.connection->connected());
}

} // namespace
} // namespace qz::dbk::remote::testing
