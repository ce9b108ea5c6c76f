// The environment that a client gives a program it creates: the program sees every variable of the block, and the
// host process that runs the program does not, on this machine and through the debug server alike.
#include "tests/kernel/remote_server.h"

#include "platform/files.h"

#include <fstream>
#include <sstream>

namespace qz::test {
namespace {

class ProgramEnvironment : public SessionOnEachHost {};

std::string host_environment_of(uint32_t processId)
{
    std::ifstream file("/proc/" + std::to_string(processId) + "/environ");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_P(ProgramEnvironment, TheProgramSeesTheWholeBlockAndItsHostProcessNone)
{
    const std::string program = compile("envprobe");
    KernelClient client;
    place(client);
    const std::string preload = path("nothing-to-preload.so");
    client.environment = std::string("QZ_PROBE=seen\0QZ_SECOND=also seen\0LD_PRELOAD=", 45) + preload + '\0';
    ASSERT_TRUE(client.create(program, "", path("")).isOk());
    ASSERT_TRUE(client.waitForStop());

    uint32_t handle = 0, osProcessId = 0, base = 0;
    DbkRet_t ret;
    client.proc()->procOsInfo(&handle, &osProcessId, &base, &ret);
    ASSERT_NE(osProcessId, 0u);
    const std::string host = host_environment_of(osProcessId);
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.find("QZ_PROBE="), std::string::npos);
    EXPECT_EQ(host.find("LD_PRELOAD=" + preload), std::string::npos);

    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForProcessEnd());
    EXPECT_EQ(platform::read_text_file(path("seen.txt")).value_or("(no file)"),
              "QZ_PROBE=seen\nQZ_SECOND=also seen\nLD_PRELOAD=" + preload + "\n");
    client.releaseProcess();
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, ProgramEnvironment, each_host(), host_name);

} // namespace
} // namespace qz::test
