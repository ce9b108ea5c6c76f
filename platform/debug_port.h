// The debugging port of a running program: a Unix stream socket named by the program's process id, in a directory
// that only its user can enter. What passes over it is messages: a header and a body of plain little-endian records.
// The debugger sends requests and gets one reply for each, in order; the program sends an event whenever it stops,
// and then serves requests until one continues it.
#pragma once

#include "platform/debugging.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qz::debug_port {

// The directory of the ports, "qzrun-<user id>" in XDG_RUNTIME_DIR or else in /tmp, made when missing. Nothing when it
// is not this user's own and closed to others, or cannot be made: then no program has a port, and the standard error
// stream says why.
std::optional<std::string> directory();
std::string socket_path(const std::string& directory, uint32_t process_id);

// A program started under a debugger finds the connected socket's descriptor in this variable, followed by a "+"
// when the programs that it starts are to be debugged too.
constexpr const char* descriptor_variable = "QZRUN_DEBUG_PORT";
std::string descriptor_setting(int socket, bool debug_children); // "QZRUN_DEBUG_PORT=..."

struct Debugger {
    int socket = -1;
    bool debug_children = false;
};
Debugger parse_descriptor_setting(const char* value); // the socket is -1 when the value is malformed

// A connected pair for a debugger and the program that it starts, both closed on exec and above the standard streams.
bool make_socket_pair(int sockets[2]);

// Windows' rules for splitting a command line into arguments.
std::vector<std::string> split_command_line(std::string_view line);

// A program of the model whose Win32 environment is not its host process's own finds, in this variable, the
// descriptor of a file that holds that environment: each "name=value" text followed by a zero. The host process
// keeps the environment of whoever started it, so that what a debugger's client asks the program to see never
// changes how the host starts (LD_PRELOAD and the like).
constexpr const char* environment_variable = "QZRUN_ENVIRONMENT";
// The program's environment that a program of the model was given, read from the file that the variable names and
// taken out of the host environment with the variable; none when there is no such variable.
std::optional<std::vector<std::string>> take_program_environment();
// The host environment, without the variables that only a program's starter may set.
std::vector<std::string> host_environment();

// Starts a host program with these arguments (the first is its path) and host environment, in the directory when
// one is given. The socket, unless -1, is the one descriptor beyond the standard streams that it inherits, but for
// the file of `program_environment`, when one is given: the Win32 environment of a program of the model.
struct Started {
    uint32_t process_id = 0;
    int error = 0; // errno when it could not be started
};
Started start_program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      const char* directory, int socket, const std::vector<std::string>* program_environment = nullptr);

enum class Message : uint32_t {
    // Requests
    attach = 1,     // AttachRequest: makes the connection the program's debugger
    continue_event, // ContinueRequest, then a ThreadRequest and a CONTEXT when a thread's context changes first;
                    // it has no reply, and one that does not fit the event is ignored
    read_memory,    // RangeRequest; the reply holds the bytes read
    write_memory,   // address, then the bytes; the reply holds the count written
    protect,        // ProtectRequest; the reply holds the old protection
    query,          // address; the reply is a MEMORY_BASIC_INFORMATION
    get_context,    // ThreadRequest; the reply is a CONTEXT with every group
    set_context,    // ThreadRequest, then a CONTEXT
    suspend,        // ThreadRequest; the reply holds the count before
    resume,         // ThreadRequest
    selector,       // ThreadRequest; the reply is an LDT_ENTRY
    terminate,      // exit code
    modules,        // the reply is a ModuleRecord for each module, each followed by its path
    continue_past_breakpoint, // ContinueRequest, a BreakpointRequest, then as continue_event: the event's thread runs
                              // the instruction under the int3 with the original byte in place and alone, the int3
                              // goes back, and the program runs on; only an event of that step other than its own
                              // end is reported
    thread_windows,           // ThreadRequest; the reply holds the handle of each window that the thread made
    post_message,             // PostRequest; posted as the program's own PostMessageA would post it
    threads,                  // the reply holds the id of each thread of the program that has not ended
    // Of window hooks
    set_hooks = 20, // a count, then a HookRecord for each window hook with its library's path and procedure's name;
                    // they replace those set before
    window_found,   // the answer to find_window: the window, or 0
    copy_data_done, // the answer to copy_data: the window's result as 64 bits, 0 when it gave none
    // From the program
    adopt = 99,     // the process id of a program that this one started for its debugger, with a socket to it
    reply = 100,    // the error code (0 for success), then the request's answer
    window_message, // a WINDOW_MESSAGE_RECORD, sent as it happens; the program does not stop for it
    event,          // EventRecord, then the path of a created process or loaded DLL, then the CONTEXT of the
                    // event's thread when it still runs; the creation of the process may bring the memory file
    find_window,    // from a hook procedure: a WindowQuery, then the class name and the title
    copy_data,      // from a hook procedure: a CopyDataRecord, then its bytes
};

