// A debugger finds this record by its export, sets `is_watched` and puts a breakpoint on `stop_here`. When that is hit,
// the record describes the event.
#include "support/runtime/cxx/thrown.h"

#include <string.h>

struct DebuggerHook {
    unsigned unused[3];
    void (*stop_here)();
    unsigned is_watched;
    unsigned event;
    const void* code;
    unsigned also_unused[2];
    unsigned type_name_length;
    const char* type_name;
    unsigned reserved[19];
};

static void stop_here() {}

extern "C" {
DebuggerHook __declspec(dllexport) _DebuggerHookData = {{0}, stop_here};
}

namespace qz {

void notify_debugger(DebuggerEvent event, const Descriptor* type, const void* code)
{
    DebuggerHook& hook = _DebuggerHookData;
    if (!hook.is_watched)
        return;
    hook.event = event;
    hook.code = code;
    hook.type_name = type ? type->name() : "";
    hook.type_name_length = strlen(hook.type_name);
    hook.stop_here();
}

} // namespace qz
