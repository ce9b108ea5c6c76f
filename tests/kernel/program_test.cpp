// A real program under the debugger: a JavaScript engine of a hundred thousand lines, compiled with debug
// information and driven through the kernel's interfaces on this machine and through a debug server. It stops in its
// interpreter loop by source line, steps, shows its call stack and structures, watches a field, runs until a
// function returns, and then runs to its end printing what it prints undebugged.
#include "tests/kernel/remote_server.h"
#include "tests/kernel/source_lines.h"

#include "platform/files.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace qz::test {
namespace {

// The engine's single source file, from its Debian package, and the program that runs scripts with it.
constexpr const char* engine_folder = "/usr/share/duktape";
constexpr const char* engine_file = "duktape.c";

class ScriptEngine : public SessionOnEachHost {
protected:
    void SetUp() override
    {
        // Before the debug server starts, which evaluates with the library that its environment names.
        setenv("COMPILERDLL", built_file("bin/libqzcomp.so").c_str(), 1);
        SessionOnEachHost::SetUp();
        engine_ = std::string(engine_folder) + "/" + engine_file;
        if (!std::filesystem::exists(engine_))
            GTEST_SKIP() << "the JavaScript engine's source " << engine_ << " is absent (Debian's duktape-dev)";
        write("javascript.c", platform::read_text_file(source_file("tests/debugger/inputs/javascript.c")).value());
        const Outcome built = run(std::string("qzc32 -q -w- -v -I") + engine_folder + " javascript.c");
        ASSERT_EQ(built.status, 0) << built.output;
        const auto before = std::chrono::steady_clock::now();
        undebugged_ = run("qzrun javascript.exe");
        undebuggedTime_ = std::chrono::steady_clock::now() - before;
        ASSERT_EQ(undebugged_.status, 0) << undebugged_.output;
        // Handed over as a client does, so that an earlier session of this test program that bound none changes
        // nothing here.
        client_.libraryToGive = dlopen(built_file("bin/libqzcomp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(client_.libraryToGive, nullptr) << dlerror();
        place(client_);
    }

    void TearDown() override
    {
        if (client_.proc())
            client_.proc()->delAllBkPts();
        for (IDbkSrcBkPt* bkPt : lineBkPts_)
            bkPt->Release();
    }

    // Creates the program with its standard output going to a file of the workspace, and stops it at its entry.
    void startStopped()
    {
        const std::string exe = path("javascript.exe");
        if (remote()) {
            ASSERT_TRUE(client_.create(exe).isOk());
        } else {
            const int saved = dup(1);
            const int file = open(path("debugged.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(file, 0);
            dup2(file, 1);
            close(file);
            const DbkRet_t created = client_.create(exe);
            dup2(saved, 1);
            close(saved);
            ASSERT_TRUE(created.isOk());
        }
        ASSERT_TRUE(client_.waitForStop());
        thread_ = client_.mainThread();
    }

    // What the debugged program printed, once it has ended.
    std::string debuggedOutput() { return remote() ? server()->output() : read("debugged.out"); }

    // The number of the first line of the program that runs the engine that holds the text.
    static uint32_t programLine(const std::string& text)
    {
        std::istringstream lines(
            platform::read_text_file(source_file("tests/debugger/inputs/javascript.c")).value_or(""));
        uint32_t number = 1;
        for (std::string line; std::getline(lines, line); ++number)
            if (line.find(text) != std::string::npos)
                return number;
        ADD_FAILURE() << "no line of the program holds " << text;
        return 0;
    }

    // The place of the first line of the engine that holds the text, from the engine's line `after` on: the engine
    // is a joined file whose #line directives give each part its own name and numbers, as the debug information does.
    struct Place {
        std::string file;
        uint32_t line = 0;   // in that part
        uint32_t joined = 0; // in the engine's file
    };
    Place engineLine(const std::string& text, uint32_t after = 0)
    {
        if (engineLines_.empty()) {
            std::istringstream lines(platform::read_text_file(engine_).value_or(""));
            for (std::string line; std::getline(lines, line);)
                engineLines_.push_back(line);
        }
        Place place{engine_file, 0, 0};
        uint32_t partStart = 0;
        for (uint32_t number = 1; number <= engineLines_.size(); ++number) {
            const std::string& line = engineLines_[number - 1];
            if (line.rfind("#line 1 \"", 0) == 0) {
                place.file = line.substr(9, line.size() - 10);
                partStart = number;
            } else if (number > after && line.find(text) != std::string::npos) {
                place.line = number - partStart;
                place.joined = number;
                return place;
            }
        }
        ADD_FAILURE() << "no line of the engine holds " << text;
        return place;
    }

    // A source breakpoint on the engine's line that stops on its first hit; the thread runs to it.
    IDbkSrcBkPt* runToLine(const Place& place)
    {
        ScriptedBkPtClient& ops = lineClients_.emplace_back(place.file, place.line);
        ops.answers = {1};
        IDbkSrcBkPt* bkPt = nullptr;
        client_.proc()->newSrcBkPt(&ops, 0, &bkPt);
        EXPECT_NE(bkPt, nullptr);
        if (!bkPt)
            return nullptr;
        lineBkPts_.push_back(bkPt);
        uint32_t verified = 0;
        bkPt->isVerified(&verified);
        EXPECT_EQ(verified, 1u) << place.file << ":" << place.line;
        runOn();
        EXPECT_EQ(ops.hits.size(), 1u);
        EXPECT_EQ(client_.whyStopped(thread_), static_cast<uint32_t>(DbkTStop::AT_BP));
        EXPECT_EQ(lineHere(), place.line);
        return bkPt;
    }

    void runOn()
    {
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
        ASSERT_TRUE(client_.waitForStop());
    }

    // A statement step or a run until return, followed to its completion.
    void finish(const DbkRet_t& ret, const char* what)
    {
        ASSERT_TRUE(ret.isDeferred()) << what << ": " << ret.word;
        ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber())) << what;
        ASSERT_TRUE(client_.waitForStop()) << what;
        EXPECT_EQ(client_.whyStopped(thread_), static_cast<uint32_t>(DbkTStop::STEP_DONE)) << what;
    }

    uint32_t lineHere()
    {
        uint32_t start = 0, size = 0;
        DbkCodePos position;
        client_.proc()->findSourceLine(client_.eip(thread_), &start, &size, &position);
        return position.line;
    }

    // The headers of the call stack, the innermost frame first.
    std::vector<std::string> callStack()
    {
        uint32_t count = 0;
        thread_->getCallCount(&count);
        std::vector<std::string> frames;
        for (uint32_t frame = 1; frame <= count; ++frame) {
            char header[512] = {};
            thread_->getCallHeader(frame, header, sizeof header);
            frames.emplace_back(header);
        }
        return frames;
    }

    // Evaluates at the stop, or in the frame whose position is given; "status: text" for what is not a value.
    std::string eval(const std::string& text, const DbkCodePos& place = {})
    {
        char result[512] = {};
        uint32_t editable = 0, location = 0, size = 0;
        int32_t status = 0;
        DbkRet_t ret;
        thread_->evaluate(text.c_str(), result, sizeof result, &editable, 0, place.fileIndex, place.line,
                          place.linkUnitId, nullptr, &location, &size, &status, &ret);
        EXPECT_TRUE(ret.isOk()) << text << ": " << ret.word;
        return status == 0 ? std::string(result) : std::to_string(status) + ": " + result;
    }

    LinesClient client_;
    IDbkThread* thread_ = nullptr;
    Outcome undebugged_;
    std::chrono::steady_clock::duration undebuggedTime_{};
    std::string engine_;
    std::vector<std::string> engineLines_;
    std::deque<ScriptedBkPtClient> lineClients_;
    std::vector<IDbkSrcBkPt*> lineBkPts_;
};

TEST_P(ScriptEngine, StopsStepsShowsAndWatchesItsInterpreterAndRunsToTheSameEnd)
{
    startStopped();
    const Place inner = engineLine("DUK_LOCAL DUK_NOINLINE DUK_HOT void duk__js_execute_bytecode_inner(");
    const Place fetch = engineLine("ins = *curr_pc++;", inner.joined);
    runToLine(fetch);

    // The call stack, each frame with its arguments, from the interpreter loop down to the script's source in main's
    // call; a register argument of a frame further out is read from where a callee saved it.
    const std::vector<std::string> frames = callStack();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_THAT(
        frames[0],
        testing::MatchesRegex(
            ":[0-9A-F]{8} duk__js_execute_bytecode_inner\\(entry_thread=:[0-9A-F]{8}, entry_act=:[0-9A-F]{8}\\)"));
    EXPECT_THAT(frames.back(), testing::EndsWith(" main()"));
    const std::string script = "\"function fib(n){return n<2?n:fib(n-1)+fib(n-2)} fib(17)\"";
    // The flags of the compiler's run of a script that main gives: eval, safe, no source, length of a C string, no
    // file name.
    EXPECT_THAT(frames, testing::Contains(
                            testing::EndsWith("duk_eval_raw(thr=" + frames[0].substr(frames[0].find("=:") + 1, 9) +
                                              ", src_buffer=" + script + ", src_length=0, flags=3720)")));

    // The interpreter's state: a field, an element of an array, a string, and in the frame of main an element of its
    // array of scripts.
    const std::string depth = eval("thr->callstack_top");
    EXPECT_THAT(depth, testing::MatchesRegex("[1-9][0-9]*"));
    EXPECT_EQ(eval("thr == entry_thread"), "1");
    EXPECT_EQ(eval("thr->heap->heap_thread == thr"), "1") << "the first script runs in the heap's own thread";
    EXPECT_EQ(eval("thr->builtins[0] != 0 && thr->builtins[0] != thr->builtins[1]"), "1");
    EXPECT_THAT(eval("thr->builtins[1]"), testing::MatchesRegex(":[0-9A-F]{8}"));
    EXPECT_EQ(eval("thr->callstack_curr != 0"), "1");
    DbkCodePos start, end, mainPlace;
    uint32_t flags = 0;
    thread_->getCallPos(uint32_t(frames.size()), &start, &end, &flags, &mainPlace);
    ASSERT_NE(mainPlace.line, 0u);
    EXPECT_THAT(eval("context", mainPlace), testing::MatchesRegex(":[0-9A-F]{8}"));
    EXPECT_EQ(eval("i", mainPlace), "0");
    EXPECT_THAT(eval("scripts[0]", mainPlace), testing::EndsWith(script));
    EXPECT_EQ(eval("scripts[1][4]", mainPlace), "'a'");
    EXPECT_EQ(eval("sizeof scripts / sizeof *scripts", mainPlace), "12");

    // An inspector of the thread's structure lists its fields with their values.
    IDbkInspect* inspector = nullptr;
    const DbkCodePos here;
    thread_->newInsp("*thr", &here, 0, &inspector);
    ASSERT_NE(inspector, nullptr);
    uint32_t members = 0;
    inspector->memberCount(&members);
    bool found = false;
    for (uint32_t i = 0; i < members; ++i) {
        const char *name = nullptr, *type = nullptr, *value = nullptr;
        uint32_t word1 = 0, word2 = 0, word3 = 0, code = 0, status = 0;
        inspector->getMember(i, &name, &type, &value, &word1, &word2, &word3, &code, &status);
        if (name && std::string(name) == "callstack_top") {
            found = true;
            EXPECT_THAT(value, testing::StartsWith(depth));
        }
    }
    EXPECT_TRUE(found) << members << " members";
    thread_->delInsp(inspector);
    inspector->Release();

    // Over a statement, and into the function that the line of an addition calls.
    DbkRet_t ret;
    thread_->stmtStepOver(1, &ret);
    finish(ret, "the step over");
    EXPECT_GT(lineHere(), fetch.line);
    const Place add =
        engineLine("duk__vm_arith_add(thr, DUK__REGP_B(ins), DUK__REGP_C(ins), DUK_DEC_A(ins));", fetch.joined);
    runToLine(add);
    thread_->stmtStep(1, &ret);
    finish(ret, "the step into");
    const Place addBody = engineLine("DUK_LOCAL DUK_EXEC_ALWAYS_INLINE_PERF void duk__vm_arith_add(");
    EXPECT_GE(lineHere(), addBody.line);
    EXPECT_LT(lineHere(), addBody.line + 80) << "in the addition's body";
    EXPECT_THAT(callStack()[0],
                testing::MatchesRegex(":[0-9A-F]{8} duk__vm_arith_add\\(thr=:[0-9A-F]{8}, tv_x=:[0-9A-F]{8}, "
                                      "tv_y=:[0-9A-F]{8}, idx_z=[0-9]+\\)"));
    EXPECT_EQ(eval("sizeof *tv_x"), "8");

    // Until it returns: the thread is back in the interpreter loop.
    thread_->returnFromFunction(&ret);
    finish(ret, "the run until return");
    EXPECT_THAT(callStack()[0], testing::HasSubstr(" duk__js_execute_bytecode_inner("));

    // A write watch on the depth of the call stack stops when the next call goes in or comes out.
    const std::string before = eval("thr->callstack_top");
    const std::string address = eval("&thr->callstack_top");
    ASSERT_THAT(address, testing::MatchesRegex(":[0-9A-F]{8}"));
    client_.proc()->delAllBkPts();
    CountingBkPtClient watch;
    IDbkAddrBkPt* watchBkPt = nullptr;
    client_.proc()->newAddrBkPt(&watch, DbkAddr_t::flat(uint32_t(std::stoul(address.substr(1), nullptr, 16))), 4,
                                DbkAccess::WRITE, &watchBkPt);
    ASSERT_NE(watchBkPt, nullptr);
    runOn();
    EXPECT_EQ(watch.hits, 1);
    EXPECT_EQ(client_.whyStopped(thread_), static_cast<uint32_t>(DbkTStop::AT_BP));
    const std::string after = eval("thr->callstack_top");
    // A register watch stops behind the store; an old host's page watch stops at it, before the change.
    EXPECT_EQ(std::abs(std::stol(after) - std::stol(before)), oldHost() ? 0 : 1) << before << " then " << after;
    client_.proc()->delBkPt(watchBkPt);
    watchBkPt->Release();

    // Without breakpoints it runs to its end and prints what it prints undebugged.
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(debuggedOutput(), undebugged_.output);
}

// Stopped at random moments and run on, while a watch of the word that counts the scripts run goes on at each hit,
// it prints what it prints undebugged and the watch hears of every script. Each stop stands in the program or the
// run-time library, and its call stack names a function in every frame, with no unreadable value, down to main.
TEST_P(ScriptEngine, StoppedAndRunOnAtRandomMomentsItPrintsWhatItPrintsUndebugged)
{
    startStopped();
    ScriptedBkPtClient& start = lineClients_.emplace_back("javascript.c", programLine("for (i = 0;"));
    start.answers = {1};
    IDbkSrcBkPt* line = nullptr;
    client_.proc()->newSrcBkPt(&start, 0, &line);
    ASSERT_NE(line, nullptr);
    lineBkPts_.push_back(line);
    runOn();
    client_.proc()->delAllBkPts();
    // Main's end stops the program, so that every stop falls inside main.
    ScriptedBkPtClient& end = lineClients_.emplace_back("javascript.c", programLine("duk_destroy_heap(context);"));
    end.answers = {1};
    client_.proc()->newSrcBkPt(&end, 0, &line);
    ASSERT_NE(line, nullptr);
    lineBkPts_.push_back(line);
    // Two words, which no debug register holds: the watch protects their page.
    const std::string address = eval("&ran");
    ASSERT_THAT(address, testing::MatchesRegex(":[0-9A-F]{8}"));
    CountingBkPtClient watch;
    watch.stop = false;
    IDbkAddrBkPt* watchBkPt = nullptr;
    client_.proc()->newAddrBkPt(&watch, DbkAddr_t::flat(uint32_t(std::stoul(address.substr(1), nullptr, 16))), 8,
                                DbkAccess::WRITE, &watchBkPt);
    ASSERT_NE(watchBkPt, nullptr);

    // Spread over about half the time that the program takes undebugged.
    constexpr int stops = 30;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int64_t> pause(
        0, std::chrono::duration_cast<std::chrono::microseconds>(undebuggedTime_).count() / stops);
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_FALSE(ret.isErr()) << ret.word;
    for (int stop = 0; stop < stops && !HasFailure(); ++stop) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        client_.proc()->stop(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
        // Already stopped at main's end, the program stands still and the stop completes at once.
        if (ret.isDeferred()) {
            ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
        }
        ASSERT_TRUE(client_.waitForStop());
        const std::vector<std::string> frames = callStack();
        std::string shown;
        for (const std::string& frame : frames)
            shown += "\n  " + frame;
        SCOPED_TRACE("stop " + std::to_string(stop) + shown);
        const uint32_t eip = client_.eip(thread_);
        const std::string module = client_.moduleAt(eip);
        EXPECT_TRUE(strcasecmp(module.c_str(), "javascript.exe") == 0 || strcasecmp(module.c_str(), "QZCRT.DLL") == 0)
            << "stopped at " << std::hex << eip << " in '" << module << "'";
        ASSERT_FALSE(frames.empty());
        char here[16];
        std::snprintf(here, sizeof here, ":%08x", eip);
        EXPECT_EQ(strncasecmp(frames[0].c_str(), here, std::strlen(here)), 0) << "the first frame is not the stop";
        EXPECT_THAT(frames.back(), testing::EndsWith(" main()"));
        std::map<std::string, int> inner; // frames of each function nearer the stop
        for (const std::string& frame : frames) {
            EXPECT_THAT(frame, testing::MatchesRegex(":[0-9A-Fa-f]{8} +(; )?[A-Za-z_].*")) << "a frame without a name";
            // A parameter that its register has changed and then given up is not available, as its frame's own
            // evaluation says; anything else unread is a fault of the walk.
            const size_t open = frame.find('(');
            const std::string function = open == std::string::npos ? "" : frame.substr(10, open - 10);
            const std::regex unread("([A-Za-z_][A-Za-z_0-9]*)=\\?\\?\\?\\?");
            for (std::sregex_iterator it(frame.begin(), frame.end(), unread), last; it != last; ++it) {
                const std::string said = eval("__scope(,,,,," + function + "," + std::to_string(-inner[function]) +
                                              ")(" + std::string((*it)[1]) + ")");
                // A static function is not named in a scope override.
                if (said.find("E2213") == std::string::npos) {
                    EXPECT_THAT(said, testing::HasSubstr("E2332"))
                        << "a value that the walk could not read: " << (*it)[1] << " of " << function;
                }
            }
            ++inner[function];
        }
        if (!end.hits.empty())
            break;
        client_.proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
    }
    if (end.hits.empty()) {
        ASSERT_TRUE(client_.waitForStop());
    }
    EXPECT_EQ(end.hits.size(), 1u);
    EXPECT_EQ(lineHere(), programLine("duk_destroy_heap(context);"));
    EXPECT_EQ(eval("ran[0]"), "12");
    EXPECT_EQ(watch.hits, 12) << "a write of the watched word went unheard";
    client_.proc()->delAllBkPts();
    watchBkPt->Release();
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(debuggedOutput(), undebugged_.output);
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, ScriptEngine, each_host(), host_name);

} // namespace
} // namespace qz::test
