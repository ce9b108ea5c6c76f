#include "support/win32/debug_server.h"

#include "support/win32/debug_port_view.h"

#include "platform/debug_port.h"
#include "platform/sync.h"

#include <Zydis/Zydis.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <latch>
#include <linux/futex.h>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qz::win32 {
namespace {

namespace port = debug_port;
using port::Message;
namespace dbg = debugging;

constexpr int attach_request_wait_ms = 1000;

static_assert(port::memory_page_size == page_size && port::memory_records_offset == page_records_address &&
              port::memory_record_protection_bits == page_record_protection_bits &&
              static_cast<uint32_t>(Protection::no_access) == dbg::PAGE_NOACCESS &&
              port::memory_liveness_offset / page_size * page_size == liveness_page_address);

uint32_t own_process_id()
{
    return static_cast<uint32_t>(getpid());
}

// The word of debug_port.h by which a debugger that reads the memory file knows that the process lives: the id of a
// thread that only waits, in an entry of that thread's list of robust locks, which the host's kernel walks as the
// thread ends, clearing the id and setting the ended bit. The thread ends only with the process. Kept from the first
// debugger on, for every one after it.
struct LivenessEntry {
    robust_list link;
    uint32_t owner;
};
static_assert(port::liveness_ended_bit == FUTEX_OWNER_DIED && offsetof(LivenessEntry, owner) == 8);

void keep_liveness_word(AddressSpace& memory)
{
    static std::once_flag started;
    std::call_once(started, [&memory] {
        auto* entry =
            reinterpret_cast<LivenessEntry*>(memory.host_address(port::memory_liveness_offset - sizeof(robust_list)));
        std::latch ready(1);
        std::thread([entry, &ready] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            static robust_list_head head;
            head.list.next = &entry->link;
            head.futex_offset = offsetof(LivenessEntry, owner);
            head.list_op_pending = nullptr;
            entry->link.next = &head.list;
            const bool listed = syscall(SYS_set_robust_list, &head, sizeof head) == 0;
            __atomic_store_n(&entry->owner, listed ? static_cast<uint32_t>(gettid()) : 0, __ATOMIC_RELEASE);
            ready.count_down();
            for (;;)
                pause();
        }).detach();
        ready.wait();
    });
}

// Whether a request waits on the debugger's socket now; false when a signal cut the wait short. The debugger mostly
// answers an event within tens of microseconds, sooner than this host wakes a sleeping thread again, so the socket is
// looked at that long first, while a processor is to spare and the debugger has lately answered soon. The sleep is in
// poll rather than in the read: a reader blocked in the read is woken each time the debugger's own read of the event
// frees room to write.
bool wait_for_request(int socket, platform::AnswerTimes& answer_times)
{
    pollfd wait = {socket, POLLIN, 0};
    const platform::TimedWait timed(answer_times);
    const auto until = Clock::now() + platform::spin_before_sleep;
    while (timed.looks() && platform::processors_to_spare() && Clock::now() < until) {
        if (poll(&wait, 1, 0) != 0)
            return true;
        std::this_thread::yield();
    }
    return poll(&wait, 1, -1) >= 0 || errno != EINTR;
}

void close_quietly(int descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
}

// The debugger may have another current directory.
std::string full_path(const std::string& path)
{
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

} // namespace

// The event as sent, with the path that follows it.
struct EventRecordText {
    port::EventRecord record = {};
    std::string path;
};

DebugServer::DebugServer(port::Debugger debugger)
    : debugger_(debugger.socket), process_id_(own_process_id()), debug_children_(debugger.debug_children)
{
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
    watch_set_ = epoll_create1(EPOLL_CLOEXEC);
    const auto directory = port::directory();
    if (!directory)
        return;
    path_ = port::socket_path(*directory, process_id_);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path_.c_str()); // a socket of a process that had our id and died without removing it
    const mode_t old_mask = umask(0177);
    const bool bound = listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(old_mask);
    if (!bound || listen(listener_, 4) != 0) {
        close_quietly(listener_);
        listener_ = -1;
        path_.clear();
    }
}

