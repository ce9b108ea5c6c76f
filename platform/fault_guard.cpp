// A guarded run switches to a stack of its own and back. The fault signals go to one handler, set up the first time
// any thread runs guarded work: a fault in a guarded run ends that run, and every other fault goes to whatever handled
// the signal before. A thread that runs many pieces of work in a row, as the debugger's evaluator does at every
// breakpoint hit, pays for the set-up once: its stack reservation, whose fence is protected once, is kept between
// runs, and the switch of stacks saves only registers, not the signal mask, which nothing in a clean run changes.
#include "platform/fault_guard.h"

#include "platform/pages.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <ucontext.h>
#include <utility>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

#if !defined(__x86_64__)
#error "the switch of stacks below is written for x86-64"
#endif

// Saves the callee-saved registers and the floating-point control words on the running stack, stores the stack
// pointer in `*save`, and resumes the side whose stack pointer is `resume`, as saved here before.
extern "C" void qz_switch_stack(void** save, void* resume);

asm(R"(
    .text
    .p2align 4
    .globl qz_switch_stack
    .hidden qz_switch_stack
    .type qz_switch_stack, @function
qz_switch_stack:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size qz_switch_stack, .-qz_switch_stack
)");

namespace qz::platform {
namespace {

// A reservation holds, from low to high, a fence that no access may touch and the work's stack.
constexpr size_t fence_size = 1 << 20;
constexpr size_t work_stack_size = 256 << 20;
constexpr size_t reservation_size = fence_size + work_stack_size;
constexpr size_t handler_stack_size = 256 << 10;

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct Stack {
    const void* bottom = nullptr;
    size_t size = 0;
};

// The address sanitizer must be told when the stack changes under it.
#ifdef __SANITIZE_ADDRESS__
void announce_switch_to(Stack stack)
{
    __sanitizer_start_switch_fiber(nullptr, stack.bottom, stack.size);
}

Stack confirm_switch()
{
    Stack previous;
    __sanitizer_finish_switch_fiber(nullptr, &previous.bottom, &previous.size);
    return previous;
}

void forget_frames(Stack stack)
{
    __asan_unpoison_memory_region(stack.bottom, stack.size);
}
#else
void announce_switch_to(Stack) {}
Stack confirm_switch()
{
    return {};
}
void forget_frames(Stack) {}
#endif

// One guarded run: the innermost of a thread's runs is its `current`.
struct Guard {
    GuardedWork& work;
    char* fence;
    Guard* outer;
    void* caller_resume = nullptr;
    void* work_resume = nullptr; // never used: the work's side is not resumed
    Stack caller_stack = {};
    std::optional<Fault> fault = {};

    char* stack_end() const { return fence + fence_size; }
    char* stack_top() const { return stack_end() + work_stack_size; }
};

thread_local Guard* current = nullptr;

// The handler looks at the thread's runs only while some thread has one, so that a fault elsewhere never makes it
// touch this library's thread-local storage for the first time inside a signal handler.
std::atomic<int> runs_in_progress{0};

struct sigaction outer_actions[std::size(fault_signals)];
std::once_flag handler_installed;

struct sigaction& outer_action(int signal)
{
    size_t i = 0;
    while (fault_signals[i] != signal)
        ++i;
    return outer_actions[i];
}

// The handler runs on the thread's alternate signal stack, which a stack overflow needs. A thread that has none gets
// one of its own for the rest of its life; one that has one, as every thread under the address sanitizer does, keeps
// it.
struct HandlerStack {
    Stack range;
    char* own = nullptr;

