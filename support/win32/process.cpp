// The scheduler and the road of an exception. Threads take turns on the one processor; a turn ends with the slice, a
// system service or an exception. An exception goes to the owner, then to the guest's dispatcher in NTDLL, and comes
// back to the owner if the dispatcher finds no taker.
#include "support/win32/process.h"

#include "platform/debug_port.h"
#include "platform/debugging.h"
#include "support/win32/services.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace qz::win32 {
namespace {

constexpr uint32_t wait_succeeded = 0;
constexpr uint32_t wait_timed_out = 258;
constexpr uint32_t reserved_stack_top = 16; // exception handling keeps a count in the word below the stack base

struct FoundService {
    const Service* service = nullptr;
    Library library = {};
};

FoundService find_service(uint32_t number)
{
    if (number / services_per_table >= std::size(service_tables))
        return {};
    const ServiceTable& table = *service_tables[number / services_per_table];
    if (number % services_per_table >= table.services.size())
        return {};
    return {&table.services[number % services_per_table], table.library};
}

// Ends the thread's wait if it can be ended, and gives the thread the result.
bool can_run(Thread& thread)
{
    if (thread.suspend_count != 0)
        return false;
    if (!thread.wait)
        return true;
    const auto& [object, deadline] = *thread.wait;
    if (object && object->is_outside())
        object->look_again();
    if (object && object->signalled) {
        object->signalled = !object->resets_itself;
        thread.registers.eax = wait_succeeded;
    } else if (deadline && *deadline <= Clock::now()) {
        thread.registers.eax = wait_timed_out;
    } else {
        return false;
    }
    thread.wait.reset();
    return true;
}

std::optional<Clock::time_point> earliest_deadline(const std::vector<std::shared_ptr<Thread>>& threads)
{
    constexpr auto outside_check = std::chrono::milliseconds(1);
    std::optional<Clock::time_point> earliest;
    for (const auto& thread : threads) {
        if (thread->suspend_count != 0 || !thread->wait)
            continue;
        if (thread->wait->deadline)
            earliest = std::min(earliest.value_or(Clock::time_point::max()), *thread->wait->deadline);
        if (thread->wait->object && thread->wait->object->is_outside())
            earliest = std::min(earliest.value_or(Clock::time_point::max()), Clock::now() + outside_check);
    }
    return earliest;
}

// Thread ids are unique on the machine, as on Windows: the host's process id, then a count.
uint32_t new_thread_id()
{
    static std::atomic<uint32_t> count = 0;
    static const uint32_t host_part = static_cast<uint32_t>(getpid()) << 10;
    uint32_t low;
    while ((low = ++count % 1024) == 0) {
    }
    return host_part | low;
}

std::string quoted_argument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    // Backslashes are special only before a quote, where they are doubled.
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '"')
            quoted.append(backslashes + 1, '\\');
        backslashes = c == '\\' ? backslashes + 1 : 0;
        quoted += c;
    }
    return quoted.append(backslashes, '\\') + '"';
}

} // namespace

std::string command_line_of(std::span<const std::string> arguments)
{
    std::string line;
    for (const std::string& argument : arguments)
        line += (line.empty() ? "" : " ") + quoted_argument(argument);
    return line;
}

std::vector<std::string> Process::environment() const
{
    return options.environment ? *options.environment : debug_port::host_environment();
}

Process::Process(ProcessOptions given_options)
    : options(std::move(given_options)), memory(debugging::host_kind() != debugging::HostKind::nt),
      loader(memory, options.system_directory), c_library(memory, {options.input, options.output, options.errors}),
      program_(loader.load_program(options.arguments.at(0))), processor_(memory, *this)
{
    const Module& ntdll = loader.load_library("NTDLL.DLL");
    thread_start_ = loader.require_export(ntdll, "LdrInitializeThunk");
    dispatcher_ = loader.require_export(ntdll, "KiUserExceptionDispatcher");
    if (options.always_sliced || options.debugger_present)
        processor_.use_slices();

    current_ = create_thread(program_.entry_point, 0, 0);
    if (!current_)
        throw LoadError(program_.path + ": no room for the stack");
}

