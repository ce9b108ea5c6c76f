// A 32-bit Windows process: its memory, modules, handles and threads. Nothing is shared between processes. The owner
// calls `run` again and again; each call ends in an event, at which all threads stand still and can be examined.
#pragma once

#include "platform/window_hooks.h"
#include "support/win32/crt/c_library.h"
#include "support/win32/exceptions.h"
#include "support/win32/loader.h"
#include "support/win32/thread.h"

#include <bitset>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::win32 {

struct ProcessOptions {
    std::vector<std::string> arguments; // the first is the path of the program
    std::string system_directory;       // holds NTDLL.DLL and the other DLLs of the model
    // The program's environment, each "name=value"; none: the host process's own.
    std::optional<std::vector<std::string>> environment = std::nullopt;
    std::FILE* input = stdin;
    std::FILE* output = stdout;
    std::FILE* errors = stderr;
    bool debugger_present = false;
    bool always_sliced = false; // so that `run` returns regularly, even from a lone thread's endless loop
};

// The arguments as one text, quoted as Windows programs expect.
std::string command_line_of(std::span<const std::string> arguments);

enum class EventKind {
    slice_ended,
    first_chance,  // an exception, before the guest's handlers see it
    second_chance, // an exception that no handler took; running on ends the process
    deadlock,      // every thread waits for ever
    exited,
};

struct Event {
    EventKind kind = EventKind::slice_ended;
    Exception exception = {};
};

class Process final : QuickCalls {
public:
    // Maps the program and the DLLs that it needs, or throws LoadError. No guest code runs yet.
    explicit Process(ProcessOptions options);

    Event run();

    // Lets the thread go on from its registers as though the exception just reported had not happened.
    void dismiss_exception()
    {
        if (event_.kind == EventKind::first_chance || event_.kind == EventKind::second_chance)
            event_ = {};
    }

    // Under a debugger the loader stops at a breakpoint, debug output is kept for it, and a process whose threads all
    // wait reports no deadlock: `run` returns at once, and `idle_until` says when a thread will wake, if ever. It runs
    // sliced, so that the debugger's stops land between instructions.
    void set_debugged()
    {
        debugged_ = true;
        processor_.use_slices();
    }
    // The program's environment: the one it was given, else its host process's.
    std::vector<std::string> environment() const;
    bool is_debugged() const { return options.debugger_present || debugged_; }
    std::optional<Clock::time_point> idle_until() const { return idle_until_; }
    bool is_idle() const { return idle_; }

    // The thread runs first when the process goes on, if it can.
    void run_first(std::shared_ptr<Thread> thread) { first_ = std::move(thread); }

    // Ends the current run soon, between two instructions when the process is debugged; the one call that another
    // host thread may make.
    void interrupt() noexcept { processor_.interrupt(); }

    // Watches memory as the threads' debug registers say; called when a debugger has changed them.
    void update_watches();

    // Set while the debugger also debugs the programs that this one starts: it takes the process id of each and a
    // socket for it, which the new program was given as its debugger's.
    std::function<void(uint32_t process_id, int socket)> adopt_child;

    // The windows of the process, their messages, and what a debugger has yet to learn of them.
    std::shared_ptr<struct Windows> windows;
    struct LoggedMessage {
        uint32_t thread_id, window, sent, message, wparam, lparam;
    };
    std::vector<LoggedMessage> logged_messages;

    // The window hooks that the debugger set: procedures of host libraries that this process has loaded, called
    // for each message sent to one of its windows (WH_CALLWNDPROC) or taken from a queue (WH_GETMESSAGE).
    struct WindowHook {
        uint32_t handle;
        int32_t kind;
        debugging::HOOKPROC procedure;
    };
    std::vector<WindowHook> window_hooks;
    // How a hook procedure reaches the debugger's windows while this process runs it.
    struct HookLink {
        virtual ~HookLink() = default;
        virtual uint32_t find_window(std::string_view class_name, std::string_view title) = 0;
        virtual int64_t send_copy_data(uint32_t window, uint32_t sender, uint64_t tag,
                                       std::span<const uint8_t> bytes) = 0;
    };
    HookLink* hook_link = nullptr;

    // The text that OutputDebugStringA gave since the owner last took it.
    std::optional<AddressRange> debug_output;

    uint32_t exit_code() const { return exit_code_; }

    // The thread that ran last.
    Thread& thread() { return *current_; }
    std::shared_ptr<Thread> shared_thread() { return current_; }
    const std::vector<std::shared_ptr<Thread>>& threads() const { return threads_; }

    // What the services do to a process.
    std::shared_ptr<Thread> create_thread(Address routine, uint32_t parameter, uint32_t stack_size);
    void end_thread(uint32_t code);
    void end(uint32_t code);
    void report(EventKind chance, Exception exception) { event_ = {chance, std::move(exception)}; }
    void repeat_call_later() { current_->registers.eip -= host_call_length; }
    uint32_t open_handle(std::shared_ptr<Waitable> object);

    const ProcessOptions options;
    AddressSpace memory;
    Loader loader;
    CLibrary c_library;
    std::map<uint32_t, std::shared_ptr<Waitable>> handles;
    std::bitset<thread_block::tls_slot_count> used_tls_slots;
    uint16_t console_attributes = 0x07; // of the text that the console shows next, on standard output and error alike

private:
    std::optional<uint64_t> serve_quickly(uint32_t number, Address stack) noexcept override;
    void serve_host_call();
    void pass_exception_on();
    bool choose_thread();
    void run_slice();

    const Module& program_;
    Processor processor_;
    std::vector<std::shared_ptr<Thread>> threads_; // the living ones, in the order of their next turns
    std::shared_ptr<Thread> current_;
    Event event_;
    std::exception_ptr quick_call_failure_;
    Address thread_start_ = 0;
    Address dispatcher_ = 0;
    uint32_t next_id_ = 0x100; // of handles
    std::shared_ptr<Thread> first_;
    bool debugged_ = false;
    bool idle_ = false;
    std::optional<Clock::time_point> idle_until_;
    bool rewind_breakpoint_ = false; // the guest's handlers see EIP on the int3, its debugger one past it

    // An access to a watched page, which runs alone with the watch lifted and the trap flag set.
    struct WatchStep {
        std::shared_ptr<Thread> thread;
        AccessFault fault;
        bool had_trap_flag;
        uint32_t touched; // with page protection: the watches, by number, that the instruction touches
        bool pushed_flags;
    };
    std::optional<WatchStep> watch_step_;
    bool step_over_watch(Vector vector);
    uint32_t exit_code_ = 0;
};

} // namespace qz::win32