    ~HandlerStack()
    {
        if (!own)
            return;
        stack_t disabled{.ss_sp = nullptr, .ss_flags = SS_DISABLE, .ss_size = 0};
        ::sigaltstack(&disabled, nullptr);
        release_pages(own, handler_stack_size);
    }
};

thread_local HandlerStack handler_stack;
thread_local bool handler_stack_ready = false;

void prepare_handler_stack()
{
    if (std::exchange(handler_stack_ready, true))
        return;
    stack_t existing{};
    ::sigaltstack(nullptr, &existing);
    if (!(existing.ss_flags & SS_DISABLE)) {
        handler_stack.range = {existing.ss_sp, existing.ss_size};
        return;
    }
    handler_stack.own = static_cast<char*>(reserve_pages(handler_stack_size));
    if (!handler_stack.own)
        return; // a stack overflow then ends the process, as it would without the guard
    stack_t own{.ss_sp = handler_stack.own, .ss_flags = 0, .ss_size = handler_stack_size};
    ::sigaltstack(&own, nullptr);
    handler_stack.range = {handler_stack.own, handler_stack_size};
}

[[noreturn]] void return_to_caller(Guard& guard)
{
    announce_switch_to(guard.caller_stack);
    qz_switch_stack(&guard.work_resume, guard.caller_resume);
    __builtin_unreachable();
}

// The first frame of the work's stack.
[[noreturn]] void enter_work()
{
    Guard& guard = *current;
    guard.caller_stack = confirm_switch();
    guard.work.run(guard.stack_end());
    return_to_caller(guard);
}

// Lays out the top of the work's stack as `qz_switch_stack` leaves a side, so that switching to it enters
// `enter_work` as if it had been called, with a null return address that ends any walk of the frames.
void* first_resume_point(Guard& guard)
{
    auto* top = reinterpret_cast<uint64_t*>(guard.stack_top());
    uint32_t control_words[2] = {__builtin_ia32_stmxcsr(), 0};
    uint16_t x87_control = 0;
    asm("fnstcw %0" : "=m"(x87_control));
    control_words[1] = x87_control;
    uint64_t* resume = top - 9;
    std::memcpy(resume, control_words, sizeof control_words);
    std::fill(resume + 1, top, 0); // r15, r14, r13, r12, rbx, rbp and, above the entry, the null return address
    top[-2] = reinterpret_cast<uint64_t>(&enter_work);
    return resume;
}

bool was_sent(const siginfo_t* details)
{
    return details->si_code <= 0; // by kill, raise or sigqueue rather than by the processor
}

// Gives a signal that no guarded run caused to what handled it before this handler came, as that would have got it:
// with its details, its mask and its flags. Only the stack may differ, as this handler runs on the alternate one.
void pass_on(int signal, siginfo_t* details, void* context)
{
    struct sigaction& outer = outer_action(signal);
    if (outer.sa_handler == SIG_IGN && was_sent(details))
        return;
    if (outer.sa_handler == SIG_DFL || outer.sa_handler == SIG_IGN) {
        // The system's own action: a fault happens again as the instruction is repeated, when the processor cannot
        // ignore it either; a signal that someone sent comes again once this handler returns.
        ::sigaction(signal, &outer, nullptr);
        if (was_sent(details))
            ::raise(signal);
        return;
    }
    sigset_t blocked = outer.sa_mask;
    if (outer.sa_flags & SA_NODEFER) {
        sigset_t deferred;
        sigemptyset(&deferred);
        sigaddset(&deferred, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &deferred, nullptr);
    }
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    auto handler = outer.sa_sigaction;
    auto plain_handler = outer.sa_handler;
    const bool with_details = outer.sa_flags & SA_SIGINFO;
    if (outer.sa_flags & SA_RESETHAND) {
        struct sigaction reset = {};
        reset.sa_handler = SIG_DFL;
        ::sigaction(signal, &reset, nullptr);
    }
    if (with_details)
        handler(signal, details, context);
    else
        plain_handler(signal);
}

void on_signal(int signal, siginfo_t* details, void* context)
{
    Guard* guard = runs_in_progress.load(std::memory_order_acquire) ? current : nullptr;
    if (!guard)
        return pass_on(signal, details, context);
    const char* address = static_cast<const char*>(details->si_addr);
    if (signal == SIGSEGV && guard->work.repair_access(address))
        return;
    auto* interrupted = static_cast<ucontext_t*>(context);
    guard->fault = {__builtin_bit_cast(const void*, interrupted->uc_mcontext.gregs[REG_RIP]),
                    address >= guard->fence && address < guard->stack_end()};
    // Leaving the handler without returning from it, the thread takes back the mask that the work ran with.
    ::pthread_sigmask(SIG_SETMASK, &interrupted->uc_sigmask, nullptr);
    return_to_caller(*guard);
}

void install_handler()
{
    struct sigaction action = {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < std::size(fault_signals); ++i)
        ::sigaction(fault_signals[i], &action, &outer_actions[i]);
}

std::optional<Fault> run_on_reservation(GuardedWork& work, char* reservation)
{
    std::call_once(handler_installed, install_handler);
    prepare_handler_stack();
    Guard guard{.work = work, .fence = reservation, .outer = current};
    current = &guard;
    runs_in_progress.fetch_add(1, std::memory_order_acq_rel);
    void* resume = first_resume_point(guard);
    announce_switch_to({guard.stack_end(), work_stack_size});
    qz_switch_stack(&guard.caller_resume, resume);
    confirm_switch();
    runs_in_progress.fetch_sub(1, std::memory_order_acq_rel);
    current = guard.outer;
    if (guard.fault) {
        // The frames that the work and the handler left behind are gone.
        forget_frames({guard.stack_end(), work_stack_size});
        forget_frames(handler_stack.range);
    }
    return guard.fault;
}

} // namespace

void forget_frames_from(const void* frame)
{
    if (!current)
        return;
    const char* bottom = static_cast<const char*>(frame);
    if (bottom < current->stack_end() || bottom >= current->stack_top())
        return;
    forget_frames({bottom, static_cast<size_t>(current->stack_top() - bottom)});
}

// Mapping a reservation and giving it back costs more than a short piece of work, such as one evaluation of the
// debugger's, takes: each thread keeps the last one that ended cleanly, fence and all, for its next run. The address
// sanitizer would find the marks of the frames that the last run left there, so under it every run gets a fresh one.
// The spare goes back with its thread, so that a program whose threads come and go, as a debug server's do with
// each session, keeps no reservation of a thread that has ended.
struct SpareReservation {
    char* pages = nullptr;

    ~SpareReservation()
    {
        if (pages)
            release_pages(pages, reservation_size);
    }
};

thread_local SpareReservation spare_reservation;
#ifdef __SANITIZE_ADDRESS__
constexpr bool keeps_spare_reservation = false;
#else
constexpr bool keeps_spare_reservation = true;
#endif

std::optional<Fault> run_guarded(GuardedWork& work)
{
    char* reservation = std::exchange(spare_reservation.pages, nullptr);
    if (!reservation) {
        reservation = static_cast<char*>(reserve_pages(reservation_size));
        if (!reservation)
            return Fault{nullptr, true, true};
        protect_pages(reservation, fence_size, PageAccess::none);
    }
    std::optional<Fault> fault = run_on_reservation(work, reservation);
    if (fault || spare_reservation.pages || !keeps_spare_reservation)
        release_pages(reservation, reservation_size);
    else
        spare_reservation.pages = reservation;
    return fault;
}

} // namespace qz::platform
