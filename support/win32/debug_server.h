// The program's side of its debugging port. Every process listens on its port, so that a debugger of the same user can
// attach; a debugger that started the program hands over a connected socket instead. Requests are served on the
// emulator's own thread, between runs: the port's watcher thread only ends the current run when a request is waiting.
#pragma once

#include "platform/debug_port.h"
#include "platform/sync.h"
#include "support/win32/process.h"

#include <atomic>
#include <map>
#include <thread>

namespace qz::win32 {

struct EventRecordText;
struct Request; // debug_port_view.h

class DebugServer final : public Process::HookLink {
public:
    // Listens on this host process's port, if the port directory can be had. `debugger` is a connected socket of the
    // debugger that started the program, or -1.
    explicit DebugServer(debug_port::Debugger debugger);
    ~DebugServer();
    DebugServer(const DebugServer&) = delete;
    DebugServer& operator=(const DebugServer&) = delete;

    // Starts watching the port for the process, which must outlive the server's use; the process's hook procedures
    // reach the debugger's windows through the server while it runs the process.
    void watch(Process& process);

    // Stops watching; the process may go after this.
    void stop();

    // Runs the process as `Process::run` does. While a debugger is connected it sees every event, decides how the
    // process goes on, and only the process's end comes back.
    Event run();

    // The exit code for a process whose debugger went away.
    static constexpr uint32_t debugger_gone_code = 0xFF;

    // A hook procedure's questions to the debugger's windows; the answer is waited for while requests are served.
    uint32_t find_window(std::string_view class_name, std::string_view title) override;
    int64_t send_copy_data(uint32_t window, uint32_t sender, uint64_t tag, std::span<const uint8_t> bytes) override;

private:
    void watch_port();
    void watch_debugger();
    void arm_watch(bool armed);
    void ask_for_attention();
    void refuse(int connection, uint32_t error);

    bool take_new_debugger();
    void offer_children();
    void announce_process(bool attached);
    void report_changes();
    void report_new_threads();
    bool report_event(const EventRecordText& event, int descriptor = -1); // passed along unless -1
    void debugger_gone();
    // Both say whether a request they served may have let a thread run: a resume, a new context or a posted message.
    bool serve_waiting_requests();
    bool serve_until(std::optional<Clock::time_point> deadline);
    bool serve_one(const Request& request);
    // The steps of serve_one: each reads its request from the body, and gives nothing for a body that does not hold it.
    struct PortAnswer;
    std::optional<PortAnswer> answer_request(const Request& request);
    std::optional<PortAnswer> read_memory(std::span<const uint8_t> body);
    std::optional<PortAnswer> write_memory(std::span<const uint8_t> body);
    std::optional<PortAnswer> protect_memory(std::span<const uint8_t> body);
    std::optional<PortAnswer> query_memory(std::span<const uint8_t> body);
    std::optional<PortAnswer> answer_thread_request(debug_port::Message kind, std::span<const uint8_t> body);
    PortAnswer describe_selector(const Thread& thread, uint32_t selector);
    std::optional<PortAnswer> terminate(std::span<const uint8_t> body);
    std::optional<PortAnswer> list_thread_windows(std::span<const uint8_t> body);
    std::optional<PortAnswer> list_threads(std::span<const uint8_t> body);
    std::optional<PortAnswer> post_message(std::span<const uint8_t> body);
    std::optional<PortAnswer> hook_windows(std::span<const uint8_t> body);
    std::optional<PortAnswer> list_modules(std::span<const uint8_t> body);
    Thread* thread_of(uint32_t id) const;
    void change_context(Thread& thread, const debugging::CONTEXT& context);
    uint32_t image_name_of(Address base, const std::string& path);
    bool set_hooks(std::span<const uint8_t> body);
    std::optional<std::vector<uint8_t>> await_answer(debug_port::Message kind);

    int listener_ = -1;
    std::string path_;
    int wake_[2] = {-1, -1};
    int watch_set_ = -1; // what the watcher waits for
    std::thread watcher_;
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> attention_ = false;
    std::atomic<bool> running_ = false;
    std::atomic<bool> armed_ = false; // the debugger's socket wakes the watcher
    std::atomic<int> watched_ = -1;
    std::atomic<int> arrived_ = -1; // a connection whose attach the watcher accepted
    std::atomic<bool> attach_children_ = false;

    Process* process_ = nullptr;
    int debugger_ = -1;
    platform::AnswerTimes request_times_; // of the waits of a stopped thread for the debugger's next request
    uint32_t process_id_ = 0;             // this host process's, which every event names
    bool debug_children_ = false;
    bool terminated_ = false;
    std::optional<uint32_t> continued_;
    // A breakpoint that the event's thread steps past as it goes on.
    struct StepPast {
        uint32_t thread_id;
        Address address;
        uint8_t original;
        bool had_trap_flag;
        uint32_t dr6; // before the step: a watch that the step hits sets a further bit
        // Where a copy of the instruction runs instead, so that the program's code and its translation stay as they
        // are; 0 when the original byte is put back for the step.
        Address copy = 0;
        uint32_t length = 0;
        bool relative = false; // a branch whose target the copy computes from its own address
        bool call = false;     // which pushes its own next address
    };
    std::optional<StepPast> step_past_;
    Address step_page_ = 0; // the page of the copies, made when first needed
    void begin_step_past(const debug_port::BreakpointRequest& breakpoint, uint32_t thread_id);
    bool copy_for_step(StepPast& step);
    bool end_step_past(Event& event);
    std::map<uint32_t, std::shared_ptr<Thread>> known_threads_;
    std::map<Address, std::string> known_modules_;
    std::map<Address, Address> image_names_;
    AddressRange name_space_ = {};
    std::map<std::string, void*> hook_libraries_; // loaded once, and kept while the process lives
};

} // namespace qz::win32