DebugServer::~DebugServer()
{
    stop();
    if (!path_.empty())
        unlink(path_.c_str());
    close_quietly(listener_);
    close_quietly(debugger_);
    close_quietly(arrived_.exchange(-1));
    close_quietly(wake_[0]);
    close_quietly(wake_[1]);
    close_quietly(watch_set_);
}

void DebugServer::stop()
{
    // The destructor stops the server again once the process may be gone: it is unlinked at the first stop only.
    if (!stopping_.exchange(true) && process_)
        process_->hook_link = nullptr;
    if (wake_[1] >= 0) [[maybe_unused]]
        auto ignored = write(wake_[1], "", 1);
    if (watcher_.joinable())
        watcher_.join();
    // The process may go before the server does; a second stop, from the destructor, has nothing to let go.
    process_ = nullptr;
}

// The programs that the process starts go to its debugger too when it asked for them.
void DebugServer::offer_children()
{
    process_->adopt_child = nullptr;
    if (debugger_ >= 0 && debug_children_)
        process_->adopt_child = [this](uint32_t process_id, int socket) {
            if (debugger_ >= 0 &&
                !port::send_with_descriptor(debugger_, Message::adopt, port::bytes_of(process_id), socket))
                debugger_gone();
            close(socket);
        };
}

void DebugServer::watch(Process& process)
{
    process_ = &process;
    process.hook_link = this;
    offer_children();
    if (debugger_ >= 0) {
        watch_debugger();
        process.set_debugged();
        announce_process(false);
    }
    for (const int descriptor : {wake_[0], listener_}) {
        epoll_event wanted = {};
        wanted.events = EPOLLIN;
        wanted.data.fd = descriptor;
        if (descriptor >= 0 && watch_set_ >= 0)
            epoll_ctl(watch_set_, EPOLL_CTL_ADD, descriptor, &wanted);
    }
    if (watch_set_ >= 0 && (listener_ >= 0 || debugger_ >= 0))
        watcher_ = std::thread([this] { watch_port(); });
}

// The debugger's socket wakes the watcher once for each time that it is armed, and it is armed only while the process
// runs: the requests that come while the process stands are read at once by the thread that serves them.
void DebugServer::watch_debugger()
{
    watched_ = debugger_;
    epoll_event wanted = {};
    wanted.data.fd = debugger_;
    if (watch_set_ >= 0)
        epoll_ctl(watch_set_, EPOLL_CTL_ADD, debugger_, &wanted);
    armed_ = false;
}

void DebugServer::arm_watch(bool armed)
{
    if (debugger_ < 0 || watch_set_ < 0 || armed_.exchange(armed) == armed)
        return;
    epoll_event wanted = {};
    wanted.events = armed ? EPOLLIN | EPOLLONESHOT : 0;
    wanted.data.fd = debugger_;
    epoll_ctl(watch_set_, EPOLL_CTL_MOD, debugger_, &wanted);
}

