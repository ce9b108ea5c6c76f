// remote_bench: getMem round trips per second through a session of the kernel connected to the debug server on
// loopback, against the same reads on a local process of such a session, in one run, each on a program stopped at its
// entry.
//
//   remote_bench KERNEL_LIBRARY PROGRAM [SECONDS]
//
// Prints four numbers of reads per second: remote and local, each first served from the kernel's page cache (the
// server's kernel's, for remote reads), then each read reaching the program because a write of the same byte before
// it (not timed) emptied that cache.
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/remote/rproxy.h"
#include "support/dbkserver/debug_server.h"
#include "tests/remote/remote_peers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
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

// Reads 16 bytes at the entry point again and again for `seconds` of reading; the number of reads per second. Fresh
// reads each come after a write of the first byte's own value, which is not timed.
double reads_per_second(IDbkProc* proc, DbkTargetAddr address, double seconds, Reads kind)
{
    uint8_t buffer[16];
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

// Creates the program on `host` (0: this machine) through a session of the kernel, stops it at its entry point and
// reads there for `seconds`, each kind of read in turn; the rates in the order of `kinds`.
std::vector<double> session_rates(const char* program, const std::string& host, double seconds,
                                  std::initializer_list<Reads> kinds)
{
    Journal journal;
    RecordingSessionOps sessionOps(journal);
    RecordingProcOps procOps(journal);
    procOps.stopOnFirstAddrAnswer = 1;
    IDbkSession* session = new_session();
    session->start(&sessionOps);
    DbkRet_t ret;
    DbkHostId_t hostId = 0;
    if (!host.empty()) {
        session->connectToHost(host.c_str(), "", &hostId, &ret);
        if (!ret.isOk())
            fail("the session did not connect to the debug server");
    }
    DbkProcId_t id = 0;
    session->createProcess(&id, &procOps, hostId, program, "", nullptr, nullptr, &ret);
    ComRef<IDbkProc> proc;
    session->getProc(id, proc.receive(), &ret);
    for (int i = 0; i < 100 && !journal.has("ntfyThread 2"); ++i) {
        uint32_t completed = 0;
        session->waitForNextCallback(100, &completed);
    }
    if (!proc || !journal.has("ntfyThread 2"))
        fail("the program did not stop");
    std::vector<double> rates;
    for (Reads kind : kinds)
        rates.push_back(reads_per_second(proc.get(), procOps.firstAddress, seconds, kind));
    proc = nullptr;
    session->destroyProcess(id, &ret);
    session->destruct(&ret);
    session->Release();
    return rates;
}

// The same through the debug server on loopback, on a session of the kernel of its own.
std::vector<double> remote_rates(const char* program, double seconds)
{
    std::string problem;
    auto listener = Listener::listen("127.0.0.1", 0, &problem);
    if (!listener)
        fail(problem.c_str());
    std::atomic<bool> stop{false};
    std::thread server([&] {
        int socket = listener->accept(std::chrono::milliseconds(5000));
        if (socket < 0)
            return;
        IDbkSession* session = new_session();
        {
            server::DebugServer debugServer(session, std::make_unique<Connection>(socket, ConnectionLimits{}));
            debugServer.serve(stop);
        }
        session->Release();
    });
    const std::vector<double> rates =
        session_rates(program, "127.0.0.1:" + std::to_string(listener->port()), seconds, {Reads::cached, Reads::fresh});
    stop = true;
    server.join();
    return rates;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        fail("usage: remote_bench KERNEL_LIBRARY PROGRAM [SECONDS]");
    double seconds = argc > 3 ? std::atof(argv[3]) : 2.0;
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library)
        getClassObject = reinterpret_cast<GetClassObject>(::dlsym(library, "DllGetClassObject"));
    if (!getClassObject)
        fail("cannot load the kernel");
    const std::vector<double> remote = remote_rates(argv[2], seconds);
    const std::vector<double> local = session_rates(argv[2], "", seconds, {Reads::cached, Reads::fresh});
    std::printf("%.0f %.0f %.0f %.0f\n", remote[0], local[0], remote[1], local[1]);
    return 0;
}
