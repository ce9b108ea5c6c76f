// The ORB event thread and the hand-over of each ORB event to the client thread. The library is looked for beside
// the kernel's own library first, then by its name alone. Every wait of a delivering thread gives up when the session
// ends, so that the library's threads and the ORB programs behind them are never left waiting on a kernel that has
// gone.
#include "debugger/win32src/orb_ole/orbevthread.h"

#include "debugger/win32src/synchmsg.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <cstdio>
#include <dlfcn.h>

namespace qz::dbk {
namespace {

constexpr auto poll_period = std::chrono::milliseconds(50);
constexpr auto reference_patience = std::chrono::seconds(2);
constexpr const char* library_name = "libdkorbev41.so";

void* load_library()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&load_library), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            path = path.substr(0, slash + 1) + library_name;
            if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
                return handle;
        }
    }
    return dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
}

} // namespace

OrbServerThread::~OrbServerThread()
{
    dbkTrace("OrbServerThread::~OrbServerThread()");
}

OrbEvThread::OrbEvThread(platform::WindowHandle synchWindow) : synchWindow_(synchWindow)
{
    library_ = load_library();
    if (!library_) {
        dbkTrace("could not load or dll err %d\n", 0);
        dbkCheck(false, "This->hOrbEvDll");
        return;
    }
    shutdown_ = reinterpret_cast<void (*)()>(dlsym(library_, "_orbEventShutdown"));
    thread_ = std::thread([this] { main(); });
}

OrbEvThread::~OrbEvThread()
{
    dbkTrace("OrbEvThread::~OrbEvThread()");
    alive_ = false;
    if (library_ && shutdown_)
        shutdown_();
    if (thread_.joinable())
        thread_.join();
    if (library_)
        dlclose(library_);
}

void OrbEvThread::main()
{
    TraceScope trace(trace_class::plain, "IDbk::dbgEvThreadMain(%s)", "orbEvents");
    using Listen = int (*)(void*, void*, orbev::OrbEventThread*);
    auto listen = reinterpret_cast<Listen>(dlsym(library_, "_orbEventListen"));
    if (!dbkCheck(listen != nullptr, "runFunc"))
        return;
    const int result = listen(nullptr, nullptr, this);
    dbkTrace(" orbEventListen rc = %d\n", result);
}

std::string OrbEvThread::objectReference()
{
    (void)referenceKnown_.wait(reference_patience);
    std::lock_guard lock(referenceMutex_);
    return reference_;
}

void OrbEvThread::objectReference(const char* text)
{
    std::lock_guard lock(referenceMutex_);
    reference_ = text ? text : "";
    referenceKnown_.set();
}

void OrbEvThread::trace(const char* format, std::va_list arguments)
{
    if (!trace_enabled() || !format)
        return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    dbkTrace("ORB %s", line);
}

void OrbEvThread::setReadyForNewEvent()
{
    readyForNewEvent_.set();
}

bool OrbEvThread::waitWhileAlive(platform::Event& event, const char* trace, const char* who)
{
    if (trace)
        dbkTrace(trace, who);
    while (alive_)
        if (event.wait(poll_period))
            return true;
    return false;
}

OrbServerThread* OrbEvThread::serverThread(uint32_t osThreadId)
{
    for (OrbServerThread& server : servers_)
        if (server.osThreadId == osThreadId)
            return &server;
    return &servers_.emplace_back(osThreadId);
}

// A program thread has connected: the window attaches to its program, here or through its host's debug server, and
// the thread waits until that is done. A program that cannot be attached shows as an ORB pseudo-process.
void OrbEvThread::newInterceptor(uint32_t processId, uint32_t threadId, const char* host, int isRemote)
{
    std::lock_guard lock(section_);
    dbkTrace("OrbEvThread::newInterceptor pid %d tid %d host %s isRemote %d", processId, threadId, host ? host : "",
             isRemote);
    auto completion = std::make_shared<platform::Event>(platform::Event::Reset::manual);
    auto* record = new RpcAttachRecord{processId, host ? host : "", completion, isRemote != 0};
    // A message not answered in time is still handled later, and its handler sets the event in every case.
    const platform::SendResult sent =
        platform::send_message(synchWindow_, synch_message::ole_rpc_attach, processId,
                               reinterpret_cast<platform::LParam>(record), std::chrono::seconds(1));
    if (sent.outcome == platform::SendResult::Outcome::no_window) {
        delete record;
        return;
    }
    if (sent.answered() && sent.result == 0)
        return;
    dbkTrace("OrbEvThread::newInterceptor wait for attachComplete 0x%x", processId);
    (void)waitWhileAlive(*completion, nullptr, nullptr);
}

void OrbEvThread::newEvent(uint32_t processId, uint32_t threadId, const char* source, const orbev::OrbEventInfo* event)
{
    if (!event)
        return;
    OrbServerThread* server = nullptr;
    {
        std::lock_guard lock(section_);
        dbkTrace("OrbEvThread::newEvent from %s pid 0x%x tid 0x%x %s", source ? source : "", processId, threadId, "");
        if (!waitWhileAlive(readyForNewEvent_, " WaitFor readyForNewEvent", ""))
            return;
        readyForNewEvent_.reset();
        server = serverThread(threadId);
        ++server->events;
        DbkOrbEvent copy;
        copy.kind = event->kind;
        copy.osProcessId = event->process_id;
        copy.osThreadId = event->thread_id;
        for (int number = DbkOrbEvent::firstWord; number < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++number)
            copy.word(number) = {event->word(number).text, event->word(number).number};
        current_.osProcessId = processId;
        current_.osThreadId = threadId;
        current_.server = server;
        current_.event.assign(copy);
        handled_.reset();
        server->resumeExecution.reset();
        if (!platform::post_message(synchWindow_, synch_message::orb_event, ++messageCounter_,
                                    reinterpret_cast<platform::LParam>(this))) {
            dbkTrace("PostMessageFailed on synch : %d", 0);
            readyForNewEvent_.set();
            return;
        }
    }
    const char* from = source ? source : "";
    if (waitWhileAlive(handled_, "%s WaitFor handledDbgEvEv", from))
        (void)waitWhileAlive(server->resumeExecution, "%s WaitFor resumeExecution", from);
}

} // namespace qz::dbk
