// remote_bench: round trips per second through a session of the kernel connected to the debug server program (the
// dbkserver beside this one) on loopback,
// against the same work on a local process of such a session, in one run.
//
//   remote_bench KERNEL_LIBRARY PROGRAM [SECONDS]
//   remote_bench KERNEL_LIBRARY --hits PROGRAM ROUNDS [BREAKPOINTS]
//   remote_bench KERNEL_LIBRARY --conditional-hits PROGRAM ROUNDS [BREAKPOINTS]
//   remote_bench KERNEL_LIBRARY --steps PROGRAM COUNT
//
// The first form reads memory of a program stopped at its entry and prints four numbers of reads per second: remote
// and local, each first served from the kernel's page cache (the server's kernel's, for remote reads), then each read
// reaching the program because a write of the same byte before it (not timed) emptied that cache.
//
// The second runs a program that passes ROUNDS times through a function of one-byte instructions, which it names in a
// debug string "pass=ADDRESS" before it breaks (the crowd program does so on eight threads), with a breakpoint on
// each of its first BREAKPOINTS (100 unless told), and prints two numbers of breakpoint hits per second, each answered
// by the client to run on: remote, then local. --conditional-hits does the same with the condition `sink < 0`, false
// at every hit, evaluated by the kernel at each (the program needs its debug information for it).
//
// The third runs the same program to its break and steps its main thread COUNT instructions on, each waited for to its
// stop and its completion as a client waits for its next call-back, with a slice of a second, and prints two numbers
// of steps per second, remote, then local, and the median time in microseconds that a step's wait took, remote, then
// local.
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/remote/rproxy.h"
#include "support/dbkserver/debug_server.h"
#include "tests/remote/remote_peers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qz::dbk;
using namespace qz::dbk::remote;
using namespace qz::dbk::remote::testing;
using qz::platform::ComRef;
using Clock = std::chrono::steady_clock;

namespace {

using GetClassObject = HResult (*)(const qz::platform::Guid&, const qz::platform::Guid&, void**);
GetClassObject getClassObject = nullptr;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "remote_bench: %s\n", what);
    std::exit(1);
}

IDbkSession* new_session()
{
    qz::platform::IClassFactory* factory = nullptr;
    getClassObject(CLSID_DbkSession, qz::platform::IID_IClassFactory, reinterpret_cast<void**>(&factory));
    IDbkSession* session = nullptr;
    if (factory) {
        factory->CreateInstance(nullptr, IID_IDbkSession, reinterpret_cast<void**>(&session));
        factory->Release();
    }
    if (!session)
        fail("the kernel made no session");
    return session;
}

enum class Reads { cached, fresh };

// Reads a word at the entry point again and again for `seconds` of reading; the number of reads per second. Fresh
// reads each come after a write of the first byte's own value, which is not timed.
double reads_per_second(IDbkProc* proc, DbkTargetAddr address, double seconds, Reads kind)
{
    uint8_t buffer[4];
    uint64_t reads = 0;
    Clock::duration reading{};
    const auto budget = std::chrono::duration<double>(seconds);
    while (reading < budget) {
        for (int i = 0; i < 64; ++i) {
            if (kind == Reads::fresh) {
                uint32_t written = 0;
                DbkRet_t ret;
                proc->setMem(address, 1, buffer, &written, &ret);
                if (!ret.isOk() || written != 1)
                    fail("a write failed");
            }
            uint32_t read = 0;
            DbkRet_t ret;
            const auto start = Clock::now();
            proc->getMem(address, sizeof buffer, buffer, &read, &ret);
            reading += Clock::now() - start;
            if (!ret.isOk() || read != sizeof buffer)
                fail("a read failed");
        }
        reads += 64;
    }
    return static_cast<double>(reads) / std::chrono::duration<double>(reading).count();
}

// Pumps the session's call-backs, each wait with a slice of `sliceMilliseconds`, until `done` holds; fails after
// `seconds` without it.
void pump(IDbkSession* session, const std::function<bool()>& done, double seconds, const char* what,
          uint32_t sliceMilliseconds = 100)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            fail(what);
        uint32_t completed = 0;
        session->waitForNextCallback(sliceMilliseconds, &completed);
    }
}

