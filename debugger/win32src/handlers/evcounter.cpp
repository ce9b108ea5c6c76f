// The debug event counter, shared by every session of the kernel.
#include "debugger/win32src/handlers/evcounter.h"

#include <atomic>

namespace qz::dbk {
namespace {

std::atomic<uint32_t> event_counter{0};

} // namespace

uint32_t globalEventCounter()
{
    return event_counter.load();
}

void bumpGlobalEventCounter()
{
    ++event_counter;
}

} // namespace qz::dbk
