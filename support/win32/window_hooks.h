// The window hooks of a process: each message sent to one of its windows, or taken from a queue, goes through the
// hook procedures of its kind, newest first, each passing it on with CallNextHookEx.
#pragma once

#include "support/win32/process.h"

namespace qz::win32 {

void run_sent_message_hooks(Process& process, uint32_t window, uint32_t message, uint32_t wparam, uint32_t lparam);
void run_taken_message_hooks(Process& process, uint32_t window, uint32_t message, uint32_t wparam, uint32_t lparam);

} // namespace qz::win32
