// Message queues and hidden windows, with the semantics that the debugger kernel's threads use to hand work to one
// another on this host.
//
// Each thread has a queue of its own, made when it first needs one and torn down when the thread ends. A window is a
// small-integer handle bound to the thread that created it and to a window procedure; the procedure only ever runs on
// that thread. A posted message waits in the owner's queue until the owner takes it out and dispatches it. A sent
// message runs the procedure at once when the sender owns the window; otherwise the sender blocks until the owner's
// thread has handled it, and while it waits it handles the messages that other threads send to its own windows, so two
// threads that send to each other do not lock up. A thread handles sent messages whenever it gets or peeks a message,
// before any posted one. Timers produce a timer message for their window when its queue holds nothing else for it.
//
// Every wait has a bound and reports whether it ended in time.
#pragma once

#include "platform/bytes.h"
#include "platform/sync.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace qz::platform {

using WindowHandle = uint32_t; // 0 is no window
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

// The message numbers that the system fixes.
namespace window_message {
constexpr uint32_t quit = 0x0012;
constexpr uint32_t copy_data = 74;
constexpr uint32_t timer = 0x0113;
constexpr uint32_t first_private = 0x0400; // numbers from here on are the application's own
} // namespace window_message

struct Message {
    WindowHandle window = 0;
    uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
};

using WindowProcedure = std::function<LResult(WindowHandle, uint32_t message, WParam, LParam)>;

// The answer of every procedure to a message that it does not handle.
inline LResult default_window_procedure(WindowHandle, uint32_t, WParam, LParam)
{
    return 0;
}

// A window owned by the calling thread. The class name and title only serve find_window.
WindowHandle create_window(std::string_view class_name, std::string_view title, WindowProcedure procedure);
// Posted messages and timers of the window go with it; a message sent to it afterwards finds no window.
bool destroy_window(WindowHandle window);
bool is_window(WindowHandle window);
WindowHandle find_window(std::string_view class_name, std::string_view title); // 0 when there is none

// False when there is no such window. A copy-data message cannot be posted: its data lives only while it is sent.
bool post_message(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
// Makes get_message of the calling thread report `quit` once the posted messages before it have been taken.
void post_quit_message(int exit_code);

struct SendResult {
    enum class Outcome { answered, timed_out, no_window };
    Outcome outcome = Outcome::no_window;
    LResult result = 0; // the procedure's answer when answered

    bool answered() const { return outcome == Outcome::answered; }
};

// The owner handles a message that outlives a sender that gave up waiting; its answer is then dropped.
SendResult send_message(WindowHandle window, uint32_t message, WParam wparam, LParam lparam, Milliseconds bound);

// The record that a copy-data message carries in its lparam, in the shape of the system's. The bytes that `data`
// points at are the queue's own copy: they stay valid until the procedure returns, however long the sender waits.
struct CopyData {
    uintptr_t tag = 0;
    uint32_t size = 0;
    const void* data = nullptr;

    ByteSpan bytes() const { return {static_cast<const uint8_t*>(data), size}; }
};

inline const CopyData& copy_data_of(LParam lparam)
{
    return *reinterpret_cast<const CopyData*>(lparam);
}

// Sends message 74 with a copy of `data`, and `sender` as wparam. send_message with that number copies the record
// that its lparam points at in the same way.
SendResult send_copy_data(WindowHandle window, WindowHandle sender, uintptr_t tag, ByteSpan data, Milliseconds bound);

enum class GetResult { message, quit, timed_out };
enum class PeekMode { keep, remove };

// Takes the next message for `window` (0: for any window of this thread), handling sent messages meanwhile. A quit
// request is reported whichever window is asked for.
GetResult get_message(Message& message, WindowHandle window, Milliseconds bound);
// The same without waiting: false when nothing is there.
bool peek_message(Message& message, WindowHandle window, PeekMode mode);
// Runs the procedure of the message's window and returns its answer; 0 when the window is gone.
LResult dispatch_message(const Message& message);

// Starts or restarts the timer `id` of a window: a timer message with wparam `id` falls due every `period`, and
// at most one is waiting at a time. False when there is no such window.
bool set_timer(WindowHandle window, uintptr_t id, Milliseconds period);
bool kill_timer(WindowHandle window, uintptr_t id); // false when the window has no such timer

} // namespace qz::platform
