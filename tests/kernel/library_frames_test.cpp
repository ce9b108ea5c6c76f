// Call stacks of a thread that stands inside the run-time library or the system: on the first instruction of a
// library function, behind its trap into the host (where a paused program usually is), inside a library function that
// keeps no frame, and in the program's own functions that the library calls back. The library keeps no debug
// information, and the callers keep a frame pointer or, built with -O2, none; every frame down to main must be listed
// with the values that the source gives its arguments and variables.
#include "tests/kernel/client.h"
#include "tests/kernel/remote_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <sstream>
#include <strings.h>

namespace qz::test {
namespace {

// Where the thread stands in a library function: at its entry, behind its five-byte move and two-byte trap, and
// behind the first instruction of `signal`, which keeps no frame.
constexpr uint32_t entry = 0, behind_trap = 7, inside_signal = 4;

// A value that a frame (from 1) holds at the stop.
struct FrameValue {
    uint32_t frame;
    const char* expression;
    const char* value;
};

// A stop in the order of the program's calls: where, and what each frame down to main shows.
struct Stop {
    const char* function; // as the program reports its address
    uint32_t offset;
    std::vector<const char*> frames;
    std::vector<FrameValue> values;
};

const char* const outer_frame = "outer(a=2, b=3)";
const char* const main_frame = "main(argc=1, ";

const std::vector<const char*> to_clock = {"timed(rounds=9)", "spread(a=2, b=3, c=4)", outer_frame, main_frame};
const std::vector<FrameValue> in_spread = {{3, "d", "6"}, {3, "e", "12"}, {3, "f", "8"}, {3, "a*100+b*10+c", "234"}};
const std::vector<const char*> to_sleep = {"rested(ms=3)", outer_frame, main_frame};
const std::vector<const char*> to_read = {"loaded(count=5)", outer_frame, main_frame};
const std::vector<const char*> to_write = {"said(length=5)", outer_frame, main_frame};
const std::vector<FrameValue> in_outer = {{3, "sum", "48"}};

const std::vector<Stop> library_stops = {
    {"clock", entry, {"QZCRT._clock", to_clock[0], to_clock[1], to_clock[2], to_clock[3]}, in_spread},
    {"clock", behind_trap, {"QZCRT._clock + 0x7", to_clock[0], to_clock[1], to_clock[2], to_clock[3]}, in_spread},
    {"Sleep", entry, {"KERNEL32.Sleep", to_sleep[0], to_sleep[1], to_sleep[2]}, {}},
    {"Sleep", behind_trap, {"KERNEL32.Sleep + 0x7", to_sleep[0], to_sleep[1], to_sleep[2]}, {}},
    {"fread", entry, {"QZCRT._fread", to_read[0], to_read[1], to_read[2]}, in_outer},
    {"fread", behind_trap, {"QZCRT._fread + 0x7", to_read[0], to_read[1], to_read[2]}, in_outer},
    {"WriteFile", entry, {"KERNEL32.WriteFile", to_write[0], to_write[1], to_write[2]}, in_outer},
    {"WriteFile", behind_trap, {"KERNEL32.WriteFile + 0x7", to_write[0], to_write[1], to_write[2]}, in_outer},
    {"signal", inside_signal, {"QZCRT._signal + 0x4", "armed(n=7)", outer_frame, main_frame}, {}},
    {"on_signal", entry, {"on_signal(sig=2)", "QZCRT._raise", "signalled(n=8)", outer_frame, main_frame}, {}},
    {"by_value", entry, {"by_value(a=", "QZCRT._qsort", "sorted(n=3)", outer_frame, main_frame}, {}},
    {"farewell", entry, {"farewell()", "QZCRT._exit", main_frame}, {}},
};

// In the helpers: __ftol behind the room that it makes and at the pop of its result; __lldiv behind its two pushes;
// the long division behind __lldiv where it has pushed four registers and changed ESI and EDI.
constexpr uint32_t behind_room = 3, at_pop = 30, behind_pushes = 2, wide_changed = 8;
const std::vector<const char*> to_copy = {"", "copied(n=5, m=7)", "main()"};
const std::vector<const char*> to_truncate = {"", "truncated(n=6, m=8)", "main()"};
const std::vector<const char*> to_divide = {"", "divided(n=7, m=9)", "main()"};
const std::vector<FrameValue> in_truncated = {{2, "n*3+m", "26"}};

const std::vector<Stop> helper_stops = {
    {"memcpy", entry, to_copy, {{2, "n*3+m", "22"}}},
    {"_ftol", entry, to_truncate, in_truncated},
    {"_ftol", behind_room, to_truncate, in_truncated},
    {"_ftol", at_pop, to_truncate, in_truncated},
    {"_lldiv", entry, to_divide, {{2, "n*3+m", "30"}}},
    {"_lldiv", behind_pushes, to_divide, {}},
    {"wide", wide_changed, {"", "_lldiv", to_divide[1], to_divide[2]}, {{3, "n*3+m", "30"}}},
};

class LibraryFrames : public SessionOnEachHost {
protected:
    void SetUp() override
    {
        // Before the debug server starts, which evaluates with the library that its environment names.
        setenv("COMPILERDLL", built_file("bin/libqzcomp.so").c_str(), 1);
        SessionOnEachHost::SetUp();
        client_.libraryToGive = dlopen(built_file("bin/libqzcomp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(client_.libraryToGive, nullptr) << dlerror();
        place(client_);
    }

    // Starts the program built with `options` and runs it to its own break, which follows its report of where the
    // functions of `stops` lie.
    void start(const char* program, const std::string& options, const std::vector<Stop>& stops)
    {
        const std::string exe = compile(program, "-v " + options);
        ASSERT_TRUE(client_.create(exe).isOk());
        ASSERT_TRUE(client_.waitForStop());
        runToStop();
        for (const DbkLogEvent& event : client_.drainLog()) {
            if (event.kind != DbkLogEvent::OUTPUT_DEBUG_STRING)
                continue;
            std::istringstream words(reinterpret_cast<const char*>(event.body));
            for (std::string word; words >> word;) {
                const size_t equals = word.find('=');
                if (equals != std::string::npos)
                    addresses_[word.substr(0, equals)] = uint32_t(std::stoul(word.substr(equals + 1), nullptr, 16));
            }
        }
        for (const Stop& stop : stops)
            ASSERT_NE(addresses_[stop.function], 0u) << stop.function;
    }

    void runToStop()
    {
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
        ASSERT_TRUE(client_.waitForStop());
    }

    std::vector<std::string> callStack()
    {
        IDbkThread* thread = client_.mainThread();
        uint32_t count = 0;
        thread->getCallCount(&count);
        std::vector<std::string> headers;
        for (uint32_t frame = 1; frame <= count; ++frame) {
            char header[256] = {};
            thread->getCallHeader(frame, header, sizeof header);
            headers.emplace_back(header);
        }
        return headers;
    }

    // The value of `expression` in the scope of frame `frame` (from 1).
    std::string evalInFrame(uint32_t frame, const char* expression)
    {
        IDbkThread* thread = client_.mainThread();
        DbkCodePos start, end, place;
        uint32_t flags = 0;
        thread->getCallPos(frame, &start, &end, &flags, &place);
        char text[128] = {};
        uint32_t editable = 0, location = 0, size = 0;
        int32_t status = -1;
        DbkRet_t ret;
        thread->evaluate(expression, text, sizeof text, &editable, 0, place.fileIndex, place.line, place.linkUnitId,
                         nullptr, &location, &size, &status, &ret);
        return status == 0 ? std::string(text) : "status " + std::to_string(status) + ": " + text;
    }

    // Stops at each place of the table, in the order of the program's calls, and checks the whole stack at its
    // first stop; then the program ends as it does alone.
    void checkEveryStop(const std::vector<Stop>& stops)
    {
        std::vector<IDbkAddrBkPt*> bkPts;
        for (const Stop& stop : stops) {
            IDbkAddrBkPt* bkPt = nullptr;
            client_.proc()->newAddrBkPt(&stopAlways_, DbkAddr_t::flat(addresses_[stop.function] + stop.offset), 1,
                                        DbkAccess::EXEC, &bkPt);
            ASSERT_NE(bkPt, nullptr);
            bkPts.push_back(bkPt);
        }
        for (size_t n = 0; n < std::size(stops); ++n) {
            const Stop& stop = stops[n];
            SCOPED_TRACE(std::string(stop.function) + " + " + std::to_string(stop.offset));
            runToStop();
            const uint32_t here = addresses_[stop.function] + stop.offset;
            ASSERT_EQ(client_.eip(client_.mainThread()), here);
            const std::vector<std::string> frames = callStack();
            ASSERT_EQ(frames.size(), stop.frames.size()) << testing::PrintToString(frames);
            char place[16];
            std::snprintf(place, sizeof place, ":%08x", here);
            EXPECT_EQ(strncasecmp(frames[0].c_str(), place, std::strlen(place)), 0) << frames[0];
            for (size_t frame = 0; frame < frames.size(); ++frame)
                EXPECT_NE(frames[frame].find(stop.frames[frame]), std::string::npos) << frames[frame];
            for (const FrameValue& value : stop.values)
                EXPECT_EQ(evalInFrame(value.frame, value.expression), value.value) << value.expression;
            // Each place is checked at its first stop only.
            client_.proc()->delBkPt(bkPts[n]);
            bkPts[n]->Release();
        }
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_TRUE(client_.waitForProcessEnd());
    }

    KernelClient client_;
    CountingBkPtClient stopAlways_;
    std::map<std::string, uint32_t> addresses_;
};

TEST_P(LibraryFrames, CallersWithFramePointersAreListedDownToMain)
{
    start("libcalls", "", library_stops);
    checkEveryStop(library_stops);
}

TEST_P(LibraryFrames, CallersWithoutFramePointersAreListedDownToMain)
{
    start("libcalls", "-O2", library_stops);
    checkEveryStop(library_stops);
}

// Inside the compiler's helpers, which keep no debug information either, and on the linker's jump into a DLL: each
// caller keeps its arguments in registers that the helper saves, changes or leaves alone.
TEST_P(LibraryFrames, CallersOfTheCompilersHelpersShowTheirRegisterArguments)
{
    start("helpercalls", "", helper_stops);
    checkEveryStop(helper_stops);
}

TEST_P(LibraryFrames, OptimisedCallersOfTheCompilersHelpersShowTheirRegisterArguments)
{
    start("helpercalls", "-O2", helper_stops);
    checkEveryStop(helper_stops);
}

// The old host's system libraries take no breakpoints, which these stops need.
INSTANTIATE_TEST_SUITE_P(OnEachHost, LibraryFrames, testing::Values(Host::local, Host::remote), host_name);

} // namespace
} // namespace qz::test
