// The session's ORB event thread: it runs the ORB event library's listener, through which ORB programs that the
// kernel does not debug announce their events, and hands each event to the client thread through the synchronization
// window. The program thread that raised an event stays blocked in the library until the kernel lets it go on:
// "readyForNewEvent" admits one event at a time into the kernel, and each delivering thread then waits on its own
// "resumeExecution".
#pragma once

#include "debugger/win32src/orb_ole/dbkorbevent.h"
#include "platform/message_queue.h"
#include "platform/sync.h"
#include "support/dkorbev41/orb_event_library.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace qz::dbk {

// One thread of the library that delivers events: one program thread.
struct OrbServerThread {
    explicit OrbServerThread(uint32_t osThreadId) : osThreadId(osThreadId) {}
    ~OrbServerThread();

    uint32_t osThreadId;
    uint32_t events = 0;
    platform::Event resumeExecution{platform::Event::Reset::manual};
};

// The event that the client thread is handling.
struct OrbDeliveredEvent {
    uint32_t osProcessId = 0;
    uint32_t osThreadId = 0;
    OrbServerThread* server = nullptr;
    OrbEventInfo event;
};

class OrbEvThread final : public orbev::OrbEventThread {
public:
    explicit OrbEvThread(platform::WindowHandle synchWindow);
    ~OrbEvThread() override;
    OrbEvThread(const OrbEvThread&) = delete;
    OrbEvThread& operator=(const OrbEvThread&) = delete;

    // The listener's object reference, once the library has given it (waiting a little for it); empty without.
    std::string objectReference();
    // The event being handled; only the client thread reads it, between message 1823 and setReadyForNewEvent.
    OrbDeliveredEvent& current() { return current_; }
    // The client thread has handled the event.
    void handled() { handled_.set(); }
    void setReadyForNewEvent();

    // The library's call-backs, on its threads.
    void newInterceptor(uint32_t process_id, uint32_t thread_id, const char* host, int is_remote) override;
    void newEvent(uint32_t process_id, uint32_t thread_id, const char* source,
                  const orbev::OrbEventInfo* event) override;
    void trace(const char* format, std::va_list arguments) override;
    void objectReference(const char* text) override;

private:
    void main();
    // Waits for the event until it is set or the thread is going; false when it is going. The trace line, when given,
    // is written first with the waiter's name.
    bool waitWhileAlive(platform::Event& event, const char* trace, const char* who);
    OrbServerThread* serverThread(uint32_t osThreadId);

    platform::WindowHandle synchWindow_;
    void* library_ = nullptr;
    void (*shutdown_)() = nullptr;
    std::atomic<bool> alive_{true};
    std::mutex section_; // serializes the library's call-backs
    platform::Event readyForNewEvent_{platform::Event::Reset::manual, true};
    platform::Event handled_{platform::Event::Reset::manual};
    std::mutex referenceMutex_;
    std::string reference_;
    platform::Event referenceKnown_{platform::Event::Reset::manual};
    std::deque<OrbServerThread> servers_; // records never move
    OrbDeliveredEvent current_;
    uint32_t messageCounter_ = 0;
    std::thread thread_;
};

} // namespace qz::dbk
