// The kernel's test client as a user runs it: one session from its command line, on this machine and through a
// debug server, read from what it prints.
#include "tests/kernel/remote_server.h"

#include "platform/files.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace qz::test {
namespace {

// A function called in a loop with two arguments, and an exit code that the loop computes.
constexpr const char* program = "#include <stdio.h>\n"
                                "int total;\n"
                                "int scale(int value, int factor)\n"
                                "{\n"
                                "    int product = value * factor;\n" // line 5
                                "    total += product;\n"
                                "    return product;\n"
                                "}\n"
                                "int main(void)\n"
                                "{\n"
                                "    int i;\n"
                                "    for (i = 1; i <= 3; ++i)\n"
                                "        scale(i, 10);\n"
                                "    printf(\"total %d\\n\", total);\n"
                                "    return total % 7;\n"
                                "}\n";

// The program built with debug information, and the client run on it from the workspace.
class ClientRuns {
protected:
    static void build(Workspace& workspace)
    {
        workspace.write("scale.c", program);
        const Outcome built = workspace.run("qzc32 -q -v scale.c");
        ASSERT_EQ(built.status, 0) << built.output;
    }

    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> list;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);)
            list.push_back(line);
        return list;
    }
};

class TestClient : public SessionOnEachHost, public ClientRuns {
protected:
    void SetUp() override
    {
        // The server evaluates for a remote session, so it needs the compiler library as much as the client does.
        setenv("COMPILERDLL", built_file("bin/libqzcomp.so").c_str(), 1);
        SessionOnEachHost::SetUp();
        build(*this);
    }

    Outcome client(const std::string& arguments)
    {
        const std::string host = remote() ? "--host " + server()->host() + " " : "";
        return run("dbkclient " + host + arguments);
    }

    // A scanner that steps a register along its text, and a caller that keeps values in registers across a call
    // of a function that saves them.
    void writeRegisterProgram()
    {
        write("scan.c", "static int scan(const char *ptr, const char *end, const char **next)\n"
                        "{\n"
                        "    while (ptr != end) {\n"
                        "        if (*ptr == ' ') {\n"
                        "            *next = ptr;\n" // line 5
                        "            return 1;\n"
                        "        }\n"
                        "        ptr++;\n"
                        "    }\n"
                        "    return 0;\n"
                        "}\n"
                        "int twice(int x); int keep(int x)\n"
                        "{\n"
                        "    int i, s = 0;\n"
                        "    for (i = 0; i < x; i++)\n" // line 15
                        "        s += twice(i);\n"
                        "    return s;\n"
                        "}\n"
                        "int mid(int u, int v)\n"
                        "{\n" // line 20
                        "    int r;\n"
                        "    u = u * 3 + 1;\n"
                        "    v += 7;\n"
                        "    r = keep(u + v);\n"
                        "    return r + u * v;\n" // line 25
                        "}\n"
                        "int main(void)\n"
                        "{\n"
                        "    const char *s = \"catalog [x]\", *n = 0;\n"
                        "    return scan(s, s + 11, &n) + mid(14, 13) == 4767 ? 0 : 1;\n" // line 30
                        "}\n"
                        "int twice(int x)\n"
                        "{\n"
                        "    return x * 2;\n"
                        "}\n");
        const Outcome built = run("qzc32 -q -v -O2 scan.c");
        ASSERT_EQ(built.status, 0) << built.output;
    }

    // The client on a program that writes its process id and then idles for ever before the line; once the id is
    // there, the process that `victim` names is killed, and the client's output and status are the outcome.
    Outcome clientKillingOnTheWay(const std::string& victim)
    {
        write("idle.c", "#include <stdio.h>\n#include <windows.h>\n"
                        "int never(int code)\n{\n    return code + 1;\n}\n" // line 5
                        "int main(void)\n{\n"
                        "    FILE *id = fopen(\"" +
                            path("idle.id") +
                            "\", \"w\");\n"
                            "    fprintf(id, \"%d\\n\", _getpid());\n    fclose(id);\n"
                            "    for (;;)\n        Sleep(10);\n    return never(0);\n}\n");
        const Outcome built = run("qzc32 -q -v -w- idle.c");
        EXPECT_EQ(built.status, 0) << built.output;
        const std::string host = remote() ? "--host " + server()->host() + " " : "";
        return run("dbkclient " + host + path("idle.exe") +
                   " idle.c:5 > client.out 2>&1 & client=$!\n"
                   "while [ ! -s idle.id ] && kill -0 $client 2>/dev/null; do sleep 0.1; done\n"
                   "kill -9 " +
                   victim + "\nwait $client; status=$?; cat client.out; exit $status");
    }
};