// The watcher's whole job: accept a debugger, and end the run when a request waits. It never reads a request.
void DebugServer::watch_port()
{
    while (!stopping_) {
        epoll_event ready[3] = {};
        const int count = epoll_wait(watch_set_, ready, 3, -1);
        if (count < 0 && errno != EINTR)
            return;
        bool woken = false, listener_ready = false, debugger_ready = false;
        for (int i = 0; i < count; ++i) {
            woken = woken || ready[i].data.fd == wake_[0];
            listener_ready = listener_ready || ready[i].data.fd == listener_;
            debugger_ready = debugger_ready || (ready[i].data.fd != wake_[0] && ready[i].data.fd != listener_);
        }
        // Fired once, so disarmed. A process that stood meanwhile reads the request itself, or arms again first: it
        // sets `running_` before it looks at `armed_`, the reverse of this.
        if (debugger_ready) {
            armed_.exchange(false);
            if (running_)
                ask_for_attention();
        }
        if (woken) {
            char drained[16];
            while (read(wake_[0], drained, sizeof drained) > 0) {
            }
            continue;
        }
        if (listener_ready) {
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            ucred peer = {};
            socklen_t size = sizeof peer;
            port::Header header = {};
            std::vector<uint8_t> body;
            pollfd request = {connection, POLLIN, 0};
            if (connection < 0) {
                continue;
            } else if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
                close(connection);
            } else if (watched_ >= 0 || arrived_ >= 0) {
                refuse(connection, dbg::ERROR_ACCESS_DENIED);
            } else if (poll(&request, 1, attach_request_wait_ms) != 1 || !port::receive(connection, header, body) ||
                       header.kind != Message::attach || body.size() != sizeof(port::AttachRequest)) {
                refuse(connection, dbg::ERROR_INVALID_PARAMETER);
            } else {
                // Answered at once: the program may be busy in a call for a while before its events begin.
                port::AttachRequest attach = {};
                std::memcpy(&attach, body.data(), sizeof attach);
                attach_children_ = attach.debug_children != 0;
                if (!reply(connection, 0)) {
                    close(connection);
                    continue;
                }
                arrived_ = connection;
                ask_for_attention();
            }
        }
    }
}

void DebugServer::refuse(int connection, uint32_t error)
{
    reply(connection, error);
    close(connection);
}

// Ends runs until the emulator's thread has seen the flag; a stop that falls between two runs is lost, so it repeats.
void DebugServer::ask_for_attention()
{
    attention_ = true;
    for (unsigned wait = 20; attention_ && !stopping_; wait = std::min(wait * 2, 1000u)) {
        if (running_)
            process_->interrupt();
        usleep(wait);
    }
}

Event DebugServer::run()
{
    for (;;) {
        Event event;
        {
            running_ = true;
            arm_watch(true);
            const struct Ran {
                std::atomic<bool>& running;
                ~Ran() { running = false; }
            } ran{running_};
            event = process_->run();
        }
        if (step_past_ && end_step_past(event))
            continue;
        bool may_run = false;
        if (attention_.exchange(false)) {
            if (debugger_ < 0 && !take_new_debugger())
                return event;
            may_run = serve_waiting_requests();
        }
        if (debugger_ < 0)
            return event;
        if (terminated_)
            event = process_->run();
        if (event.kind != EventKind::exited)
            report_changes();
        if (debugger_ < 0)
            return process_->run();

        port::EventRecord record = {};
        record.thread_id = process_->thread().id;
        switch (event.kind) {
        case EventKind::slice_ended:
        case EventKind::deadlock:
            // The process was idle when the run began; a resume served since may have woken a thread, and no
            // further request need come to end the wait.
            if (process_->is_idle() && !may_run)
                serve_until(process_->idle_until());
            continue;
        case EventKind::first_chance:
        case EventKind::second_chance: {
            const Exception& exception = event.exception;
            record.code = dbg::EXCEPTION_DEBUG_EVENT;
            record.exception_code = static_cast<uint32_t>(exception.code);
            record.exception_flags = exception.flags;
            record.exception_address = exception.address;
            record.parameter_count = static_cast<uint32_t>(exception.parameters.size());
            std::ranges::copy(exception.parameters, record.parameters);
            record.first_chance = event.kind == EventKind::first_chance;
            if (!report_event({record, {}}))
                return process_->run();
            if (*continued_ == dbg::DBG_CONTINUE)
                process_->dismiss_exception();
            continue;
        }
        case EventKind::exited:
            record.code = dbg::EXIT_PROCESS_DEBUG_EVENT;
            record.exit_code = process_->exit_code();
            report_event({record, {}});
            return event;
        }
    }
}