// NTDLL expects the routine in ESI, its parameter in EBX, and in EDI why the DLLs are to be called.
std::shared_ptr<Thread> Process::create_thread(Address routine, uint32_t parameter, uint32_t stack_size)
{
    stack_size = std::max({stack_size, program_.stack_size, allocation_granularity});
    if (stack_size > user_space_end)
        return nullptr;
    stack_size = round_up(stack_size, page_size);

    // One region: an uncommitted gap that ends the stack, the stack with its guard page, a gap, the thread block.
    const Address region = memory.reserve(allocation_granularity + stack_size + 2 * page_size);
    if (!region)
        return nullptr;
    auto thread = std::make_shared<Thread>();
    thread->id = new_thread_id();
    thread->start_address = routine;
    thread->stack = {region + allocation_granularity, stack_size};
    const Address stack_base = thread->stack.start + stack_size;
    const Address block = stack_base + page_size;
    memory.protect(thread->stack, Protection::read_write);
    memory.protect({thread->stack.start, page_size}, Protection::no_access);
    thread->has_stack_guard = true;
    memory.protect({block, page_size}, Protection::read_write);

    memory.store(block + thread_block::handler_chain, end_of_handler_chain);
    memory.store(block + thread_block::stack_base, stack_base);
    memory.store(block + thread_block::stack_limit, thread->stack.start);
    memory.store(block + thread_block::self, block);
    memory.store(block + thread_block::thread_id, thread->id);
    memory.store(block + thread_block::module_storage_array, block + thread_block::module_storage);
    loader.add_thread(block);

    Registers& registers = thread->registers;
    registers.thread_block = block;
    registers.esp = stack_base - reserved_stack_top;
    registers.eip = thread_start_;
    registers.esi = routine;
    registers.ebx = parameter;
    registers.edi = static_cast<uint32_t>(current_ ? DllReason::thread_attach : DllReason::process_attach);

    threads_.push_back(thread);
    if (threads_.size() > 1)
        processor_.use_slices();
    return thread;
}

void Process::end_thread(uint32_t code)
{
    current_->exit_code = code;
    current_->signalled = true;
    current_->wait.reset();
    loader.remove_thread(current_->block());
    memory.release(current_->stack.start - allocation_granularity);
    std::erase(threads_, current_);
    if (threads_.empty())
        end(code);
}

void Process::end(uint32_t code)
{
    c_library.streams.flush_all();
    exit_code_ = code;
    event_ = {EventKind::exited};
}

uint32_t Process::open_handle(std::shared_ptr<Waitable> object)
{
    handles[next_id_ += 4] = std::move(object);
    return next_id_;
}

Event Process::run()
{
    if (event_.kind == EventKind::second_chance)
        end(static_cast<uint32_t>(event_.exception.code));
    else if (event_.kind == EventKind::first_chance)
        pass_exception_on();
    else if (event_.kind != EventKind::exited)
        run_slice();
    return event_;
}

void Process::pass_exception_on()
{
    if (std::exchange(rewind_breakpoint_, false))
        --current_->registers.eip;
    if (enter_dispatcher(memory, *current_, event_.exception, dispatcher_))
        event_ = {};
    else
        event_.kind = EventKind::second_chance;
}

// Sleeps while all threads are parked; false if none will ever wake.
bool Process::choose_thread()
{
    idle_ = false;
    idle_until_.reset();
    if (const auto first = std::exchange(first_, nullptr);
        first && first->exit_code == Thread::still_active && can_run(*first)) {
        current_ = first;
        return true;
    }
    for (;;) {
        const auto chosen = std::ranges::find_if(threads_, [](const auto& thread) { return can_run(*thread); });
        if (chosen != threads_.end()) {
            current_ = *chosen;
            std::rotate(chosen, chosen + 1, threads_.end());
            return true;
        }
        const auto deadline = earliest_deadline(threads_);
        if (is_debugged()) {
            idle_ = true;
            idle_until_ = deadline;
            return false;
        }
        if (!deadline)
            return false;
        std::this_thread::sleep_until(*deadline);
    }
}

namespace {

// The debug registers that DR7 enables for data: the range of each, and whether reads count too.
std::vector<DataWatch> data_watches(const Thread& thread)
{
    constexpr uint32_t write_only = 1, read_or_write = 3;
    constexpr uint32_t sizes[] = {1, 2, 8, 4};
    const uint32_t control = thread.debug_registers[5];
    std::vector<DataWatch> watches;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t kind = control >> (16 + 4 * i) & 3;
        const uint32_t size = sizes[control >> (18 + 4 * i) & 3];
        if ((control >> 2 * i & 3) != 0 && (kind == write_only || kind == read_or_write))
            watches.push_back({i, thread.debug_registers[i] & ~(size - 1), size, kind == read_or_write});
    }
    return watches;
}

} // namespace

void Process::update_watches()
{
    if (Processor::watches_bytes()) {
        std::vector<Address> pages, read_pages;
        for (const auto& thread : threads_)
            for (const DataWatch& watch : data_watches(*thread))
                for (uint64_t page = watch.start & ~(page_size - 1); page < uint64_t{watch.start} + watch.size;
                     page += page_size) {
                    pages.push_back(static_cast<Address>(page));
                    if (watch.reads_too)
                        read_pages.push_back(static_cast<Address>(page));
                }
        processor_.watch_pages(std::move(pages), std::move(read_pages));
        return;
    }
    std::map<Address, Access> pages;
    for (const auto& thread : threads_)
        for (const DataWatch& watch : data_watches(*thread))
            for (uint64_t page = watch.start & ~(page_size - 1); page < uint64_t{watch.start} + watch.size;
                 page += page_size)
                if (watch.reads_too || !pages.contains(static_cast<Address>(page)))
                    pages[static_cast<Address>(page)] = watch.reads_too ? Access::read : Access::write;
    memory.set_watched_pages(std::move(pages));
}

