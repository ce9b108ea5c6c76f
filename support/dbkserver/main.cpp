// dbkserver: the remote debug server. It listens on TCP (port 8000 unless told otherwise) and serves one client at a
// time, each on a fresh session of the debugger kernel, which it loads as a component library.
//
//   dbkserver [--address A] [--port P] [--kernel PATH] [--once]
//
// The address is loopback unless one is named, and a peer on this machine must belong to the server's own user:
// whoever holds a session debugs as that user. Another address lets in every host that can reach it, and the server
// warns of that at its start. --once ends the server after its first client; --port 0 takes a free port, and the
// server prints "listening on PORT" before it waits. The evaluator is the compiler library that COMPILERDLL names,
// else the libqzcomp.so beside this program; the server says at its start which one it loaded.
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkintf.h"
#include "support/dbkserver/admission.h"
#include "support/dbkserver/client_turns.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

constexpr const char* usage = "usage: dbkserver [--address A] [--port P] [--kernel PATH] [--once]\n";

// A library beside this program.
std::string beside_this_program(const char* name)
{
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    std::string path(self, static_cast<size_t>(n));
    path.erase(path.find_last_of('/') + 1);
    return path + name;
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

// The compiler library whose evaluator every session binds; without one, expressions cannot be evaluated, which
// the server says rather than leave the client to find out.
void* load_evaluator()
{
    const char* named = std::getenv("COMPILERDLL");
    const std::string path = named && *named ? named : beside_this_program("libqzcomp.so");
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "dbkserver: no evaluator: %s\n", ::dlerror());
        return nullptr;
    }
    if (!::dlsym(library, "DbEval32InitProc")) {
        std::fprintf(stderr, "dbkserver: no evaluator: %s has no DbEval32InitProc\n", path.c_str());
        ::dlclose(library);
        return nullptr;
    }
    std::fprintf(stderr, "dbkserver: evaluator %s\n", path.c_str());
    return library;
}

} // namespace

int main(int argc, char** argv)
{
    std::string address = qz::dbk::server::loopbackAddress;
    uint16_t port = qz::dbk::remote::defaultPort;
    std::string kernel = beside_this_program("libVTRdbk41.so");
    bool once = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        bool hasValue = i + 1 < argc;
        if (option == "--address" && hasValue) {
            address = argv[++i];
        } else if (option == "--port" && hasValue) {
            const auto parsed = qz::dbk::server::parse_port(argv[++i]);
            if (!parsed) {
                std::fprintf(stderr, "dbkserver: not a port: %s (a number from 0 to 65535)\n", argv[i]);
                return 2;
            }
            port = *parsed;
        } else if (option == "--kernel" && hasValue) {
            kernel = argv[++i];
        } else if (option == "--once") {
            once = true;
        } else {
            std::fputs(usage, stderr);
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
    qz::dbk::server::TurnRules rules;
    rules.user = ::geteuid();
    rules.anyHost = !qz::dbk::server::is_loopback(address);
    rules.once = once;
    rules.serve.evaluatorModule = load_evaluator();
    if (rules.anyHost)
        std::fprintf(stderr,
                     "dbkserver: warning: listening on %s: every host that reaches it can debug here as this user\n",
                     address.c_str());
    std::printf("listening on %u\n", listener->port());
    std::fflush(stdout);
    const bool served = qz::dbk::server::serve_clients(
        *listener,
        [&]() -> IDbkSession* {
            IDbkSession* session = nullptr;
            if (factory->CreateInstance(nullptr, IID_IDbkSession, reinterpret_cast<void**>(&session)) < 0 || !session) {
                std::fprintf(stderr, "dbkserver: the kernel made no session\n");
                return nullptr;
            }
            return session;
        },
        rules, stopRequested);
    return served ? 0 : 1;
}