// The thread runs first when the program goes on; with the trap flag set it runs one instruction, and no other
// thread runs meanwhile, so none can pass the breakpoint while it is lifted.
void DebugServer::begin_step_past(const port::BreakpointRequest& breakpoint, uint32_t thread_id)
{
    Thread* thread = thread_of(thread_id);
    if (!thread || thread->registers.eip != breakpoint.address)
        return;
    StepPast step{thread_id, breakpoint.address, static_cast<uint8_t>(breakpoint.original),
                  (thread->registers.eflags & trap_flag) != 0, thread->debug_registers[4]};
    if (copy_for_step(step))
        thread->registers.eip = step.copy;
    else if (write_as_debugger(process_->memory, step.address, {&step.original, 1}) != 1)
        return;
    thread->registers.eflags |= trap_flag;
    step_past_ = step;
}

// Puts a copy of the instruction under the int3 where the thread can run it instead. Only instructions whose effect
// does not depend on where they lie, apart from relative branches and the address that a call pushes, are copied; a
// repeated string instruction, which comes back to its own address after each round, is stepped where it lies.
bool DebugServer::copy_for_step(StepPast& step)
{
    AddressSpace& memory = process_->memory;
    uint8_t code[ZYDIS_MAX_INSTRUCTION_LENGTH] = {};
    uint32_t available = 0;
    while (available < sizeof code && memory.allows({step.address + available, 1}, Access::read))
        code[available] = memory.readable(step.address + available, 1)[0], ++available;
    if (available == 0)
        return false;
    code[0] = step.original;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZydisDecodedInstruction instruction;
    if (ZYAN_FAILED(ZydisDecoderDecodeInstruction(&decoder, nullptr, code, available, &instruction)))
        return false;
    const ZydisInstructionCategory category = instruction.meta.category;
    if (category == ZYDIS_CATEGORY_INTERRUPT || category == ZYDIS_CATEGORY_SYSCALL ||
        category == ZYDIS_CATEGORY_SYSTEM || instruction.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR ||
        (instruction.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)) != 0)
        return false;
    if (!step_page_)
        step_page_ = memory.allocate(page_size);
    if (!step_page_)
        return false;
    step.copy = step_page_;
    step.length = instruction.length;
    step.relative = (instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE) != 0;
    step.call = instruction.mnemonic == ZYDIS_MNEMONIC_CALL;
    // The same breakpoint again finds its copy in place, and nothing is translated anew.
    const std::span<const uint8_t> wanted(code, step.length);
    if (!std::ranges::equal(memory.readable(step.copy, step.length), wanted))
        std::ranges::copy(wanted, memory.writable(step.copy, step.length).begin());
    return true;
}

// Puts the breakpoint back after whatever ended the run, with the thread where the original instruction would have
// left it; true when that was the step's own end, which nobody sees.
bool DebugServer::end_step_past(Event& event)
{
    Thread* thread = thread_of(step_past_->thread_id);
    if (!thread) {
        step_past_.reset();
        return false;
    }
    const Address start = step_past_->copy ? step_past_->copy : step_past_->address;
    const bool stepped = event.kind == EventKind::first_chance && event.exception.code == ExceptionCode::single_step;
    // Only the step's own trap is nobody's business: not one that the debugger asked for or that a watch raised.
    const bool own_trap = stepped && process_->thread().id == step_past_->thread_id && !step_past_->had_trap_flag &&
                          (thread->debug_registers[4] & ~step_past_->dr6 & 0xF) == 0;
    if (thread->registers.eip == start &&
        (own_trap || (event.kind != EventKind::first_chance && event.kind != EventKind::second_chance &&
                      event.kind != EventKind::exited))) {
        // The run ended before the thread took its step, or a repeated string instruction trapped after one round:
        // the thread goes on alone from where it is.
        if (own_trap)
            process_->dismiss_exception();
        process_->run_first(known_threads_.at(step_past_->thread_id));
        return own_trap;
    }
    const StepPast step = *std::exchange(step_past_, std::nullopt);
    AddressSpace& memory = process_->memory;
    if (!step.copy && memory.allows({step.address, 1}, Access::read) &&
        memory.readable(step.address, 1)[0] == step.original) {
        // The program may have written over the byte meanwhile: then its own byte stays.
        constexpr uint8_t int3 = 0xCC;
        write_as_debugger(memory, step.address, {&int3, 1});
    }
    if (step.copy) {
        const auto moved = [&](Address at) {
            return at - step.copy <= step.length || step.relative ? at - step.copy + step.address : at;
        };
        Registers& registers = thread->registers;
        if (stepped && step.call && memory.allows({registers.esp, 4}, Access::write) &&
            memory.load<uint32_t>(registers.esp) == step.copy + step.length)
            memory.store<uint32_t>(registers.esp, step.address + step.length);
        registers.eip = moved(registers.eip);
        if (event.kind == EventKind::first_chance || event.kind == EventKind::second_chance)
            event.exception.address = moved(event.exception.address);
    }
    if (!step.had_trap_flag)
        thread->registers.eflags &= ~trap_flag;
    if (own_trap)
        process_->dismiss_exception();
    return own_trap;
}

