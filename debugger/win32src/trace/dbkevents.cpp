// The traced event calls. A failure is a missing event: the host's events themselves cannot fail.
#include "debugger/win32src/trace/dbkevents.h"

#include "debugger/win32src/trace/dbktrace.h"

namespace qz::dbk {
namespace {

constexpr unsigned long invalidHandleError = 6; // what the system reports for a call on no event

const char* truth(bool value)
{
    return value ? "TRUE" : "FALSE";
}

// "%s(%p)" around a call on one event, and "!!! %s failed: %lx" when there is no event.
bool traced_call(const char* function, const EventHandle& event, void (platform::Event::*call)())
{
    TraceScope scope(trace_class::os_calls, "%s(%p)", function, static_cast<void*>(event.get()));
    if (!event) {
        dbkTraceClass(trace_class::os_calls, "!!! %s failed: %lx", function, invalidHandleError);
        return false;
    }
    ((*event).*call)();
    return true;
}

} // namespace

EventHandle dynCreateEvent(bool manualReset, bool initialState, const char* name)
{
    TraceScope scope(trace_class::os_calls, "CreateEventA(%p, %s, %s, %s)", nullptr, truth(manualReset),
                     truth(initialState), name ? name : "(null)");
    auto reset = manualReset ? platform::Event::Reset::manual : platform::Event::Reset::automatic;
    EventHandle event = name ? platform::create_named_event(name, reset, initialState)
                             : std::make_shared<platform::Event>(reset, initialState);
    dbkTraceClass(trace_class::os_calls, "CreateEventA: %p", static_cast<void*>(event.get()));
    return event;
}

bool dynSetEvent(const EventHandle& event)
{
    return traced_call("SetEvent", event, &platform::Event::set);
}

bool dynResetEvent(const EventHandle& event)
{
    return traced_call("ResetEvent", event, &platform::Event::reset);
}

bool dynCloseHandle(EventHandle& event)
{
    TraceScope scope(trace_class::os_calls, "%s(%p)", "CloseHandle", static_cast<void*>(event.get()));
    if (!event) {
        dbkTraceClass(trace_class::os_calls, "!!! %s failed: %lx", "CloseHandle", invalidHandleError);
        return false;
    }
    event.reset();
    return true;
}

bool dynWaitForSingleObject(const EventHandle& event, uint32_t milliseconds)
{
    TraceScope scope(trace_class::os_calls, "WaitForSingleObject(%p, %ld)", static_cast<void*>(event.get()),
                     static_cast<long>(milliseconds));
    if (!event) {
        dbkTraceClass(trace_class::os_calls, "!!! WaitForSingleObject failed: %lx", invalidHandleError);
        return false;
    }
    return event->wait(platform::Milliseconds(milliseconds));
}

} // namespace qz::dbk
