#include "platform/fault_guard.h"

#include "platform/pages.h"

#include <csignal>
#include <cstdint>
#include <iterator>
#include <ucontext.h>
#include <utility>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

namespace qz::platform {
namespace {

// One reservation holds, from low to high: the handler's stack, a fence that no access may touch, the work's stack.
constexpr size_t handler_stack_size = 256 << 10;
constexpr size_t fence_size = 1 << 20;
constexpr size_t work_stack_size = 256 << 20;
constexpr size_t reservation_size = handler_stack_size + fence_size + work_stack_size;

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t abandoned_frames_size = 16 << 10;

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

class Guard {
public:
    Guard(GuardedWork& work, char* reservation) : work_(work), fence_(reservation + handler_stack_size)
    {
        protect_pages(fence_, fence_size, PageAccess::none);
        stack_t handler_stack{.ss_sp = reservation, .ss_flags = 0, .ss_size = handler_stack_size};
        ::sigaltstack(&handler_stack, &outer_handler_stack_);
        struct sigaction action = {};
        action.sa_sigaction = on_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        for (size_t i = 0; i < std::size(fault_signals); ++i)
            ::sigaction(fault_signals[i], &action, &outer_actions_[i]);
    }

    ~Guard()
    {
        for (size_t i = 0; i < std::size(fault_signals); ++i)
            ::sigaction(fault_signals[i], &outer_actions_[i], nullptr);
        ::sigaltstack(&outer_handler_stack_, nullptr);
        current = outer_;
    }

    std::optional<Fault> run()
    {
        ::getcontext(&caller_);
        if (!std::exchange(started_, true))
            switch_to_work();
        confirm_switch();
        if (fault_)
            forget_frames({stack_end(), work_stack_size});
        // switch_to_work never returns, so the sanitizer's marks of its frame would stay on the caller's stack, below
        // this frame, and be taken for an overflow by whatever runs there next.
        const char* here = static_cast<const char*>(__builtin_frame_address(0));
        forget_frames({here - abandoned_frames_size, abandoned_frames_size});
        return fault_;
    }

    // The part of the running work's stack from `frame` up; empty when `frame` lies elsewhere.
    static Stack work_stack_from(const void* frame)
    {
        if (!current)
            return {};
        const char* bottom = static_cast<const char*>(frame);
        const char* top = current->stack_end() + work_stack_size;
        if (bottom < current->stack_end() || bottom >= top)
            return {};
        return {bottom, static_cast<size_t>(top - bottom)};
    }

private:
    char* stack_end() const { return fence_ + fence_size; }

    void switch_to_work()
    {
        ::getcontext(&worker_);
        worker_.uc_stack = {.ss_sp = stack_end(), .ss_flags = 0, .ss_size = work_stack_size};
        ::makecontext(&worker_, run_work, 0);
        announce_switch_to({stack_end(), work_stack_size});
        ::setcontext(&worker_);
    }

    void return_to_caller()
    {
        announce_switch_to(caller_stack_);
        ::setcontext(&caller_);
    }

    static void run_work()
    {
        current->caller_stack_ = confirm_switch();
        current->work_.run(current->stack_end());
        current->return_to_caller();
    }

    static void on_signal(int signal, siginfo_t* details, void* context)
    {
        const char* address = static_cast<const char*>(details->si_addr);
        if (signal == SIGSEGV && current->work_.repair_access(address))
            return;
        auto instruction = static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP];
        current->fault_ = {__builtin_bit_cast(const void*, instruction),
                           address >= current->fence_ && address < current->stack_end()};
        current->return_to_caller();
    }

    static inline Guard* current = nullptr;

    GuardedWork& work_;
    char* fence_;
    Guard* outer_ = std::exchange(current, this);
    stack_t outer_handler_stack_{};
    struct sigaction outer_actions_[std::size(fault_signals)] = {};
    ucontext_t caller_{};
    ucontext_t worker_{};
    Stack caller_stack_;
    bool started_ = false;
    std::optional<Fault> fault_;
};

} // namespace

void forget_frames_from(const void* frame)
{
    forget_frames(Guard::work_stack_from(frame));
}

// Mapping a reservation and giving it back costs more than a short piece of work, such as one evaluation of the
// debugger's, takes: each thread keeps the last one that ended cleanly for its next run. The address sanitizer would
// find the marks of the frames that the last run left there, so under it every run gets a fresh one.
thread_local char* spare_reservation = nullptr;
#ifdef __SANITIZE_ADDRESS__
constexpr bool keeps_spare_reservation = false;
#else
constexpr bool keeps_spare_reservation = true;
#endif

std::optional<Fault> run_guarded(GuardedWork& work)
{
    char* reservation = std::exchange(spare_reservation, nullptr);
    if (!reservation)
        reservation = static_cast<char*>(reserve_pages(reservation_size));
    if (!reservation)
        return Fault{nullptr, true, true};
    std::optional<Fault> fault = Guard(work, reservation).run();
    if (fault || spare_reservation || !keeps_spare_reservation)
        release_pages(reservation, reservation_size);
    else
        spare_reservation = reservation;
    return fault;
}

} // namespace qz::platform