class LocalTestClient : public KernelSession, public ClientRuns {
protected:
    void SetUp() override
    {
        KernelSession::SetUp();
        build(*this);
    }
};

TEST_P(TestClient, StopsAtTheLineShowsStackAndValuesStepsOverAndRunsToTheEnd)
{
    const Outcome outcome = client(path("scale.exe") + " scale.c:5 value \"value * factor\" total product nosuch");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    std::vector<std::string> expected = {
        "stopped at scale.c:5 in scale",
        "call stack:",
        "scale(value=1, factor=10)",
        "main()",
        "value = 1",
        "value * factor = 10",
        "total = 0",
        // Not yet computed: its register holds something else until the line stores it.
        "product: E2332 Variable 'product' has been optimized and is not available",
        "nosuch: E2451 Undefined symbol 'nosuch'",
        "stepped over to scale.c:6",
        "value = 1",
        "value * factor = 10",
        "total = 0",
        "product = 10",
        "nosuch: E2451 Undefined symbol 'nosuch'",
    };
    if (!remote())
        expected.push_back("total 60"); // the program's own output, which a remote program writes on its host
    expected.push_back(path("scale.exe") + " ended with exit code 4");
    const std::vector<std::string> printed = lines(outcome.output);
    ASSERT_EQ(printed.size(), expected.size()) << outcome.output;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(printed[i].find(expected[i]), std::string::npos) << i << ": " << printed[i];
    EXPECT_EQ(printed[0].rfind(expected[0], 0), 0u) << printed[0];
}

// `return r;` needs no code, since r is in EAX already: its line is where the function's ending begins, and a stop
// there shows r.
constexpr const char* return_in_place = "int doit(int a, int b, int c)\n{\n    return a + b * c;\n}\n"
                                        "static int second(int x)\n{\n"
                                        "    int r = doit(x, 1, 2);\n" // line 7
                                        "    return r;\n"              // line 8
                                        "}\n"
                                        "int main(void)\n{\n    return second(5) == 7 ? 0 : 1;\n}\n";

void expect_printed(const Outcome& outcome, const std::vector<std::string>& expected)
{
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    std::istringstream stream(outcome.output);
    std::string line;
    for (const std::string& text : expected) {
        ASSERT_TRUE(std::getline(stream, line)) << outcome.output;
        EXPECT_NE(line.find(text), std::string::npos) << text << " in " << outcome.output;
    }
}

TEST_P(TestClient, AReturnThatNeedsNoCodeIsALineToStopAt)
{
    write("second.c", return_in_place);
    ASSERT_EQ(run("qzc32 -q -v second.c").status, 0);
    expect_printed(client(path("second.exe") + " second.c:8 r x"),
                   {"stopped at second.c:8 in second", "call stack:", "second(x=5)", "main()", "r = 7", "x = 5",
                    "stepped over to second.c:13"});
}

// A step over the line before arrives on it, where r has its value.
TEST_F(LocalTestClient, AStepArrivesOnAReturnThatNeedsNoCode)
{
    write("second.c", return_in_place);
    ASSERT_EQ(run("qzc32 -q -v second.c").status, 0);
    expect_printed(run("dbkclient " + path("second.exe") + " second.c:7 r"),
                   {"stopped at second.c:7 in second", "call stack:", "second(x=5)", "main()",
                    "r: E2332 Variable 'r' has been optimized and is not available", "stepped over to second.c:8",
                    "r = 7"});
}

TEST_P(TestClient, AProgramKilledBeforeTheLineIsSaidToHaveBeenKilled)
{
    const Outcome outcome = clientKillingOnTheWay("$(cat idle.id)");
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_EQ(outcome.output, "dbkclient: " + path("idle.exe") +
                                  " was killed: it ended without an exit code before it reached the line\n");
}