bool DebugServer::take_new_debugger()
{
    const int connection = arrived_.exchange(-1);
    if (connection < 0)
        return false;
    debugger_ = connection;
    debug_children_ = attach_children_;
    watch_debugger();
    process_->set_debugged();
    offer_children();
    announce_process(true);
    return debugger_ >= 0;
}

// What a debugger learns first: the process, its other threads and its DLLs. One that attached then meets a new
// thread that stops at a breakpoint and ends.
void DebugServer::announce_process(bool attached)
{
    const auto& threads = process_->threads();
    const auto main = std::ranges::min_element(threads, {}, [](const auto& thread) { return thread->id % 1024; });
    const Module& program = process_->loader.program();
    port::EventRecord record = {};
    record.code = dbg::CREATE_PROCESS_DEBUG_EVENT;
    record.thread_id = (*main)->id;
    record.thread_block = (*main)->block();
    record.start_address = attached ? 0 : program.entry_point;
    record.image_base = program.base;
    record.image_name = image_name_of(program.base, full_path(program.path));
    dbg::OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    dbg::GetVersionExA(&version);
    record.host_major_version = version.dwMajorVersion;
    record.host_minor_version = version.dwMinorVersion;
    record.host_build_number = version.dwBuildNumber;
    record.host_platform = version.dwPlatformId;
    known_threads_[(*main)->id] = *main;
    known_modules_[program.base] = program.path;
    // The debugger reads the memory from its file from now on; without one it asks for it.
    const bool in_file = process_->memory.move_to_file();
    if (in_file)
        keep_liveness_word(process_->memory);
    const int memory_file = in_file ? process_->memory.open_memory_file() : -1;
    const bool reported = report_event({record, full_path(program.path)}, memory_file);
    close_quietly(memory_file);
    if (!reported)
        return;
    report_new_threads();
    report_changes();
    if (attached) {
        // Then a thread of the debugger's own, which stops at a breakpoint and ends.
        if (const auto breakin =
                process_->loader.find_export(*process_->loader.find("NTDLL.DLL"), "DbgUiRemoteBreakin")) {
            if (auto thread = process_->create_thread(breakin, 0, 0))
                process_->run_first(std::move(thread));
        }
    }
    report_changes();
}

uint32_t DebugServer::image_name_of(Address base, const std::string& path)
{
    if (const auto known = image_names_.find(base); known != image_names_.end())
        return known->second;
    const uint32_t needed = static_cast<uint32_t>(round_up(4 + path.size() + 1, 4));
    if (name_space_.size < needed) {
        const uint32_t size =
            static_cast<uint32_t>(std::max<uint64_t>(allocation_granularity, round_up(needed, page_size)));
        const Address start = process_->memory.allocate(size);
        if (!start)
            return 0;
        name_space_ = {start, size};
    }
    const Address pointer = name_space_.start;
    process_->memory.store(pointer, pointer + 4);
    process_->memory.store_string(pointer + 4, path);
    name_space_ = {name_space_.start + needed, name_space_.size - needed};
    return image_names_[base] = pointer;
}