// The program's memory as a read-only file, which it may pass with the event of its creation: the byte of guest address
// A is at offset A, and the record of A's page at memory_records_offset + A / memory_page_size, whose low seven bits
// are the page's protection. A page whose protection is above PAGE_NOACCESS can be read. The debugger reads it while
// the program runs on, and makes every change through requests.
constexpr uint64_t memory_file_size = uint64_t{1} << 32;
constexpr uint32_t memory_page_size = 0x1000;
constexpr uint64_t memory_records_offset = 0xC0800000;
constexpr uint8_t memory_record_protection_bits = 0x7F;
// Beyond the guest's pages, the word at memory_liveness_offset holds the id of a host thread of the program while the
// program lives. That thread ends only with the program, and as it ends the host's kernel clears the id and sets
// liveness_ended_bit: a reader that finds an id there knows, without asking the host, that the program has not ended.
// 0 says nothing.
constexpr uint64_t memory_liveness_offset = 0x80002008;
constexpr uint32_t liveness_ended_bit = 0x40000000;

struct Header {
    Message kind;
    uint32_t size; // of the body
};

// A body larger than this ends the connection: the stream cannot be read on from there.
constexpr uint32_t max_body_size = 1 << 20;

struct AttachRequest {
    uint32_t debug_children; // DEBUG_PROCESS rather than DEBUG_ONLY_THIS_PROCESS
};

struct ContinueRequest {
    uint32_t thread_id;
    uint32_t status; // DBG_CONTINUE or DBG_EXCEPTION_NOT_HANDLED
};

struct BreakpointRequest {
    uint32_t address;
    uint32_t original; // the byte that the int3 replaced, in the low 8 bits
};

struct RangeRequest {
    uint32_t address;
    uint32_t size;
};

struct ProtectRequest {
    uint32_t address;
    uint32_t size;
    uint32_t protection;
};

struct ThreadRequest {
    uint32_t thread_id;
    uint32_t argument; // the selector of `selector`
};

struct PostRequest {
    uint32_t window;
    uint32_t message;
    uint32_t wparam;
    uint32_t lparam;
};

struct HookRecord {
    uint32_t handle;
    int32_t kind; // WH_CALLWNDPROC or WH_GETMESSAGE
    uint32_t library_size;
    uint32_t procedure_size;
};

struct WindowQuery {
    uint32_t class_size;
    uint32_t title_size;
};

struct CopyDataRecord {
    uint32_t window;
    uint32_t sender;
    uint64_t tag;
    uint32_t size; // of the bytes that follow
};

// A hook's copy data larger than this is refused unsent.
constexpr uint32_t max_copy_data = 64 * 1024;

struct ModuleRecord {
    uint32_t base;
    uint32_t size;
    uint32_t entry_point;
    uint32_t path_size;
};

// One record for every kind of event; the fields that a kind does not use are 0.
struct EventRecord {
    uint32_t code; // as DEBUG_EVENT's dwDebugEventCode
    uint32_t process_id;
    uint32_t thread_id;
    uint32_t exception_code;
    uint32_t exception_flags;
    uint32_t exception_address;
    uint32_t parameter_count;
    uint32_t parameters[debugging::EXCEPTION_MAXIMUM_PARAMETERS];
    uint32_t first_chance;
    uint32_t thread_block;
    uint32_t start_address;
    uint32_t image_base; // of the program or the DLL
    uint32_t image_name; // where the program holds a pointer to the path
    uint32_t exit_code;
    uint32_t string_address;
    uint32_t string_length;
    // Of the process's creation: the system that the program sees, as its version query answers it
    uint32_t host_major_version;
    uint32_t host_minor_version;
    uint32_t host_build_number;
    uint32_t host_platform;
    uint32_t path_size; // of the path that follows
};

// Whole messages over a blocking socket. Sending is one write, so threads that share the socket each send whole
// messages. False when the peer is gone or the stream is broken.
bool send(int socket, Message kind, std::span<const uint8_t> body);
bool send(int socket, Message kind, std::span<const uint8_t> first, std::span<const uint8_t> second);
bool receive(int socket, Header& header, std::vector<uint8_t>& body);

// The same with a descriptor passed along; `descriptor` is -1 when the message brought none.
bool send_with_descriptor(int socket, Message kind, std::span<const uint8_t> body, int descriptor);
bool receive(int socket, Header& header, std::vector<uint8_t>& body, int& descriptor);

template <typename T>
requires std::is_trivially_copyable_v<T> std::span<const uint8_t> bytes_of(const T& value)
{
    return {reinterpret_cast<const uint8_t*>(&value), sizeof value};
}

inline std::span<const uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads a record from the front of a body and moves past it; false when the body is too short.
template <typename T>
bool take(std::span<const uint8_t>& body, T& value)
{
    if (body.size() < sizeof value)
        return false;
    std::memcpy(&value, body.data(), sizeof value);
    body = body.subspan(sizeof value);
    return true;
}

} // namespace qz::debug_port