// A program without its side file, and with one cut short, on every host: the client tells the two apart also when
// the files lie on the server's machine, where it cannot look.
TEST_P(TestClient, AMissingAndADamagedSideFileAreToldApart)
{
    ASSERT_EQ(run("cp scale.exe plain.exe && cp scale.exe short.exe && head -c 600 scale.zds > short.zds && "
                  "cp scale.exe tiny.exe && head -c 100 scale.zds > tiny.zds")
                  .status,
              0);
    // A server serves one client: each run on the remote host has one of its own.
    auto each = [&](const std::string& arguments) {
        if (!remote())
            return client(arguments);
        ServerProgram own;
        return run("dbkclient --host " + own.host() + " " + arguments);
    };
    for (const char* name : {"short", "tiny"}) {
        const std::string program = path(std::string(name) + ".exe");
        const Outcome damaged = each(program + " scale.c:5 total");
        EXPECT_EQ(damaged.status, 1);
        EXPECT_EQ(damaged.output, "dbkclient: " + program + " has no debug information that can be read: " +
                                      path(std::string(name) + ".zds") + " is damaged\n");
    }
    const Outcome missing = each(path("plain.exe") + " scale.c:5 total");
    EXPECT_EQ(missing.output, "dbkclient: " + path("plain.exe") + " has no debug information: compile it with -v, " +
                                  "which writes " + path("plain.zds") + " beside it\n");
}

// Only a remote host can be lost.
class RemoteTestClient : public TestClient {};

TEST_P(RemoteTestClient, ALostHostIsSaidToBeLost)
{
    const Outcome outcome = clientKillingOnTheWay(std::to_string(server()->pid()));
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_EQ(outcome.output, "dbkclient: the connection to " + server()->host() + " was lost: " + path("idle.exe") +
                                  " ended with it before it reached the line\n");
}

TEST_F(LocalTestClient, ErrorsAreSaidWithTheKernelsTextAndEndWithAFailingStatus)
{
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {path("scale.exe") + " scale.c:1", "dbkclient: scale.c:1 has no code\n"},
        {path("scale.exe") + " scale.c:99", "dbkclient: scale.c:99 is past the end of scale.c, which has 16 lines\n"},
        {path("scale.exe") + " other.c:5", "dbkclient: other.c is not a source file of " + path("scale.exe") + "\n"},
        {path("missing.exe") + " scale.c:5",
         "dbkclient: cannot start " + path("missing.exe") + ": the executable file cannot be opened\n"},
        {path("scale.c") + " scale.c:5", "the file is not a valid executable"},
        {"--host 127.0.0.1:1 " + path("scale.exe") + " scale.c:5", "no connection to the host"},
    };
    for (const auto& each : cases) {
        const Outcome outcome = run("dbkclient " + each.arguments);
        EXPECT_EQ(outcome.status, 1) << each.arguments << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(each.message), std::string::npos) << each.arguments << ": " << outcome.output;
    }
    // Without debug information, or with a side file that cannot be read, no line has code.
    ASSERT_EQ(run("cp scale.exe plain.exe && cp scale.exe damaged.exe && head -c 100 scale.zds > damaged.zds").status,
              0);
    EXPECT_EQ(run("dbkclient plain.exe scale.c:5").output,
              "dbkclient: plain.exe has no debug information: compile it with -v, which writes plain.zds beside it\n");
    EXPECT_EQ(run("dbkclient damaged.exe scale.c:5").output,
              "dbkclient: damaged.exe has no debug information that can be read: damaged.zds is damaged\n");
    // A whole side file that an earlier link of the program left beside a newer build.
    ASSERT_EQ(run("mkdir -p again && (cat scale.c; echo 'int added = 1;') > again/scale.c && cd again && "
                  "qzc32 -q -v scale.c && cp ../scale.zds scale.zds")
                  .status,
              0);
    EXPECT_EQ(run("dbkclient again/scale.exe scale.c:5").output,
              "dbkclient: again/scale.exe has no debug information that can be read: again/scale.zds belongs to "
              "another build of it: link it again with -v\n");
    // A line that the program never reaches before its end.
    write("early.c", "int never(void)\n{\n    return 1;\n}\nint main(void)\n{\n    return 3;\n}\n");
    ASSERT_EQ(run("qzc32 -q -v early.c").status, 0);
    const Outcome early = run("dbkclient early.exe early.c:3");
    EXPECT_EQ(early.output, "dbkclient: early.exe ended with exit code 3 before it reached the line\n");
    EXPECT_EQ(early.status, 1);

    const Outcome usage = run("dbkclient scale.exe scale.c:x");
    EXPECT_EQ(usage.status, 2) << usage.output;
}