void DebugServer::report_new_threads()
{
    for (const auto& thread : process_->threads()) {
        if (debugger_ < 0 || known_threads_.contains(thread->id))
            continue;
        known_threads_[thread->id] = thread;
        port::EventRecord record = {};
        record.code = dbg::CREATE_THREAD_DEBUG_EVENT;
        record.thread_id = thread->id;
        record.thread_block = thread->block();
        record.start_address = thread->start_address;
        report_event({record, {}});
    }
}

// Threads and DLLs that came or went, and debug output, each as an event of its own.
void DebugServer::report_changes()
{
    const uint32_t current = process_->thread().id;
    for (const auto& module : process_->loader.modules()) {
        if (debugger_ < 0 || known_modules_.contains(module->base))
            continue;
        known_modules_[module->base] = module->path;
        port::EventRecord record = {};
        record.code = dbg::LOAD_DLL_DEBUG_EVENT;
        record.thread_id = current;
        record.image_base = module->base;
        record.image_name = image_name_of(module->base, full_path(module->path));
        report_event({record, full_path(module->path)});
    }
    for (auto known = known_modules_.begin(); known != known_modules_.end();) {
        if (debugger_ < 0 || process_->loader.find(known->first)) {
            ++known;
            continue;
        }
        port::EventRecord record = {};
        record.code = dbg::UNLOAD_DLL_DEBUG_EVENT;
        record.thread_id = current;
        record.image_base = known->first;
        known = known_modules_.erase(known);
        report_event({record, {}});
    }
    report_new_threads();
    for (auto known = known_threads_.begin(); known != known_threads_.end();) {
        if (debugger_ < 0 || std::ranges::find(process_->threads(), known->second) != process_->threads().end()) {
            ++known;
            continue;
        }
        port::EventRecord record = {};
        record.code = dbg::EXIT_THREAD_DEBUG_EVENT;
        record.thread_id = known->first;
        record.exit_code = known->second->exit_code;
        known = known_threads_.erase(known);
        report_event({record, {}});
    }
    for (const Process::LoggedMessage& logged : std::exchange(process_->logged_messages, {})) {
        const dbg::WINDOW_MESSAGE_RECORD record{process_id_,    logged.thread_id, logged.window, logged.sent,
                                                logged.message, logged.wparam,    logged.lparam};
        if (debugger_ >= 0 && !port::send(debugger_, Message::window_message, port::bytes_of(record)))
            debugger_gone();
    }
    if (const auto output = std::exchange(process_->debug_output, std::nullopt); output && debugger_ >= 0) {
        port::EventRecord record = {};
        record.code = dbg::OUTPUT_DEBUG_STRING_EVENT;
        record.thread_id = current;
        record.string_address = output->start;
        record.string_length = std::min<uint32_t>(output->size, 0xFFFF);
        report_event({record, {}});
    }
}

