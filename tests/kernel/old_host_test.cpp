// The same sessions on the NT family and on an old host, which the host setting selects for the kernel and for the
// programs that it starts alike: what both allow behaves alike, and what the old hosts refuse is refused there alone.
#include "tests/kernel/client.h"
#include "tests/kernel/host_family.h"

#include "platform/debugging.h"
#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::test {
namespace {

// The programs that the session lists, with the names under which it lists them.
class ListingClient : public KernelClient {
public:
    std::vector<std::pair<std::string, uint32_t>> listed;

    HResult osProcIter(const char* name, uint32_t osProcessId, uint32_t* continueListing) override
    {
        listed.emplace_back(name ? name : "", osProcessId);
        return KernelClient::osProcIter(name, osProcessId, continueListing);
    }
};

class OldHost : public HostFamily, public KernelSession {};

TEST_P(OldHost, AProgramRunsFromItsStopToItsExitAndIsListed)
{
    const std::string program = compile("exit7");
    ListingClient client;
    ASSERT_TRUE(client.create(program).isOk());
    ASSERT_TRUE(client.waitForStop());
    IDbkThread* thread = client.mainThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(client.eip(thread), client.firstAddress);

    // The list comes through snapshots on the old host and through the process calls on NT: the same program
    // under the same name either way.
    uint32_t handle = 0, osProcessId = 0;
    DbkTargetAddr base = 0;
    DbkRet_t ret;
    client.proc()->procOsInfo(&handle, &osProcessId, &base, &ret);
    ASSERT_NE(osProcessId, 0u);
    uint32_t count = 0;
    client.session()->enumerateOSProcs(0, &count, &ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(count, client.listed.size());
    const auto listed = std::ranges::find(client.listed, osProcessId, &std::pair<std::string, uint32_t>::second);
    ASSERT_NE(listed, client.listed.end());
    EXPECT_EQ(platform::file_name_of(listed->first), "exit7.exe") << listed->first;

    client.proc()->run(&ret);
    ASSERT_TRUE(ret.isOk()) << ret.word;
    ASSERT_TRUE(client.waitForProcessEnd());
    EXPECT_EQ(client.count("ntfyLinkUnitDelta(removed)"), 4u);
}

TEST_P(OldHost, MonitoringSpawnedProcessesIsRefusedOnTheOldHostAlone)
{
    KernelClient client;
    DbkOption option;
    option.kind = DbkProcOpt::MONITOR_SPAWNED_PROCS;
    DbkRet_t ret;
    option.value = 0;
    client.session()->setOpt(&option, &ret);
    EXPECT_TRUE(ret.isOk()) << "turning it off is allowed everywhere";
    option.value = 1;
    client.session()->setOpt(&option, &ret);
    if (onNT()) {
        EXPECT_TRUE(ret.isOk());
    } else {
        EXPECT_EQ(ret.errCode(), DbkErr::refusedOnOldHost);
        // Nothing changed: the option still reads 0.
        DbkOption read;
        read.kind = DbkProcOpt::MONITOR_SPAWNED_PROCS;
        read.value = 7;
        client.session()->getOpt(&read, &ret);
        EXPECT_EQ(read.value, 0u);
    }
}

TEST_P(OldHost, ASecondNativeDebuggeeIsRefusedOnTheOldHostWhileTheFirstLives)
{
    const std::string program = compile("exit7");
    KernelClient first;
    ASSERT_TRUE(first.create(program).isOk());
    ASSERT_TRUE(first.waitForStop());

    DbkProcId_t second = 0;
    DbkRet_t ret;
    first.session()->createProcess(&second, &first, 0, program.c_str(), "", nullptr, nullptr, &ret);
    if (onNT()) {
        EXPECT_FALSE(ret.isErr()) << ret.word;
        EXPECT_NE(second, 0u);
    } else {
        EXPECT_EQ(ret.errCode(), DbkErr::refusedOnOldHost);
        EXPECT_EQ(second, 0u);
    }
    if (second) {
        // Both run to their ends once the second has stopped at its start.
        IDbkProc* other = nullptr;
        first.session()->getProc(second, &other, &ret);
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(first.waitFor([&] { return first.count("ntfyThread(2)") >= 2; }, "the second program's stop"));
        other->run(&ret);
        other->Release();
    }
    first.proc()->run(&ret);
    ASSERT_TRUE(first.waitFor([&] { return first.count("ntfyProcObjectDeleted") == (second ? 2u : 1u); },
                              "the end of each program"));
}

// A terminate while the program is stopped: NT ends the process at once, so its DLLs hear nothing; the old host sends
// each stopped thread to ExitThread, whose exit tells each DLL that the thread detaches, and ends the program at the
// continue of the first such event, before the other thread detaches too.
TEST_P(OldHost, ATerminateOfAStoppedProgramEndsItAsItsHostDoes)
{
    write("farewell.c", "#include <windows.h>\nvoid WINAPI OutputDebugStringA(const char *text);\n"
                        "int WINAPI DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved)\n{\n"
                        "    if (reason == DLL_THREAD_DETACH)\n        OutputDebugStringA(\"thread detached\");\n"
                        "    if (reason == DLL_PROCESS_DETACH)\n        OutputDebugStringA(\"process detached\");\n"
                        "    return 1;\n}\n");
    ASSERT_EQ(run("qzc32 -q -tWD farewell.c").status, 0);
    write("stays.c", "#include <windows.h>\nDWORD WINAPI waits(LPVOID unused)\n{\n    Sleep(INFINITE);\n"
                     "    return 0;\n}\nint main(void)\n{\n    DWORD id;\n    LoadLibraryA(\"farewell.dll\");\n"
                     "    CreateThread(NULL, 0, waits, NULL, 0, &id);\n    DebugBreak();\n    return 0;\n}\n");
    const Outcome built = run("qzc32 -q stays.c");
    ASSERT_EQ(built.status, 0) << built.output;
    KernelClient client;
    ASSERT_TRUE(client.create(path("stays.exe")).isOk());
    ASSERT_TRUE(client.waitForStop());
    DbkRet_t ret;
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForStop()) << "the program's DebugBreak";
    client.drainLog();

    client.proc()->terminate(0, &ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(client.waitForProcessEnd());
    std::vector<std::string> strings;
    for (const DbkLogEvent& event : client.drainLog())
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            strings.emplace_back(reinterpret_cast<const char*>(event.body));
    if (onNT())
        EXPECT_THAT(strings, testing::IsEmpty());
    else
        EXPECT_THAT(strings, testing::ElementsAre("thread detached"));
}

// A write of the client into read-only code of a system DLL, which the old host keeps in its shared arena, where a
// debugger's write needs the page made writable first: the kernel makes it so for the moment, on both families.
TEST_P(OldHost, AWriteIntoASystemDllsCodeSucceeds)
{
    KernelClient client;
    ASSERT_TRUE(client.create(assemble("parked")).isOk());
    ASSERT_TRUE(client.waitForStop());
    DbkRet_t ret;
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForStop()) << "at DebugBreak";
    const uint32_t at = client.eip(client.mainThread()) + 1; // behind the return there
    uint8_t before = 0, after = 0;
    uint32_t count = 0;
    client.proc()->getMem(at, 1, &before, &count, &ret);
    ASSERT_TRUE(ret.isOk()) << ret.word;
    const uint8_t changed = before ^ 0xFF;
    client.proc()->setMem(at, 1, &changed, &count, &ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;
    EXPECT_EQ(count, 1u);
    client.proc()->getMem(at, 1, &after, &count, &ret);
    EXPECT_EQ(after, changed);
    client.proc()->setMem(at, 1, &before, &count, &ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;

    client.proc()->terminate(0, &ret);
    EXPECT_TRUE(client.waitForProcessEnd());
}

// A program whose start block puts its first stop into KERNEL32, where it calls ExitProcess. The kernel writes the
// breakpoint of that stop before the process counts as created; on the old host the shared page takes no write, and
// the kernel does not change its protection at that time, so the program runs to its exit without the stop. On NT it
// stops there.
TEST_P(OldHost, AFirstStopInTheSharedArenaIsNotForcedBeforeTheProgramIsCreated)
{
    write("probe.c", "#include <windows.h>\n#include <stdio.h>\nint main(void)\n{\n"
                     "    printf(\"%lX\", (unsigned long)GetProcAddress(GetModuleHandleA(\"KERNEL32.DLL\"), "
                     "\"ExitProcess\"));\n    return 0;\n}\n");
    ASSERT_EQ(run("qzc32 -q probe.c").status, 0);
    const Outcome probed = run("qzrun probe.exe");
    ASSERT_EQ(probed.status, 0) << probed.output;
    const uint32_t exitProcess = static_cast<uint32_t>(std::stoul(probed.output, nullptr, 16));
    EXPECT_EQ(exitProcess >= 0x80000000u, !onNT()) << probed.output;
    write("inside.asm",
          "        extrn   ExitProcess:near\n        public  __start\n"
          "_TEXT   segment dword public use32 'CODE'\n__start: jmp     short begin\n"
          "        db      14 dup(0)\n        db      \"Vestrio image 1\", 0\n"
          "        dd      0" +
              probed.output +
              "h\n"
              "        dd      offset __start, offset finish - offset __start\n"
              "        dd      0, 0\n        dd      0, 0\n        dd      0, 0\n"
              "begin:  push    7\n        call    ExitProcess\nfinish:\n_TEXT   ends\n        end     __start\n");
    ASSERT_EQ(run("zasm32 'inside/ml ,inside.obj  ;'").status, 0);
    write("link.rsp", "inside.obj\r\ninside.exe\r\n/Gn/L\"" + built_file("lib") + "\"/ap/Tpe\r\n+\r\nimport32.lib\r\n");
    ASSERT_EQ(run("vlink32 ' @link.rsp'").status, 0);
    KernelClient client;
    ASSERT_TRUE(client.create(path("inside.exe")).isOk());
    ASSERT_TRUE(client.waitFor([&] { return client.has("ntfyProcObjectDeleted") || client.has("ntfyThread(2)"); },
                               "the first stop or the end"));
    EXPECT_EQ(client.has("ntfyThread(2)"), onNT());
    if (client.has("ntfyThread(2)")) {
        EXPECT_EQ(client.firstAddress, exitProcess);
        EXPECT_EQ(client.eip(client.mainThread()), exitProcess);
        DbkRet_t ret;
        client.proc()->run(&ret);
    }
    ASSERT_TRUE(client.waitForProcessEnd());
    EXPECT_EQ(client.count("stopOnFirstAddr"), onNT() ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(OnEachFamily, OldHost, each_family(), family_name);

// The session takes its host from the debugging port of the program that it debugs, not from its own setting: a
// session begun under one family that debugs a program of the other follows the program's.
class HostOfTheProgram : public KernelSession {};

TEST_F(HostOfTheProgram, DecidesTheOldHostsRulesAndTheProcessList)
{
    const std::string program = compile("exit7");
    const struct {
        const char* session;
        const char* program;
    } cases[] = {{"NT", "95"}, {"95", "NT"}, {"98", "98"}};
    const std::optional<std::string> saved = std::getenv(debugging::host_variable)
                                                 ? std::optional(std::string(std::getenv(debugging::host_variable)))
                                                 : std::nullopt;
    for (const auto& kind : cases) {
        SCOPED_TRACE(std::string(kind.session) + " session, " + kind.program + " program");
        setenv(debugging::host_variable, kind.session, 1);
        ListingClient client;
        uint32_t count = 0;
        DbkRet_t ret;
        client.session()->enumerateOSProcs(0, &count, &ret); // under the session's own host
        setenv(debugging::host_variable, kind.program, 1);
        ASSERT_TRUE(client.create(program).isOk());
        ASSERT_TRUE(client.waitForStop());
        const bool oldHost = std::string(kind.program) != "NT";

        DbkOption option;
        option.kind = DbkProcOpt::MONITOR_SPAWNED_PROCS;
        option.value = 1;
        client.session()->setOpt(&option, &ret);
        if (oldHost)
            EXPECT_EQ(ret.errCode(), DbkErr::refusedOnOldHost);
        else
            EXPECT_TRUE(ret.isOk()) << ret.word;

        // The list comes the way of the program's host, which the debugging layer here serves alone.
        uint32_t handle = 0, osProcessId = 0;
        DbkTargetAddr base = 0;
        client.proc()->procOsInfo(&handle, &osProcessId, &base, &ret);
        client.listed.clear();
        client.session()->enumerateOSProcs(0, &count, &ret);
        EXPECT_TRUE(ret.isOk());
        EXPECT_NE(std::ranges::find(client.listed, osProcessId, &std::pair<std::string, uint32_t>::second),
                  client.listed.end());

        client.proc()->run(&ret);
        ASSERT_TRUE(client.waitForProcessEnd());
    }
    if (saved)
        setenv(debugging::host_variable, saved->c_str(), 1);
    else
        unsetenv(debugging::host_variable);
}

} // namespace
} // namespace qz::test
