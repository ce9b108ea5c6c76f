// dbkserver: the remote debug server. It listens on TCP (port 8000 unless told otherwise) and serves one client at a
// time, each on a fresh session of the debugger kernel, which it loads as a component library.
//
//   dbkserver [--address A] [--port P] [--kernel PATH] [--once]
//
// The address is loopback unless one is named, and a peer on this machine must belong to the server's own user:
// whoever holds a session debugs as that user. Another address lets in every host that can reach it, and the server
// warns of that at its start. --once ends the server after its first client; --port 0 takes a free port, and the
// server prints "listening on PORT" before it waits. SIGTERM and SIGINT end the server: the session under way ends its
// programs, and a session that cannot end in time is left to the system. The evaluator is the compiler library that
// COMPILERDLL names, else the libqzcomp.so beside this program; the server says at its start which one it loaded.
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkintf.h"
#include "support/dbkserver/admission.h"
#include "support/dbkserver/client_turns.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace qz::dbk;
using qz::platform::ComRef;
using qz::platform::Guid;
using qz::platform::IClassFactory;

std::atomic<bool> stopRequested{false};
// The signal handler's word to the watch below, by the one call that a handler may make.
int stopPipe[2] = {-1, -1};

void request_stop(int)
{
    stopRequested = true;
    const char byte = 0;
    [[maybe_unused]] ssize_t written = ::write(stopPipe[1], &byte, 1);
}

// A server that is told to end does so within this, whatever its session is doing: the orderly end (the session's
// programs ended, the waiting clients told) has this long, and then the process ends without it. The system then
// ends the programs, whose host processes end with the server.
constexpr std::chrono::milliseconds orderlyEnd{4000};

// Ends the process once a stop has been asked for and `main` has not returned within the orderly end.
class EndWatch {
public:
    void start()
    {
        std::thread([this] {
            char byte = 0;
            while (::read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
            }
            std::unique_lock lock(mutex_);
            if (!ended_.wait_for(lock, orderlyEnd, [&] { return mainReturned_; })) {
                std::fputs("dbkserver: the session did not end in time; ending without it\n", stderr);
                std::fflush(stderr);
                ::_exit(1);
            }
        }).detach();
    }
    void main_returns()
    {
        std::lock_guard lock(mutex_);
        mainReturned_ = true;
        ended_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool mainReturned_ = false;
};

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
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "dbkserver: %s\n", std::strerror(errno));
        return 1;
    }
    static EndWatch watch;
    watch.start();
    std::signal(SIGTERM, request_stop);
    std::signal(SIGINT, request_stop);

    ComRef<IClassFactory> factory = load_session_factory(kernel);
    if (!factory)
        return 1;
    std::string problem;
    auto listener = qz::dbk::remote::Listener::listen(address, port, &problem);
    if (!listener) {
        const bool taken = errno == EADDRINUSE;
        std::fprintf(stderr, "dbkserver: %s\n", problem.c_str());
        if (taken)
            std::fprintf(stderr, "dbkserver: another program listens there; --port 0 takes a free port, and the "
                                 "server then says which\n");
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
    // A client names its program as it stands on this machine; one named without its folder is looked for here.
    if (char* folder = ::getcwd(nullptr, 0)) {
        std::fprintf(stderr, "dbkserver: a program named without its folder is looked for in %s\n", folder);
        std::free(folder);
    }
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
    watch.main_returns();
    return served ? 0 : 1;
}