// Sends the event and serves the debugger until it continues the event. False when the debugger went away.
bool DebugServer::report_event(const EventRecordText& event, int descriptor)
{
    if (debugger_ < 0)
        return false;
    port::EventRecord record = event.record;
    record.process_id = process_id_;
    record.path_size = static_cast<uint32_t>(event.path.size());
    continued_.reset();
    arm_watch(false);
    // The thread's context comes with the event: it is what a debugger asks for first.
    std::string tail(event.path);
    const auto thread = known_threads_.find(record.thread_id);
    if (thread != known_threads_.end() &&
        std::ranges::find(process_->threads(), thread->second) != process_->threads().end()) {
        const dbg::CONTEXT context = context_of(*thread->second);
        const auto bytes = port::bytes_of(context);
        tail.append(bytes.begin(), bytes.end());
    }
    bool sent = false;
    if (descriptor < 0) {
        sent = port::send(debugger_, Message::event, port::bytes_of(record), port::bytes_of(tail));
    } else {
        std::vector<uint8_t> body(port::bytes_of(record).begin(), port::bytes_of(record).end());
        body.insert(body.end(), tail.begin(), tail.end());
        sent = port::send_with_descriptor(debugger_, Message::event, body, descriptor);
    }
    if (!sent) {
        debugger_gone();
        return false;
    }
    // Whatever else the event's thread does next, it runs first.
    if (thread != known_threads_.end())
        process_->run_first(thread->second);
    port::Header header = {};
    std::vector<uint8_t> body;
    while (!continued_) {
        if (!wait_for_request(debugger_, request_times_))
            continue;
        if (!port::receive(debugger_, header, body)) {
            debugger_gone();
            return false;
        }
        attention_ = false;
        if (header.kind == Message::continue_event || header.kind == Message::continue_past_breakpoint) {
            // Not answered: the debugger checks a continue before it sends one, and a wrong one changes nothing. A
            // change of a thread's context may come with it, to be made first.
            port::ContinueRequest request = {};
            port::BreakpointRequest breakpoint = {};
            std::span<const uint8_t> rest = body;
            if (!port::take(rest, request) || request.thread_id != record.thread_id ||
                (request.status != dbg::DBG_CONTINUE && request.status != dbg::DBG_EXCEPTION_NOT_HANDLED) ||
                (header.kind == Message::continue_past_breakpoint && !port::take(rest, breakpoint)))
                continue;
            port::ThreadRequest which = {};
            dbg::CONTEXT context = {};
            if (port::take(rest, which) && port::take(rest, context))
                if (Thread* thread = thread_of(which.thread_id))
                    change_context(*thread, context);
            continued_ = request.status;
            if (header.kind == Message::continue_past_breakpoint)
                begin_step_past(breakpoint, request.thread_id);
            continue;
        }
        if (!serve_one({header, body}))
            return false;
    }
    return true;
}

// The debugger's connection went: as on Windows, its program ends with it.
void DebugServer::debugger_gone()
{
    if (watch_set_ >= 0 && debugger_ >= 0)
        epoll_ctl(watch_set_, EPOLL_CTL_DEL, debugger_, nullptr);
    armed_ = false;
    close_quietly(debugger_);
    debugger_ = -1;
    watched_ = -1;
    process_->adopt_child = nullptr;
    if (!terminated_) {
        terminated_ = true;
        process_->end(debugger_gone_code);
    }
}

bool DebugServer::serve_waiting_requests()
{
    return serve_until(Clock::now());
}

// Serves requests until the deadline; without one, until a request lets the process run on.
bool DebugServer::serve_until(std::optional<Clock::time_point> deadline)
{
    port::Header header = {};
    std::vector<uint8_t> body;
    bool let_run = false;
    while (debugger_ >= 0 && !terminated_) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 1000));
        }
        pollfd wait = {debugger_, POLLIN, 0};
        const int ready = poll(&wait, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            if (!deadline || Clock::now() >= *deadline)
                return let_run;
            continue;
        }
        if (!port::receive(debugger_, header, body)) {
            debugger_gone();
            return let_run;
        }
        attention_ = false;
        if (header.kind == Message::continue_event)
            continue; // there is no event to continue, and a continue has no answer
        if (!serve_one({header, body}))
            return let_run;
        // A thread may be able to run now. A program that idles until a timer goes on at once too: a thread that
        // waits for its queue or was held may have been let go.
        const bool may_run = header.kind == Message::resume || header.kind == Message::set_context ||
                             header.kind == Message::post_message;
        let_run |= may_run;
        if (may_run && (!deadline || process_->is_idle()))
            return true;
    }
    return let_run;
}

Thread* DebugServer::thread_of(uint32_t id) const
{
    for (const auto& thread : process_->threads())
        if (thread->id == id)
            return thread.get();
    return nullptr;
}

} // namespace qz::win32
