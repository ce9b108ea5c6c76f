// The host's half of the calls by which a program speaks to its debugger.
#include "support/win32/process.h"
#include "support/win32/services.h"

namespace qz::win32 {
namespace {

// The debugger reads the text itself; without one the call does nothing. The length counts the terminating zero.
void output_debug_string(Process& process, String text)
{
    if (process.is_debugged())
        process.debug_output = AddressRange{text.address, static_cast<uint32_t>(text.size() + 1)};
}

constexpr Service services[] = {
    service<output_debug_string>("OutputDebugStringA"),
};

} // namespace

const ServiceTable debug_services{Library::kernel32, services};

} // namespace qz::win32
