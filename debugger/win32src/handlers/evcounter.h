// The number of the debug event at hand, which the handlers and the event log compare and record.
#pragma once

#include <cstdint>

namespace qz::dbk {

// Counts every Win32 debug event received and every ADVANCE event; handlers compare it to know the current event.
uint32_t globalEventCounter();
void bumpGlobalEventCounter();

} // namespace qz::dbk