TEST_F(LocalTestClient, AStepOutOfMainRunsWithTheProgramToItsEnd)
{
    const Outcome outcome = run("dbkclient scale.exe scale.c:16 total");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    const std::vector<std::string> printed = lines(outcome.output);
    ASSERT_GE(printed.size(), 4u) << outcome.output;
    EXPECT_EQ(printed[0].rfind("stopped at scale.c:16 in main", 0), 0u) << outcome.output;
    EXPECT_NE(std::ranges::find(printed, "total = 60"), printed.end()) << outcome.output;
    EXPECT_EQ(printed.end()[-2], "stepped over to the end") << outcome.output;
    EXPECT_EQ(printed.back(), "scale.exe ended with exit code 4") << outcome.output;
}

TEST_F(LocalTestClient, AFaultAfterTheLineOrInTheStepEndsTheSessionWithItsText)
{
    write("crash.c", "int main(void)\n"
                     "{\n"
                     "    volatile int *nowhere = 0;\n"
                     "    int k = 1;\n"
                     "    k = k + 1;\n"
                     "    *nowhere = k;\n" // line 6
                     "    return 0;\n"
                     "}\n");
    const Outcome built = run("qzc32 -q -v crash.c");
    ASSERT_EQ(built.status, 0) << built.output;
    // Before the line the run to the end meets the fault; on it, the step does.
    for (const char* line : {"crash.c:4", "crash.c:6"}) {
        const Outcome outcome = run(std::string("dbkclient crash.exe ") + line + " k");
        EXPECT_EQ(outcome.status, 1) << line << ": " << outcome.output;
        EXPECT_NE(outcome.output.find("dbkclient: crash.exe stopped at crash.c:6 on a fault: access violation"),
                  std::string::npos)
            << line << ": " << outcome.output;
    }
}

TEST_F(LocalTestClient, ALineThatAnotherThreadMeetsShowsThatThreadAfterTheProgramsOwnBreak)
{
    // Eight workers run the line; main breaks into the debugger before it starts them.
    write("crowd.c", platform::read_text_file(source_file("tests/kernel/inputs/crowd.c")).value());
    const Outcome built = run("qzc32 -q -v crowd.c");
    ASSERT_EQ(built.status, 0) << built.output;
    const Outcome outcome = run("dbkclient crowd.exe crowd.c:30 i");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    const std::vector<std::string> printed = lines(outcome.output);
    ASSERT_EQ(printed.size(), 8u) << outcome.output;
    EXPECT_EQ(printed[0].rfind("stopped at crowd.c:30 in worker", 0), 0u) << outcome.output;
    EXPECT_NE(printed[2].find("worker(count="), std::string::npos) << outcome.output;
    EXPECT_EQ(printed[3], "i = 0");
    EXPECT_EQ(printed[4].rfind("stepped over to crowd.c:2", 0), 0u) << outcome.output;
    EXPECT_EQ(printed[6], "rounds 100");
    EXPECT_EQ(printed[7], "crowd.exe ended with exit code 0");
}

// A parameter that a register steps along is shown from the register, or not at all once the register has gone on to
// other values; its frame still holds the text that it was called with. A caller's register that the callee has not
// saved yet is the caller's value.
TEST_P(TestClient, RegisterParametersAreShownFromTheirRegistersOnly)
{
    writeRegisterProgram();
    const Outcome stopped = client(path("scan.exe") + " scan.c:6 ptr end");
    ASSERT_EQ(stopped.status, 0) << stopped.output;
    const std::vector<std::string> printed = lines(stopped.output);
    ASSERT_GE(printed.size(), 6u) << stopped.output;
    EXPECT_NE(printed[2].find(" scan(ptr=????, end=\"\", next=:"), std::string::npos) << stopped.output;
    EXPECT_EQ(printed[4], "ptr: E2332 Variable 'ptr' has been optimized and is not available");
    EXPECT_EQ(printed[5], "end = \"\""); // never changed, so its frame holds it still
}

TEST_P(TestClient, ACallersRegisterIsItsValueUntilTheCalleeHasSavedIt)
{
    writeRegisterProgram();
    const Outcome entered = client(path("scan.exe") + " scan.c:12 x");
    ASSERT_EQ(entered.status, 0) << entered.output;
    const std::vector<std::string> entry = lines(entered.output);
    ASSERT_GE(entry.size(), 5u) << entered.output;
    EXPECT_NE(entry[2].find(" keep(x=63)"), std::string::npos) << entered.output;
    EXPECT_NE(entry[3].find(" mid(u=43, v=20)"), std::string::npos) << entered.output;
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, TestClient, each_host(), host_name);
INSTANTIATE_TEST_SUITE_P(OnRemoteHost, RemoteTestClient, testing::Values(Host::remote), host_name);

} // namespace
} // namespace qz::test
