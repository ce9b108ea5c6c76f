// The host's half of KERNEL32: memory, modules, threads, waiting, the standard handles and the console. It offers what
// the run-time library and its tests need, each function with the meaning that Win32 gives it.
#include "support/win32/process.h"
#include "support/win32/services.h"

#include "platform/debugging.h"
#include "platform/paths.h"

#include <algorithm>
#include <filesystem>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qz::win32 {
namespace {

enum class Error : uint32_t {
    invalid_handle = 6,
    not_enough_memory = 8,
    invalid_parameter = 87,
    insufficient_buffer = 122,
    module_not_found = 126,
    procedure_not_found = 127,
    invalid_address = 487,
};

constexpr uint32_t minus_one = 0xFFFFFFFF; // an endless wait, and the failure of functions for which 0 is a result

uint32_t fail(Process& process, Error error, uint32_t result = 0)
{
    process.memory.store(process.thread().block() + thread_block::last_error, error);
    return result;
}

void store_if_wanted(Process& process, Address address, uint32_t value)
{
    if (address)
        process.memory.store(address, value);
}

// Memory

constexpr uint32_t memory_commit = 0x1000, memory_reserve = 0x2000, memory_decommit = 0x4000, memory_release = 0x8000;

Address virtual_alloc(Process& process, Address address, uint32_t size, uint32_t type, uint32_t protection_value)
{
    const auto protection = protection_from(protection_value);
    if (!protection || size == 0 || size > user_space_end || !(type & (memory_commit | memory_reserve)))
        return fail(process, Error::invalid_parameter);
    if (!address || type & memory_reserve) {
        const uint32_t slack = address % allocation_granularity;
        size += slack;
        address = address ? process.memory.reserve_at(address - slack, size) : process.memory.reserve(size);
        if (!address)
            return fail(process, Error::not_enough_memory);
    }
    if (type & memory_commit && !process.memory.protect({address, size}, *protection))
        return fail(process, Error::invalid_address);
    return address - address % page_size;
}

bool virtual_free(Process& process, Address address, uint32_t size, uint32_t type)
{
    if (type == memory_release && size == 0)
        return process.memory.release(address) || fail(process, Error::invalid_address);
    if (type != memory_decommit)
        return fail(process, Error::invalid_parameter);
    if (const auto region = process.memory.region_of(address); region && region->start == address && size == 0)
        size = region->size;
    return process.memory.protect({address, size}, Protection::uncommitted) || fail(process, Error::invalid_address);
}

bool virtual_protect(Process& process, Address address, uint32_t size, uint32_t protection_value, Address old_value)
{
    const auto protection = protection_from(protection_value);
    if (!protection)
        return fail(process, Error::invalid_parameter);
    for (uint64_t page = address - address % page_size; page < uint64_t{address} + size; page += page_size)
        if (process.memory.protection_at(page) == Protection::uncommitted)
            return fail(process, Error::invalid_address);
    process.memory.store(old_value, static_cast<uint32_t>(process.memory.protection_at(address)));
    return process.memory.protect({address, size}, *protection) || fail(process, Error::invalid_address);
}

// Modules

Address get_module_handle(Process& process, Address name)
{
    const Module* module = name ? process.loader.find(process.memory.string(name)) : &process.loader.program();
    return module ? module->base : fail(process, Error::module_not_found);
}

// The full path in the Windows form, with backslashes, which is what programs cut at the last one to find their folder.
// A name longer than the buffer is cut to fit with its zero, and the result is then the buffer's size.
uint32_t get_module_file_name(Process& process, Address base, Address buffer, uint32_t size)
{
    const Module* module = base ? process.loader.find(base) : &process.loader.program();
    if (!module)
        return fail(process, Error::module_not_found);
    if (size == 0)
        return fail(process, Error::insufficient_buffer);
    const std::string name =
        platform::to_backslashes(std::filesystem::absolute(module->path).lexically_normal().string());
    if (name.size() < size) {
        process.memory.store_string(buffer, name);
        return name.size();
    }
    process.memory.store_string(buffer, std::string_view(name).substr(0, size - 1));
    return fail(process, Error::insufficient_buffer, size);
}

Address get_procedure_address(Process& process, Address base, Address name_or_ordinal)
{
    constexpr uint32_t max_ordinal = 0xFFFF;
    const Module* module = process.loader.find(base);
    if (!module)
        return fail(process, Error::module_not_found);
    const Address address = name_or_ordinal <= max_ordinal
                                ? process.loader.find_export(*module, name_or_ordinal)
                                : process.loader.find_export(*module, process.memory.string(name_or_ordinal));
    return address ? address : fail(process, Error::procedure_not_found);
}

// The system that the host stands for: Windows NT 4.0, or the old host that its setting names. The record is the
// size word that the caller fills in, four version words and a 128-byte service-pack text.
bool get_version(Process& process, Address record)
{
    constexpr uint32_t record_size = 5 * 4 + 128;
    if (!record || process.memory.load<uint32_t>(record) < record_size)
        return fail(process, Error::insufficient_buffer);
    debugging::OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    debugging::GetVersionExA(&version);
    process.memory.store(record + 4, version.dwMajorVersion);
    process.memory.store(record + 8, version.dwMinorVersion);
    process.memory.store(record + 12, version.dwBuildNumber);
    process.memory.store(record + 16, version.dwPlatformId);
    process.memory.store_string(record + 20, "");
    return true;
}

Address get_command_line(Process& process)
{
    return lasting_string(process, command_line_of(process.options.arguments));
}

// Threads and waiting

constexpr uint32_t current_thread_handle = 0xFFFFFFFE;

template <typename Object>
std::shared_ptr<Object> object_of(Process& process, uint32_t handle)
{
    if (handle == current_thread_handle)
        return process.shared_thread();
    const auto found = process.handles.find(handle);
    return found == process.handles.end() ? nullptr : std::dynamic_pointer_cast<Object>(found->second);
}

uint32_t create_thread(Process& process, Address /*security*/, uint32_t stack_size, Address routine, uint32_t parameter,
                       uint32_t flags, Address id)
{
    constexpr uint32_t create_suspended = 4;
    store_if_wanted(process, id, 0); // a bad pointer faults before there is a thread
    const auto thread = process.create_thread(routine, parameter, stack_size);
    if (!thread)
        return fail(process, Error::not_enough_memory);
    thread->suspend_count = flags & create_suspended ? 1 : 0;
    store_if_wanted(process, id, thread->id);
    return process.open_handle(thread);
}

uint32_t resume_thread(Process& process, uint32_t handle)
{
    const auto thread = object_of<Thread>(process, handle);
    if (!thread)
        return fail(process, Error::invalid_handle, minus_one);
    return thread->suspend_count == 0 ? 0 : thread->suspend_count--;
}

bool get_thread_exit_code(Process& process, uint32_t handle, Address code)
{
    const auto thread = object_of<Thread>(process, handle);
    if (!thread)
        return fail(process, Error::invalid_handle);
    process.memory.store(code, thread->exit_code);
    return true;
}

uint32_t create_event(Process& process, Address /*security*/, uint32_t manual_reset, uint32_t signalled,
                      Address /*name*/)
{
    auto event = std::make_shared<Waitable>();
    event->signalled = signalled;
    event->resets_itself = !manual_reset;
    return process.open_handle(event);
}

template <bool signalled>
bool change_event(Process& process, uint32_t handle)
{
    const auto event = object_of<Waitable>(process, handle);
    if (!event || object_of<Thread>(process, handle))
        return fail(process, Error::invalid_handle);
    event->signalled = signalled;
    return true;
}

bool close_handle(Process& process, uint32_t handle)
{
    return process.handles.erase(handle) || fail(process, Error::invalid_handle);
}

void park(Process& process, std::shared_ptr<Waitable> object, uint32_t milliseconds)
{
    Wait& wait = process.thread().wait.emplace();
    wait.object = std::move(object);
    if (milliseconds != minus_one)
        wait.deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
}

// The scheduler replaces the result when it ends the wait.
uint32_t wait_for_object(Process& process, uint32_t handle, uint32_t milliseconds)
{
    auto object = object_of<Waitable>(process, handle);
    if (!object)
        return fail(process, Error::invalid_handle, minus_one);
    park(process, std::move(object), milliseconds);
    return 0;
}

void sleep(Process& process, uint32_t milliseconds)
{
    park(process, nullptr, milliseconds);
}

uint32_t get_tick_count(Process&)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

struct CriticalSection {
    uint32_t unused[2];
    uint32_t recursion_count;
    uint32_t owner;
    uint32_t reserved[2];
};

void reset_critical_section(Process& process, Address address)
{
    process.memory.store(address, CriticalSection{});
}

void enter_critical_section(Process& process, Address address)
{
    auto section = process.memory.load<CriticalSection>(address);
    if (section.recursion_count != 0 && section.owner != process.thread().id)
        return process.repeat_call_later();
    ++section.recursion_count;
    section.owner = process.thread().id;
    process.memory.store(address, section);
}

void leave_critical_section(Process& process, Address address)
{
    auto section = process.memory.load<CriticalSection>(address);
    --section.recursion_count;
    process.memory.store(address, section);
}

uint32_t allocate_tls_slot(Process& process)
{
    for (uint32_t slot = 0; slot < thread_block::tls_slot_count; ++slot) {
        if (process.used_tls_slots[slot])
            continue;
        for (const auto& thread : process.threads())
            process.memory.store<uint32_t>(thread->block() + thread_block::tls_slots + 4 * slot, 0);
        process.used_tls_slots.set(slot);
        return slot;
    }
    return fail(process, Error::not_enough_memory, minus_one);
}

bool free_tls_slot(Process& process, uint32_t slot)
{
    if (slot >= thread_block::tls_slot_count || !process.used_tls_slots[slot])
        return fail(process, Error::invalid_parameter);
    process.used_tls_slots.reset(slot);
    return true;
}

// Exceptions and the console

// The exception happens as the call returns, so a handler that resumes goes on behind the call.
void raise_exception(Process& process, ExceptionCode code, uint32_t flags, uint32_t count, Address parameters)
{
    constexpr uint32_t call_frame_size = 20;
    Registers& registers = process.thread().registers;
    Exception exception{code, flags & Exception::noncontinuable, process.memory.load<Address>(registers.esp),
                        load_exception_parameters(process.memory, parameters, parameters ? count : 0)};
    registers.eip = exception.address;
    registers.esp += call_frame_size;
    process.report(EventKind::first_chance, std::move(exception));
}

// The handles of the standard streams are their numbers in the C library, so both share one buffer.
uint32_t get_standard_handle(Process& process, int32_t which)
{
    constexpr int32_t input = -10, errors = -12;
    if (which > input || which < errors)
        return fail(process, Error::invalid_handle, minus_one);
    return Streams::standard_input + (input - which);
}

bool read_file(Process& process, uint32_t handle, Address buffer, uint32_t size, Address done, Address /*overlapped*/)
{
    if (handle != Streams::standard_input)
        return fail(process, Error::invalid_handle);
    store_if_wanted(process, done,
                    std::fread(process.memory.writable(buffer, size).data(), 1, size, process.options.input));
    return !std::ferror(process.options.input);
}

bool write_file(Process& process, uint32_t handle, Address buffer, uint32_t size, Address done, Address /*overlapped*/)
{
    if (handle != Streams::standard_output && handle != Streams::standard_error)
        return fail(process, Error::invalid_handle);
    std::FILE* file = handle == Streams::standard_output ? process.options.output : process.options.errors;
    const size_t written = std::fwrite(process.memory.readable(buffer, size).data(), 1, size, file);
    store_if_wanted(process, done, written);
    return std::fflush(file) == 0 && written == size;
}

// A standard stream that goes to a terminal is a console, which shows the attributes of its text in the terminal's
// colours; one that goes elsewhere is not, and the console calls refuse its handle as the system refuses a redirected
// one. The console's first attribute, grey on black, stands for the terminal's own colours, so a program that puts
// back the attribute that it found leaves the terminal as it was.
std::FILE* console_of(Process& process, uint32_t handle)
{
    std::FILE* file = handle == Streams::standard_output  ? process.options.output
                      : handle == Streams::standard_error ? process.options.errors
                                                          : nullptr;
    return file && isatty(fileno(file)) ? file : nullptr;
}

struct ScreenBufferInfo {
    int16_t columns, rows;
    int16_t cursor_column, cursor_row;
    uint16_t attributes;
    int16_t left, top, right, bottom; // of the window, the whole terminal
    int16_t largest_columns, largest_rows;
};
static_assert(sizeof(ScreenBufferInfo) == 22);

// The cursor's place is not known without asking the terminal, so it is given as the top left corner.
bool get_console_screen_buffer_info(Process& process, uint32_t handle, Address info)
{
    std::FILE* console = console_of(process, handle);
    if (!console)
        return fail(process, Error::invalid_handle);
    winsize size{};
    ioctl(fileno(console), TIOCGWINSZ, &size);
    constexpr int16_t usual_columns = 80, usual_rows = 25; // for a terminal that does not say
    const int16_t columns = size.ws_col ? std::min<int>(size.ws_col, INT16_MAX) : usual_columns;
    const int16_t rows = size.ws_row ? std::min<int>(size.ws_row, INT16_MAX) : usual_rows;
    process.memory.store(info, ScreenBufferInfo{columns, rows, 0, 0, process.console_attributes, 0, 0,
                                                static_cast<int16_t>(columns - 1), static_cast<int16_t>(rows - 1),
                                                columns, rows});
    return true;
}

// The console numbers the colours with blue as 1 and red as 4, the terminal's escape sequences with red as 1 and
// blue as 4; either adds 8, or 60, for the bright ones.
std::string colour_sequence(uint16_t attributes)
{
    constexpr uint16_t blue = 1, green = 2, red = 4, intensity = 8, grey = red | green | blue, black = 0;
    const auto colour = [](uint16_t bits) {
        return (bits & red ? 1 : 0) + (bits & green ? 2 : 0) + (bits & blue ? 4 : 0) + (bits & intensity ? 60 : 0);
    };
    const uint16_t foreground = attributes & 0xF, background = attributes >> 4 & 0xF;
    constexpr int own_foreground = 39, own_background = 49, first_foreground = 30, first_background = 40;
    const int foreground_code = foreground == grey ? own_foreground : first_foreground + colour(foreground);
    const int background_code = background == black ? own_background : first_background + colour(background);
    return "\x1b[" + std::to_string(foreground_code) + ';' + std::to_string(background_code) + 'm';
}

bool set_console_text_attribute(Process& process, uint32_t handle, uint16_t attributes)
{
    std::FILE* console = console_of(process, handle);
    if (!console)
        return fail(process, Error::invalid_handle);
    process.console_attributes = attributes;
    return std::fputs(colour_sequence(attributes).c_str(), console) >= 0 && std::fflush(console) == 0;
}

constexpr Service services[] = {
    service<virtual_alloc>("VirtualAlloc"),
    service<virtual_free>("VirtualFree"),
    service<virtual_protect>("VirtualProtect"),
    service<get_module_handle>("GetModuleHandleA"),
    service<get_module_file_name>("GetModuleFileNameA"),
    service<get_procedure_address>("GetProcAddress"),
    service<get_command_line>("GetCommandLineA"),
    service<get_version>("GetVersionExA"),
    service<create_thread>("CreateThread"),
    service<resume_thread>("ResumeThread"),
    service<get_thread_exit_code>("GetExitCodeThread"),
    service<create_event>("CreateEventA"),
    service<change_event<true>>("SetEvent"),
    service<change_event<false>>("ResetEvent"),
    service<close_handle>("CloseHandle"),
    service<wait_for_object>("WaitForSingleObject"),
    service<sleep>("Sleep"),
    service<get_tick_count>("GetTickCount"),
    service<reset_critical_section>("InitializeCriticalSection"),
    service<reset_critical_section>("DeleteCriticalSection"),
    service<enter_critical_section>("EnterCriticalSection"),
    service<leave_critical_section>("LeaveCriticalSection"),
    service<allocate_tls_slot>("TlsAlloc"),
    service<free_tls_slot>("TlsFree"),
    service<raise_exception>("RaiseException"),
    service<get_standard_handle>("GetStdHandle"),
    service<read_file>("ReadFile"),
    service<write_file>("WriteFile"),
    service<get_console_screen_buffer_info>("GetConsoleScreenBufferInfo"),
    service<set_console_text_attribute>("SetConsoleTextAttribute"),
};

} // namespace

const ServiceTable kernel32_services{Library::kernel32, services};

} // namespace qz::win32
