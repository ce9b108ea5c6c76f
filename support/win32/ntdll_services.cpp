// The host's half of NTDLL: what its guest code (dlls/ntdll.asm) needs to start and end threads, call DLL entry points
// and dispatch exceptions.
#include "support/win32/process.h"
#include "support/win32/services.h"

namespace qz::win32 {
namespace {

void resume_context(Process& process, Address context)
{
    load_context(process.memory, context, process.thread().registers);
}

void raise_exception(Process& process, Address record, Address context, uint32_t is_first_chance)
{
    Exception exception = load_exception_record(process.memory, record);
    resume_context(process, context);
    process.report(is_first_chance ? EventKind::first_chance : EventKind::second_chance, std::move(exception));
}

void terminate_thread(Process& process, uint32_t code)
{
    process.end_thread(code);
}

void terminate_process(Process& process, uint32_t code)
{
    process.end(code);
}

// The other threads stop for good before the DLLs hear that the process ends.
void begin_process_exit(Process& process)
{
    for (const auto& thread : process.threads())
        if (thread.get() != &process.thread())
            thread->suspend_count = UINT32_MAX;
    process.loader.release_all();
}

// The module in EAX and its entry point in EDX, or 0 when all have been told.
uint64_t next_dll_to_notify(Process& process, DllReason reason, Address previous)
{
    const Module* module = process.loader.next_to_notify(reason, previous);
    return module ? uint64_t{module->entry_point} << 32 | module->base : 0;
}

bool is_debugged(Process& process)
{
    return process.is_debugged();
}

// A DLL that cannot be loaded is the caller's to report.
Address map_library(Process& process, String name)
{
    try {
        return process.loader.load_library(std::string(name)).base;
    } catch (const LoadError&) {
        return 0;
    }
}

bool release_library(Process& process, Address base)
{
    return process.loader.release(base);
}

constexpr Service services[] = {
    service<resume_context>("NtContinue"),
    service<raise_exception>("NtRaiseException"),
    service<terminate_thread>("NtTerminateThread"),
    service<terminate_process>("NtTerminateProcess"),
    service<is_debugged>("NtIsDebugged"),
    service<begin_process_exit>("LdrBeginProcessExit"),
    service<next_dll_to_notify>("LdrNextDllToNotify"),
    service<map_library>("LdrMapLibrary"),
    service<release_library>("LdrReleaseLibrary"),
};

} // namespace

const ServiceTable ntdll_services{Library::ntdll, services};

} // namespace qz::win32