// An access to watched bytes, or with page protection to a watched page, that the guest may make is no fault: the
// instruction runs once more, alone, and when it touched a watched range of its thread the thread reports a single
// step behind it, with the register's B bit set. Flags that it pushes hold the trap flag as they were before.
bool Process::step_over_watch(Vector vector)
{
    Registers& registers = current_->registers;
    const bool by_bytes = Processor::watches_bytes();
    if (watch_step_ && watch_step_->thread == current_) {
        const WatchStep step = *std::exchange(watch_step_, std::nullopt);
        const uint32_t hits = by_bytes ? processor_.stop_letting_through() : step.touched;
        if (!by_bytes)
            memory.pause_watch(step.fault.address, false);
        if (!step.had_trap_flag)
            registers.eflags &= ~trap_flag;
        if (vector != Vector::single_step)
            return false;
        if (step.pushed_flags && !step.had_trap_flag && memory.allows({registers.esp, 2}, Access::write))
            memory.store<uint16_t>(registers.esp, memory.load<uint16_t>(registers.esp) & ~trap_flag);
        current_->debug_registers[4] |= hits;
        if (hits || step.had_trap_flag)
            report(EventKind::first_chance, {ExceptionCode::single_step, 0, registers.eip});
        return true;
    }
    if (vector != Vector::page_fault)
        return false;
    AccessFault fault;
    uint32_t touched = 0;
    if (by_bytes) {
        if (!processor_.watch_hit())
            return false;
        fault = *processor_.watch_hit();
        processor_.let_watched_accesses_through();
    } else {
        fault = processor_.page_fault(registers);
        if (!memory.watch_at(fault.address) || !memory.allows({fault.address, 1}, fault.access))
            return false;
        memory.pause_watch(fault.address, true);
        touched = processor_.watches_touched(registers, fault, data_watches(*current_));
    }
    watch_step_ =
        WatchStep{current_, fault, (registers.eflags & trap_flag) != 0, touched, processor_.pushes_flags(registers)};
    registers.eflags |= trap_flag;
    first_ = current_;
    return true;
}

void Process::run_slice()
{
    event_ = {};
    if (!choose_thread()) {
        if (!idle_)
            event_ = {EventKind::deadlock};
        return;
    }
    if (Processor::watches_bytes())
        processor_.set_watches(data_watches(*current_));
    const Vector vector = processor_.run(current_->registers);
    rewind_breakpoint_ = false;
    if (step_over_watch(vector))
        return;
    // The old hosts did not trace their shared system code: a single step into the upper arena goes on there, one
    // instruction at a time with the trap flag kept, and is reported where the thread comes back below it.
    const Registers& registers = current_->registers;
    if (vector == Vector::single_step && (registers.eflags & trap_flag) && memory.has_upper_arena() &&
        registers.eip >= upper_arena_start && registers.eip < upper_arena_end)
        return;
    if (vector == Vector::host_call)
        serve_host_call();
    else if (vector != Vector::end_of_slice)
        report(EventKind::first_chance, exception_for(vector, processor_, memory, *current_));
    rewind_breakpoint_ = vector == Vector::breakpoint;
}

// No C++ exception may pass through the emulator, so a failure waits for `serve_host_call`.
std::optional<uint64_t> Process::serve_quickly(uint32_t number, Address stack) noexcept
{
    const auto [service, library] = find_service(number);
    if (!service || library != Library::crt)
        return std::nullopt;
    try {
        return service->invoke(*this, {memory, stack + 4});
    } catch (...) {
        quick_call_failure_ = std::current_exception();
        return std::nullopt;
    }
}

// A call that fails is a fault of its trap instruction, so a handler can mend the cause and have it repeated.
void Process::serve_host_call()
{
    Registers& registers = current_->registers;
    try {
        if (quick_call_failure_)
            std::rethrow_exception(std::exchange(quick_call_failure_, nullptr));
        const Service* service = find_service(registers.eax).service;
        if (!service)
            throw Exception{ExceptionCode::illegal_instruction};
        const uint64_t result = service->invoke(*this, {memory, registers.esp + 4});
        if (service->result != ResultKind::none) {
            registers.eax = static_cast<uint32_t>(result);
            registers.edx = static_cast<uint32_t>(result >> 32);
        }
    } catch (const AccessFault& fault) {
        repeat_call_later();
        report(EventKind::first_chance, access_violation(memory, *current_, fault));
    } catch (Exception& exception) {
        repeat_call_later();
        exception.address = registers.eip;
        report(EventKind::first_chance, std::move(exception));
    }
}

} // namespace qz::win32
