#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbkevents.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace qz::dbk {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

std::string log_name()
{
    return "dbk_" + std::to_string(platform::process_id() & 0xFF) + ".log";
}

// A directory with the given settings, from which the next trace call starts afresh.
struct TraceDirectory {
    test::Workspace work;

    explicit TraceDirectory(const char* settings)
    {
        if (settings)
            work.write("log.dbk", settings);
        restartTracing(work.path());
    }
    ~TraceDirectory() { restartTracing(work.path("absent")); }

    std::string log() const { return work.read(log_name()); }
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::string_view line : platform::split(text, '\n'))
        if (!line.empty())
            lines.emplace_back(line);
    return lines;
}

TEST(TraceLog, WithoutSettingsNothingIsWritten)
{
    TraceDirectory directory(nullptr);
    dbkTrace("anything");
    EXPECT_FALSE(isDbkLoggingOn());
    EXPECT_FALSE(trace_enabled());
    EXPECT_FALSE(directory.work.has(log_name()));

    TraceDirectory disabled("[options]\nEnabled=0\n");
    dbkTrace("anything");
    EXPECT_FALSE(disabled.work.has(log_name()));
}

TEST(TraceLog, FillsTheSettingsFileAndWritesLinesInTheirForm)
{
    TraceDirectory directory("[options]\r\nEnabled=1\r\n");
    dbkTraceClass(trace_class::api, "[API-> %s", "IDbk::createProcess");
    EXPECT_TRUE(isDbkLoggingOn());
    EXPECT_EQ(directory.work.read("log.dbk"), "[options]\r\nEnabled=1\r\nLevel=15\r\nTimeThread=0\r\nTimeKernel=0\r\n"
                                              "TimeUser=0\r\nTimeDelta=0\r\nTimeFunc=0\r\nCatMatch=0\r\n"
                                              "ExplicitCategories=0\r\n[categories]\r\nDbEval32=1\r\nDbkApi=1\r\n"
                                              "OSApi=1\r\nDbkEvent=1\r\nRComm=1\r\nEntryTrace=1\r\nCOM=1\r\n"
                                              "ClntOp=1\r\nORB=1\r\n");
    std::string log = directory.log();
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[%X:", platform::thread_id());
    EXPECT_THAT(log, StartsWith(prefix));
    EXPECT_THAT(log, EndsWith("] [API-> IDbk::createProcess [CL=00000220]\r\n"));

    // A message too long for a line is cut, and the line keeps its end.
    dbkTrace("%s", std::string(5000, 'x').c_str());
    std::string last = lines_of(directory.log()).back();
    EXPECT_EQ(last.size() + 1, maximumTraceLine);
    EXPECT_THAT(last, EndsWith("x [CL=00000000]\r"));
}

TEST(TraceLog, TheSettingsFilterLinesByLevelAndCategory)
{
    struct Case {
        const char* settings;
        TraceClass traceClass;
        bool written;
    };
    const Case cases[] = {
        {"[options]\nLevel=0\n", 0x220, true},
        {"[options]\nLevel=0\n", 0x221, false},
        {"[options]\nLevel=0\n", 0, true},
        {"[options]\nLevel=3\n", 0x43, true},
        {"[options]\nLevel=3\n", 0x44, false},
        {"[options]\nLevel=99\n", 0x4F, true},
        {"[options]\nCatMatch=1\n", 0x220, false},
        {"[options]\nCatMatch=1\n", 0, true},
        {"[options]\nCatMatch=1\n[categories]\nORB=0\n", 0x1000, true},
        {"[options]\nExplicitCategories=1\n[categories]\nDbkApi=1\n", 0x20, true},
        {"[options]\nExplicitCategories=1\n[categories]\nDbkApi=1\n", 0x40, false},
        {"[options]\n[categories]\nCOM=0\n", 0x400, false},
        {"[options]\n[categories]\nCOM=0\n", 0x404, false},
        {"[options]\n[categories]\nCOM=0\n", 0x420, true},
    };
    for (const Case& c : cases) {
        TraceDirectory directory(c.settings);
        dbkTraceClass(c.traceClass, "probe");
        EXPECT_EQ(directory.log().find("probe") != std::string::npos, c.written)
            << c.settings << " class " << c.traceClass;
    }
}

TEST(TraceLog, LinesWaitWhileTheLogIsHeldAndGoToTheClientsFile)
{
    for (int lines : {101, 102}) {
        TraceDirectory directory("[options]\nEnabled=1\n");
        platform::FileHandle holder =
            platform::open_file_exclusively(directory.work.path(log_name()), platform::IfAbsent::create);
        ASSERT_NE(holder, platform::no_file);
        for (int i = 1; i <= lines; ++i)
            dbkTrace("line %d", i);
        EXPECT_EQ(isDbkLoggingOn(), lines == 101);
        platform::FileHandle client = platform::create_file(directory.work.path("client.log"));
        setTraceLogHandle(client);
        dbkTrace("after");
        platform::close_file(client);
        platform::close_file(holder);
        std::vector<std::string> written = lines_of(directory.work.read("client.log"));
        if (lines == 101) {
            ASSERT_EQ(written.size(), 102u);
            EXPECT_THAT(written[0], HasSubstr("] line 1 BUFFERED [CL=00000000]"));
            EXPECT_THAT(written[100], HasSubstr("] line 101 BUFFERED"));
        } else {
            ASSERT_EQ(written.size(), 1u); // the 102nd line ended the buffer
        }
        EXPECT_THAT(written.back(), HasSubstr("] after [CL=00000000]"));
        EXPECT_EQ(directory.log(), "");
    }
}

TEST(TraceLog, ScopesIndentByTheirDepth)
{
    TraceDirectory directory("[options]\nEnabled=1\n");
    {
        TraceScope outer(trace_class::plain, "IDbk::%s", "start");
        TraceScope inner(trace_class::api, "inner");
        TraceScope innermost(trace_class::plain, "innermost");
    }
    std::vector<std::string> lines = lines_of(directory.log());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_THAT(lines[0], HasSubstr("] [start: IDbk::start [CL=00000200]"));
    EXPECT_THAT(lines[1], HasSubstr("] [start: inner [CL=00000220]"));
    EXPECT_THAT(lines[2], HasSubstr("] [start:  innermost [CL=00000200]"));
    EXPECT_THAT(lines[3], HasSubstr("] leave:]  innermost"));
    EXPECT_THAT(lines[5], HasSubstr("] leave:] IDbk::start [CL=00000200]"));
}

TEST(TraceLog, EventCallsAreTracedAsTheOperatingSystemCalls)
{
    TraceDirectory directory("[options]\nEnabled=1\n");
    EventHandle event = dynCreateEvent(true, false, "dbkRpcAttachEv_12");
    EXPECT_EQ(platform::open_named_event("dbkRpcAttachEv_12"), event);
    EXPECT_FALSE(dynWaitForSingleObject(event, 1));
    EXPECT_TRUE(dynSetEvent(event));
    EXPECT_TRUE(dynWaitForSingleObject(event, 1));
    EXPECT_TRUE(dynResetEvent(event));
    EXPECT_TRUE(dynCloseHandle(event));
    EXPECT_FALSE(dynCloseHandle(event));
    EXPECT_FALSE(dynWaitForSingleObject(event, 1));
    std::string log = directory.log();
    EXPECT_THAT(log, HasSubstr("] [start: CreateEventA((nil), TRUE, FALSE, dbkRpcAttachEv_12) [CL=00000240]"));
    EXPECT_THAT(log, HasSubstr("] CreateEventA: 0x"));
    EXPECT_THAT(log, HasSubstr(", 1) [CL=00000240]"));
    EXPECT_THAT(log, HasSubstr("] [start: SetEvent(0x"));
    EXPECT_THAT(log, HasSubstr("] !!! CloseHandle failed: 6 [CL=00000040]"));
    EXPECT_THAT(log, HasSubstr("] !!! WaitForSingleObject failed: 6"));
}

TEST(TraceTexts, NameValuesMasksAndResults)
{
    EXPECT_EQ(resultWordText(DbkRet_t::err(DbkErr::osRefused, DbkRet_t::detailsInLastError)),
              "ERR  ret.count 16777215 ret.errCode 1 ");
    EXPECT_EQ(resultWordText(DbkRet_t::deferred(4)), "DEFERRED  ret.count 4 ret.errCode 0 ");
    EXPECT_EQ(whyStoppedText(0x8 | 0x100 | 0x4000 | 0x8000), "FAULT 1STCHANCE DbkTStop_THREAD_EXITDbkTStop_ORB_EVENT");
    EXPECT_EQ(whyStoppedText(0), "");
    EXPECT_EQ(codePosText({3, 17, 0x80000001}), "f:3, l:17, s:2147483649");

    struct Case {
        TextTable table;
        uint32_t value;
        const char* expected;
    };
    const Case cases[] = {
        {TextTable::reduceValue, 12, "OLE_RPC_EVENT"},
        {TextTable::reduceValue, 13, "UNKNOWN_REDUCE_VAL"},
        {TextTable::continueValue, 2, "NO_CONTINUE"},
        {TextTable::continueValue, 4, "UNKNOWN_CONTVAL_VAL"},
        {TextTable::runDone, 5, "UNKNOWN_RUN_DONE_VAL"},
        {TextTable::cppExceptionEvent, 10, "EventRawExceptionFinish"},
        {TextTable::suspendSetting, 6, "UNKNOWN_SUSPEND_SETTING"},
        {TextTable::evaluatorKind, 1, "QZC"},
        {TextTable::threadState, 3, "UNKNOWN_THREAD_STATE"},
        {TextTable::errInfoKind, 3, "MODIFY_RESUL"},
        {TextTable::errInfoKind, 7, "UNKNOWN_ERR_INFO_TY"},
        {TextTable::orbEventKind, 24, "BindExceptionOccurred"},
        {TextTable::orbEventKind, 25, "UNKNOWN ORB Event Type"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(enumText(c.table, c.value), c.expected) << c.value;
    EXPECT_STREQ(win32EventText(5), "EXIT_PROCESS_DEBUG_EVENT");
    EXPECT_STREQ(win32EventText(0), "UNKNOWN_EVENT");
    EXPECT_STREQ(javaEventText(6), "JavaEv_THREAD_DELTA");
    EXPECT_STREQ(javaEventText(7), "UNKNOWN_EVENT");

    DbkExceptionInfo exception{};
    exception.exceptionCode = 0xC0000005;
    exception.exceptionAddress = 0x401010;
    exception.numberParameters = 2;
    exception.exceptionInformation[0] = 1;
    EXPECT_EQ(exceptionText(exception), "EXCEPTION_ACCESS_VIOLATION at 0x401010: write of 0x0");
    exception.exceptionCode = 0xC0000094;
    EXPECT_EQ(exceptionText(exception), "EXCEPTION_INT_DIVIDE_BY_ZERO at 0x401010");
    exception.exceptionCode = 0xE06D7363;
    EXPECT_EQ(exceptionText(exception), "UNKNOWN exception code 0xe06d7363");
}

TEST(AssertionBox, ReportsThroughTheInstalledBoxAndLetsTheCallerRefuse)
{
    std::vector<DbkAlert> shown;
    DbkAlertBox previous = setDbkAlertBox([&](const DbkAlert& alert) {
        shown.push_back(alert);
        return true;
    });
    int line = __LINE__ + 1;
    EXPECT_FALSE(dbkCheck(false, "( errInfo->dbkErrInfoStructSize == sizeof(DbkErrInfo) )"));
    EXPECT_TRUE(dbkCheck(true, "never shown"));
    dbkWarning("r.isOk()", "dbksynch.cpp", 12);
    setDbkAssertionsEnabled(false);
    dbkAssert("off", "dbkimpl.cpp", 1);
    setDbkAssertionsEnabled(true);
    setDbkAlertBox(previous);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, DbkAlert::Kind::assertion);
    EXPECT_EQ(shown[0].text, "Assertion failure: \"( errInfo->dbkErrInfoStructSize == sizeof(DbkErrInfo) )\"\nin "
                             "..\\win32src\\trace_test.cpp at line " +
                                 std::to_string(line) + "\nContinue execution?\n");
    EXPECT_EQ(shown[0].caption, "kernel_tests");
    EXPECT_EQ(shown[1].kind, DbkAlert::Kind::warning);
    EXPECT_EQ(shown[1].text, "Warning: \"r.isOk()\" in ..\\win32src\\dbksynch.cpp at line 12\n");
}

TEST(AssertionBoxDeathTest, AnsweringNoEndsTheProgramWithAFailure)
{
    EXPECT_EXIT(
        {
            setDbkAlertBox([](const DbkAlert&) { return false; });
            dbkAssert("(rc)", "dbkimpl.cpp", 7);
        },
        testing::ExitedWithCode(3), "");
}

} // namespace
} // namespace qz::dbk
