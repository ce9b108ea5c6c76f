// Damaged settings files and a full disk: tracing never breaks, its defaults stand where the file says nothing
// readable, and the user's settings file is never lost.
#include "debugger/win32src/trace/dbktrace.h"
#include "platform/process.h"
#include "tests/harness/damage.h"
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qz::dbk {
namespace {

using testing::HasSubstr;

constexpr const char* all_keys[] = {"Enabled",  "Level",    "TimeThread",         "TimeKernel", "TimeUser", "TimeDelta",
                                    "TimeFunc", "CatMatch", "ExplicitCategories", "DbEval32",   "DbkApi",   "OSApi",
                                    "DbkEvent", "RComm",    "EntryTrace",         "COM",        "ClntOp",   "ORB"};

const std::string defaults = "[options]\r\nEnabled=1\r\nLevel=15\r\nTimeThread=0\r\nTimeKernel=0\r\nTimeUser=0\r\n"
                             "TimeDelta=0\r\nTimeFunc=0\r\nCatMatch=0\r\nExplicitCategories=0\r\n[categories]\r\n"
                             "DbEval32=1\r\nDbkApi=1\r\nOSApi=1\r\nDbkEvent=1\r\nRComm=1\r\nEntryTrace=1\r\nCOM=1\r\n"
                             "ClntOp=1\r\nORB=1\r\n";

// Starts tracing afresh on the settings in the directory and traces a line of each kind.
void trace_once(const test::Workspace& work)
{
    restartTracing(work.path());
    dbkTraceClass(trace_class::api, "[API-> %s", "IDbk::createProcess");
    {
        TraceScope scope(trace_class::plain, "scope %d", 1);
        dbkTrace("plain");
    }
    (void)isDbkLoggingOn();
}

TEST(TraceSettingsDamage, ADamagedSettingsFileGivesTheDefaultsForWhatItDoesNotSay)
{
    test::Workspace work;
    // Nothing readable: every key takes its default and is written back.
    for (std::string text :
         {std::string(""), std::string("\x01\x02\xff garbage\n\0\0\n", 16), std::string("[options\r\nLevel=3\r\n"),
          std::string("Level=3\r\n[other]\r\nLevel=2\r\n")}) {
        SCOPED_TRACE(text);
        work.write("log.dbk", text);
        trace_once(work);
        std::string written = work.read("log.dbk");
        EXPECT_THAT(written, HasSubstr(defaults)) << written;
        EXPECT_TRUE(isDbkLoggingOn());
    }
    restartTracing(work.path("absent"));
}

TEST(TraceSettingsDamage, EveryDamageTracesSafelyAndWritesBackWhatItUsed)
{
    test::Workspace work;
    const std::string good = "; the kernel's trace\r\n[options]\r\nEnabled=1\r\nLevel=7\r\nCatMatch=1\r\n"
                             "ExplicitCategories=1\r\n[categories]\r\nDbkApi=1\r\nORB=1\r\n[other]\r\nName=x\r\n";
    test::DamageOptions options{.rounds = 1500, .seed = 5};
    options.words = {"[",
                     "]",
                     "=",
                     "\r\n",
                     "\n",
                     " ",
                     "[options]",
                     "[categories]",
                     "Enabled",
                     "Level",
                     "0",
                     "-1",
                     "99999999999",
                     "ExplicitCategories",
                     std::string(1, '\0')};
    size_t made = test::for_each_damage(good, options, [&](const std::string& damaged, std::string_view what) {
        SCOPED_TRACE(std::string(what) + ": " + damaged);
        work.write("log.dbk", damaged);
        trace_once(work);
        std::string written = work.read("log.dbk");
        bool on = isDbkLoggingOn();
        for (const char* key : all_keys) {
            if (!on)
                break;
            EXPECT_THAT(written, HasSubstr(std::string(key) + "=")) << written;
        }
        // What was written back is what was used: reading it again changes nothing.
        trace_once(work);
        EXPECT_EQ(work.read("log.dbk"), written);
        EXPECT_EQ(isDbkLoggingOn(), on);
    });
    restartTracing(work.path("absent"));
    std::printf("damaged settings files: %zu\n", made);
}

TEST(TraceSettingsDamage, AFullDiskKeepsTheSettingsFile)
{
    test::Workspace work;
    const std::string settings = "[options]\r\nEnabled=1\r\n";
    work.write("log.dbk", settings);
    pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit size{settings.size() + 8, settings.size() + 8};
        ::setrlimit(RLIMIT_FSIZE, &size);
        trace_once(work);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    std::string kept = work.read("log.dbk");
    // The old file stands, or the whole new one: never a part of either.
    EXPECT_TRUE(kept == settings || kept == defaults) << kept;
    test::Outcome listing = work.run("ls");
    EXPECT_THAT(listing.output, testing::Not(HasSubstr("log.dbk.")));
}

TEST(TraceSettingsDamage, AFullDiskKeepsTheLinesOfTheLogWrittenBeforeIt)
{
    test::Workspace work;
    work.write("log.dbk", "[options]\r\nEnabled=1\r\n");
    constexpr rlim_t limit = 4096;
    constexpr int lines = 1000;
    pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit size{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
        restartTracing(work.path());
        for (int i = 0; i < lines; ++i)
            dbkTrace("line %d", i);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tracing goes on when the disk is full";
    const std::string log = work.read("dbk_" + std::to_string(child & 0xFF) + ".log");
    EXPECT_LE(log.size(), limit);
    // Every whole line is there, in order from the first; only the one that met the full disk may be cut.
    int next = 0;
    for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2, ++next) {
        const std::string line = log.substr(at, end - at);
        EXPECT_THAT(line, testing::EndsWith("] line " + std::to_string(next) + " [CL=00000000]"));
    }
    EXPECT_GT(next, static_cast<int>(limit / 64)) << log;
    EXPECT_LT(next, lines);
    EXPECT_THAT(work.read("log.dbk"), testing::StartsWith("[options]\r\nEnabled=1\r\n"));
}

} // namespace
} // namespace qz::dbk
