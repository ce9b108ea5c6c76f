// dbkserver: the remote debug server. It listens on TCP (port 8000 unless told otherwise) and serves one client at a
// time, each on a fresh session of the debugger kernel, which it loads as a component library.
//
//   dbkserver [--address A] [--port P] [--kernel PATH] [--once]
//
// The address is 0.0.0.0 by default; --once ends the server after its first client; --port 0 takes a free port, and
// the server then prints "listening on PORT" before it waits.
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkintf.h"
#include "support/dbkserver/debug_server.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

using namespace qz::dbk;
using qz::platform::ComRef;
using qz::platform::Guid;
using qz::platform::IClassFactory;

std::atomic<bool> stopRequested{false};

using GetClassObject = qz::platform::HResult (*)(const Guid&, const Guid&, void**);

// The kernel library beside this program, unless one is named.
std::string default_kernel_path()
{
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "libVTRdbk41.so";
    std::string path(self, static_cast<size_t>(n));
    path.erase(path.find_last_of('/') + 1);
    return path + "libVTRdbk41.so";
}

ComRef<IClassFactory> load_session_factory(const std::string& path)
{
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "dbkserver: cannot load the kernel %s: %s\n", path.c_str(), ::dlerror());
        return nullptr;
    }
    auto get = reinterpret_cast<GetClassObject>(::dlsym(library, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    if (!get || get(CLSID_DbkSession, qz::platform::IID_IClassFactory, reinterpret_cast<void**>(&factory)) < 0 ||
        !factory) {
        std::fprintf(stderr, "dbkserver: %s has no debugging session\n", path.c_str());
        return nullptr;
    }
    return ComRef<IClassFactory>::adopt(factory);
}

} // namespace

int main(int argc, char** argv)
{
    std::string address = "0.0.0.0";
    uint16_t port = qz::dbk::remote::defaultPort;
    std::string kernel = default_kernel_path();
    bool once = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        bool hasValue = i + 1 < argc;
        if (option == "--address" && hasValue)
            address = argv[++i];
        else if (option == "--port" && hasValue)
            port = static_cast<uint16_t>(std::stoul(argv[++i]));
        else if (option == "--kernel" && hasValue)
            kernel = argv[++i];
        else if (option == "--once")
            once = true;
        else {
            std::fprintf(stderr, "usage: dbkserver [--address A] [--port P] [--kernel PATH] [--once]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, [](int) { stopRequested = true; });
    std::signal(SIGINT, [](int) { stopRequested = true; });

    ComRef<IClassFactory> factory = load_session_factory(kernel);
    if (!factory)
        return 1;
    std::string problem;
    auto listener = qz::dbk::remote::Listener::listen(address, port, &problem);
    if (!listener) {
        std::fprintf(stderr, "dbkserver: %s\n", problem.c_str());
        return 1;
    }
    std::printf("listening on %u\n", listener->port());
    std::fflush(stdout);
    while (!stopRequested) {
        int socket = listener->accept(std::chrono::milliseconds(200));
        if (socket < 0)
            continue;
        IDbkSession* session = nullptr;
        if (factory->CreateInstance(nullptr, IID_IDbkSession, reinterpret_cast<void**>(&session)) < 0 || !session) {
            ::close(socket);
            std::fprintf(stderr, "dbkserver: the kernel made no session\n");
            return 1;
        }
        {
            qz::dbk::server::DebugServer server(
                session, std::make_unique<qz::dbk::remote::RPacketTransp>(socket, qz::dbk::remote::ConnectionLimits{}));
            server.serve(stopRequested);
        }
        session->Release();
        if (once)
            break;
    }
    return 0;
}
