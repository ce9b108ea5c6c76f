// remote_bench: getMem round trips per second through a remote process proxy and the debug server on loopback,
// and the same reads made directly on the session that the server drives, in one run.
//
//   remote_bench [SECONDS]
//
// Prints two numbers: remote reads per second, then direct reads per second.
#include "debugger/win32src/remote/rproxy.h"
#include "support/dbkserver/debug_server.h"
#include "tests/remote/fake_kernel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace qz::dbk;
using namespace qz::dbk::remote;
using namespace qz::dbk::remote::testing;
using qz::platform::ComRef;
using Clock = std::chrono::steady_clock;

namespace {

// Reads 16 bytes again and again for `seconds`; the number of reads per second.
double reads_per_second(IDbkProc* proc, double seconds)
{
    uint8_t buffer[16];
    uint64_t reads = 0;
    auto start = Clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        for (int i = 0; i < 64; ++i) {
            uint32_t read = 0;
            DbkRet_t ret;
            proc->getMem(0x401000 + static_cast<uint32_t>(i), sizeof buffer, buffer, &read, &ret);
            if (!ret.isOk() || read != sizeof buffer) {
                std::fprintf(stderr, "remote_bench: a read failed\n");
                std::exit(1);
            }
        }
        reads += 64;
    }
    return static_cast<double>(reads) / std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    Journal serverJournal, clientJournal;
    RecordingSessionOps sessionOps(clientJournal);
    RecordingProcOps procOps(clientJournal);

    std::string problem;
    auto listener = Listener::listen("127.0.0.1", 0, &problem);
    if (!listener) {
        std::fprintf(stderr, "remote_bench: %s\n", problem.c_str());
        return 1;
    }
    std::atomic<bool> stop{false};
    double direct = 0;
    std::thread server([&] {
        int socket = listener->accept(std::chrono::milliseconds(5000));
        if (socket < 0)
            return;
        ComRef<FakeSession> session = ComRef<FakeSession>::adopt(new FakeSession(serverJournal));
        server::DebugServer debugServer(session.get(), std::make_unique<Connection>(socket, ConnectionLimits{}));
        debugServer.serve(stop);
    });

    DbkRet_t ret;
    auto client = RDbgClnt::connect(&sessionOps, 1, "127.0.0.1", listener->port(), "", {}, &ret);
    ComRef<IDbkProc> proc;
    if (client)
        client->createProcess(nullptr, &procOps, "prog.exe", nullptr, nullptr, nullptr, proc.receive(), &ret);
    if (!proc) {
        std::fprintf(stderr, "remote_bench: no remote process\n");
        stop = true;
        server.join();
        return 1;
    }
    double remote = reads_per_second(proc.get(), seconds);
    proc = nullptr;
    client.reset();
    stop = true;
    server.join();

    // The same reads on a session of the same kind, called in this process.
    ComRef<FakeSession> local = ComRef<FakeSession>::adopt(new FakeSession(serverJournal));
    local->start(&sessionOps);
    DbkProcId_t id = 0;
    local->createProcess(&id, &procOps, 0, "prog.exe", nullptr, nullptr, nullptr, &ret);
    ComRef<IDbkProc> localProc;
    local->getProc(id, localProc.receive(), &ret);
    direct = reads_per_second(localProc.get(), seconds);
    localProc = nullptr;
    local->destruct(&ret);
    std::printf("%.0f %.0f\n", remote, direct);
    return 0;
}
