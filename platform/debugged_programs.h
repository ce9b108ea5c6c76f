// The debugger's connections to the programs that it debugs, shared by the files of the debugging calls. Callers of
// those calls include debugging.h alone.
#pragma once

#include "platform/debug_port.h"
#include "platform/debugging.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qz::debugging {

struct ReceivedEvent {
    debug_port::EventRecord record;
    std::string path;
    std::optional<CONTEXT> context; // of the event's thread, as it stopped
};

constexpr uint32_t cached_page_size = 0x1000;
constexpr uint32_t read_ahead = 4 * cached_page_size;
constexpr size_t most_cached_pages = 1024;
constexpr uint32_t largest_piece = debug_port::max_body_size - 64;

struct Connection {
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int socket = -1;
    const uint8_t* memory = nullptr; // the program's memory file mapped read-only (debug_port.h), or null
    DWORD process_id = 0;
    // The thread that started or attached the program, or debugs the program that started it: only its
    // WaitForDebugEvent receives the program's events.
    std::thread::id debugger;
    std::mutex io; // held for a whole request and its reply, and while an event is read
    std::deque<ReceivedEvent> events;
    std::deque<WINDOW_MESSAGE_RECORD> window_messages;
    bool gone = false;
    bool exit_delivered = false;
    std::mutex host_mutex;
    std::optional<OSVERSIONINFOA> host;  // the system that the program sees, as its creation reported it
    std::optional<DWORD> waiting_thread; // of the event that the debugger has yet to continue
    bool waiting_is_exit = false;
    // While an event waits for its continue the program is frozen: what it answered then holds until the continue.
    std::map<DWORD, CONTEXT> contexts;              // by thread id
    std::map<uint32_t, std::vector<uint8_t>> pages; // readable pages, by address
    std::set<uint32_t> file_pages;                  // readable pages that the memory file holds as they were read
    uint32_t replies_to_drop = 0;                   // of requests sent without waiting for their answer
    uint64_t stops = 0;                             // events handed to the debugger
    // A change of a thread's context not sent yet: it goes with the next request, or with the continue.
    std::optional<std::pair<debug_port::ThreadRequest, CONTEXT>> pending_context;
    uint64_t hooks_sent = 0;          // the generation of the window hooks that the program has; under hooks_mutex
    std::set<uint32_t> found_windows; // what its hook procedures found, the only windows they may send copy data

    bool is_frozen() const { return waiting_thread && !gone; }
    void forget_frozen_state()
    {
        contexts.clear();
        pages.clear();
        file_pages.clear();
    }
};

struct Object {
    enum class Kind { process, thread } kind;
    DWORD process_id;
    DWORD thread_id = 0;
};

struct Reply {
    DWORD error;
    std::vector<uint8_t> answer;
};

// Sets the calling thread's last error; FALSE, for the caller to return.
BOOL fail(DWORD error);

std::shared_ptr<Connection> connection_of(DWORD process_id);
std::vector<std::shared_ptr<Connection>> all_connections();
// The connection of a handle's process, or null with the error set.
std::shared_ptr<Connection> connection_for(HANDLE handle, Object::Kind kind, Object* object = nullptr);
std::optional<std::string> port_directory();

// Reads one message into the connection: an event is queued, a reply returned. Called with `io` held.
std::optional<Reply> read_message(Connection& connection);
// One request and its reply; nothing when the program is gone.
std::optional<Reply> call(Connection& connection, debug_port::Message kind, std::span<const uint8_t> first,
                          std::span<const uint8_t> second = {});
// A request of the thread's, with the error set when the program is gone.
std::optional<Reply> call_for_thread(HANDLE thread, debug_port::Message kind, uint32_t argument = 0,
                                     std::span<const uint8_t> more = {});
// Sends the change of context that waits, before a request that may depend on it. Called with `io` held.
bool send_pending_context(Connection& connection);

// Keeps the memory file that came with the program's creation, if it is one; closes it otherwise. Called with `io`
// held.
void keep_memory_file(Connection& connection, int file);

// Drops what the connection keeps of the range's pages, which the program may answer otherwise now.
void forget_pages(Connection& connection, uint32_t address, uint32_t size);

// What a hook procedure in the program asks of this process's windows. Called with `io` held.
void serve_hook_request(const std::shared_ptr<Connection>& connection, debug_port::Message kind,
                        std::span<const uint8_t> rest);
// Gives the program the desktop's hooks when it lacks some; it is frozen at an event or runs, and serves the request
// either way.
void sync_hooks(Connection& connection);

// The program that `qzrun` runs in a host process, from the host's record of its arguments.
std::optional<std::string> program_of(DWORD process_id);

// Frees a process-list snapshot; false when the handle is none.
bool close_snapshot(HANDLE handle);

} // namespace qz::debugging
