// What a debugger reaches of a program's windows: the windows that a thread made, and their threads' queues.
#pragma once

#include "support/win32/process.h"

#include <cstdint>
#include <vector>

namespace qz::win32 {

// The windows that the thread made and has not destroyed, oldest first.
std::vector<uint32_t> windows_of_thread(Process& process, uint32_t thread_id);

// Queues a message for the window's thread as the program's PostMessageA does, the window's thread standing for the
// sender in the debugger's log. False when the process has no such window.
bool post_from_debugger(Process& process, uint32_t window, uint32_t message, uint32_t wparam, uint32_t lparam);

} // namespace qz::win32