size_t count_of(const Journal& journal, const std::string& event)
{
    const auto events = journal.events();
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

// A session of the kernel with a program that it created on `host` (empty: this machine), stopped at its entry point.
// The session and the process end with the object.
struct StoppedProgram {
    Journal journal;
    RecordingSessionOps sessionOps{journal};
    RecordingProcOps procOps{journal};
    IDbkSession* session = new_session();
    DbkProcId_t id = 0;
    ComRef<IDbkProc> proc;

    StoppedProgram(const char* program, const std::string& host, const char* args)
    {
        procOps.stopOnFirstAddrAnswer = 1;
        session->start(&sessionOps);
        DbkRet_t ret;
        DbkHostId_t hostId = 0;
        if (!host.empty()) {
            session->connectToHost(host.c_str(), "", &hostId, &ret);
            if (!ret.isOk())
                fail("the session did not connect to the debug server");
        }
        session->createProcess(&id, &procOps, hostId, program, args, nullptr, nullptr, &ret);
        session->getProc(id, proc.receive(), &ret);
        if (!proc)
            fail("the program did not start");
        const auto entered = [&] { return stops() >= 1; };
        pump(session, entered, 10, "the program did not stop at its entry");
    }
    ~StoppedProgram()
    {
        proc = nullptr;
        DbkRet_t ret;
        session->destroyProcess(id, &ret);
        session->destruct(&ret);
        session->Release();
    }
    size_t stops() const { return count_of(journal, "ntfyThread 2"); }
};

// Reads at the entry point of the program on `host` for `seconds`, each kind of read in turn; the rates in the order
// of `kinds`.
std::vector<double> session_rates(const char* program, const std::string& host, double seconds,
                                  std::initializer_list<Reads> kinds)
{
    StoppedProgram stopped(program, host, "");
    std::vector<double> rates;
    for (Reads kind : kinds)
        rates.push_back(reads_per_second(stopped.proc.get(), stopped.procOps.firstAddress, seconds, kind));
    return rates;
}

std::string serverProgram; // the dbkserver beside this program
std::string kernelLibrary;

// The debug server program on loopback with a port of its own, on its own session of the kernel, serving one client
// while `work` runs against it; it ends with its client, and is killed if it has not ended a while after.
template <class Work>
auto through_server(const Work& work)
{
    int out[2];
    if (::pipe(out) != 0)
        fail("no pipe for the debug server");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(serverProgram.c_str(), serverProgram.c_str(), "--port", "0", "--once", "--kernel",
                kernelLibrary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0)
        fail("the debug server did not start");
    // The server says "listening on PORT" once it listens.
    std::string said;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (said.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd readable{out[0], POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[128];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    unsigned port = 0;
    if (std::sscanf(said.c_str(), "listening on %u", &port) != 1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        fail("the debug server did not say where it listens");
    }
    const auto result = work("127.0.0.1:" + std::to_string(port));
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result;
}

// A breakpoint's call-back object that counts the hits and lets the program run on after each.
class CountingBkPtOps : public IDbkBkPtClntOps {
public:
    HResult QueryInterface(const qz::platform::Guid&, void** out) override
    {
        *out = this;
        return S_OK;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HResult whenOccurs(DbkTargetAddr, IDbkThread* thread, uint32_t* answer) override
    {
        ++hits;
        *answer = 0;
        if (!condition)
            return S_OK;
        char text[256] = {};
        int32_t result = 0;
        DbkRet_t ret;
        thread->evalCondition(condition, text, sizeof text, &result, &ret);
        constexpr int32_t conditionTrue = -1;
        if (!ret.isOk() || (result != 0 && result != conditionTrue))
            ++conditionErrors;
        *answer = ret.isOk() && result == conditionTrue;
        return S_OK;
    }
    HResult onVerified(uint32_t, uint32_t) override { return S_OK; }
    const char* condition = nullptr; // evaluated by the kernel at each hit; a true one stops
    uint64_t conditionErrors = 0;
    uint64_t hits = 0;
};

// The address of `pass`, which the crowd program tells in a debug string before it breaks.
DbkTargetAddr pass_address(IDbkProc* proc)
{
    for (;;) {
        DbkLogEvent event;
        uint32_t more = 0;
        proc->getNextEvent(&event, &more);
        if (!more)
            return 0;
        unsigned address = 0;
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING &&
            std::sscanf(reinterpret_cast<const char*>(event.body), "pass=%x", &address) == 1)
            return address;
    }
}

// The first nop of `pass`, behind its frame's set-up.
DbkTargetAddr first_nop(IDbkProc* proc, DbkTargetAddr at)
{
    for (int i = 0; i < 16; ++i) {
        char instruction[64] = {};
        uint32_t length = 0, flags = 0;
        DbkRet_t ret;
        proc->disasmAt(DbkAddr_t::flat(at), instruction, sizeof instruction, &length, &flags, &ret);
        if (std::strncmp(instruction, "nop", 3) == 0)
            return at;
        at += length;
    }
    fail("pass has no nop");
}

// Runs the program on `host` (empty: this machine) to its break, places the breakpoints and times its run to the end;
// the hits per second.
double hits_per_second(const char* program, const std::string& host, const char* rounds, uint32_t breakpoints,
                       const char* condition)
{
    CountingBkPtOps counter; // outlives the session, which may call it until it ends
    counter.condition = condition;
    StoppedProgram stopped(program, host, rounds);
    IDbkProc* proc = stopped.proc.get();
    DbkRet_t ret;
    proc->run(&ret);
    const auto broke = [&] { return stopped.stops() >= 2; };
    pump(stopped.session, broke, 10, "the program did not break");
    const DbkTargetAddr first = first_nop(proc, pass_address(proc));
    std::vector<ComRef<IDbkAddrBkPt>> bkPts(breakpoints);
    for (uint32_t i = 0; i < breakpoints; ++i) {
        proc->newAddrBkPt(&counter, DbkAddr_t::flat(first + i), 1, DbkAccess::EXEC, bkPts[i].receive());
        if (!bkPts[i])
            fail("a breakpoint was not placed");
    }
    const auto start = Clock::now();
    proc->run(&ret);
    const auto ended = [&] { return stopped.journal.has("ntfyProcObjectDeleted"); };
    // The end of the program ends no wait by itself: a short slice notices it within a millisecond, where the
    // default one would add up to its whole length to the time of the hits.
    pump(stopped.session, ended, 600, "the program did not end", 1);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (counter.hits != uint64_t{breakpoints} * std::strtoull(rounds, nullptr, 10))
        fail("hits were lost");
    if (counter.conditionErrors)
        fail("conditions gave no truth value");
    bkPts.clear();
    return static_cast<double>(counter.hits) / seconds;
}

// The wait slice of a client that waits for a step to end: its stop and its completion each end the wait, so the
// slice bounds only a wait in which nothing comes.
constexpr uint32_t stepSlice = 1000;

struct StepRates {
    double perSecond;
    double medianWaitMicroseconds; // from the step's request to its stop and its completion
};

// Runs the program to its break and steps its main thread `count` instructions on from there, through the loop that
// calls `pass`, each step waited for to its stop and its completion.
StepRates steps_per_second(const char* program, const std::string& host, uint32_t count)
{
    StoppedProgram stopped(program, host, std::to_string(count).c_str());
    DbkRet_t ret;
    stopped.proc->run(&ret);
    const auto broke = [&] { return stopped.stops() >= 2; };
    pump(stopped.session, broke, 10, "the program did not break");
    DbkThreadId_t ids[4] = {};
    uint32_t threads = 0;
    stopped.proc->getThreadIds(ids, 4, &threads, &ret);
    ComRef<IDbkThread> thread;
    stopped.proc->getThread(ids[0], thread.receive());
    if (!thread || count == 0)
        fail("the program has no thread, or nothing is to be stepped");
    std::vector<double> waits;
    const auto start = Clock::now();
    for (uint32_t i = 0; i < count; ++i) {
        // Only what the step brings is looked at: a look through all that the run has noted would cost more and
        // more as the steps go on, on both sides.
        const size_t before = stopped.journal.size();
        thread->instrStep(&ret);
        if (!ret.isDeferred())
            fail("a step was refused");
        const std::string completion = "apiComplete " + std::to_string(ret.deferredNumber());
        const auto stepped = [&] {
            return stopped.journal.has_since(before, "ntfyThread 2") && stopped.journal.has_since(before, completion);
        };
        const auto waited = Clock::now();
        pump(stopped.session, stepped, 10, "a step did not end", stepSlice);
        waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - waited).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::nth_element(waits.begin(), waits.begin() + waits.size() / 2, waits.end());
    return {count / seconds, waits[waits.size() / 2]};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        fail("usage: remote_bench KERNEL_LIBRARY PROGRAM [SECONDS] | --hits PROGRAM ROUNDS [BREAKPOINTS] | --steps "
             "PROGRAM N");
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library)
        getClassObject = reinterpret_cast<GetClassObject>(::dlsym(library, "DllGetClassObject"));
    if (!getClassObject)
        fail("cannot load the kernel");
    kernelLibrary = argv[1];
    const std::string self = argv[0];
    serverProgram = self.substr(0, self.find_last_of('/') + 1) + "dbkserver";
    if (std::strcmp(argv[2], "--steps") == 0 && argc > 4) {
        const uint32_t count = static_cast<uint32_t>(std::atoi(argv[4]));
        const StepRates remote =
            through_server([&](const std::string& host) { return steps_per_second(argv[3], host, count); });
        const StepRates local = steps_per_second(argv[3], "", count);
        std::printf("%.0f %.0f %.0f %.0f\n", remote.perSecond, local.perSecond, remote.medianWaitMicroseconds,
                    local.medianWaitMicroseconds);
        return 0;
    }
    const bool conditional = std::strcmp(argv[2], "--conditional-hits") == 0;
    if ((std::strcmp(argv[2], "--hits") == 0 || conditional) && argc > 4) {
        const uint32_t breakpoints = argc > 5 ? static_cast<uint32_t>(std::atoi(argv[5])) : 100;
        if (breakpoints == 0)
            fail("no breakpoint to hit");
        const char* condition = conditional ? "sink < 0" : nullptr;
        const double remote = through_server(
            [&](const std::string& host) { return hits_per_second(argv[3], host, argv[4], breakpoints, condition); });
        const double local = hits_per_second(argv[3], "", argv[4], breakpoints, condition);
        std::printf("%.0f %.0f\n", remote, local);
        return 0;
    }
    const double seconds = argc > 3 ? std::atof(argv[3]) : 2.0;
    const std::vector<double> remote = through_server([&](const std::string& host) {
        return session_rates(argv[2], host, seconds, {Reads::cached, Reads::fresh});
    });
    const std::vector<double> local = session_rates(argv[2], "", seconds, {Reads::cached, Reads::fresh});
    std::printf("%.0f %.0f %.0f %.0f\n", remote[0], local[0], remote[1], local[1]);
    return 0;
}
