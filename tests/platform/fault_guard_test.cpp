#include "platform/fault_guard.h"
#include "platform/pages.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace qz::platform {
namespace {

// ---- Work that faults in each way that the guard must catch

char* page_with(PageAccess access)
{
    char* page = static_cast<char*>(reserve_pages(page_size));
    protect_pages(page, page_size, access);
    return page;
}

char* forbidden_page()
{
    static char* page = page_with(PageAccess::none);
    return page;
}

void read_forbidden_page()
{
    static_cast<void>(*static_cast<volatile char*>(forbidden_page()));
}

void write_read_only_page()
{
    static char* page = page_with(PageAccess::read);
    *static_cast<volatile char*>(page) = 1;
}

// The processor, not the undefined-behaviour sanitizer, must see this one.
__attribute__((no_sanitize("undefined"))) void divide_by_zero()
{
    volatile int dividend = 7;
    volatile int zero = 0;
    volatile int quotient = dividend / zero;
    static_cast<void>(quotient);
}

void run_invalid_instruction()
{
    __builtin_trap();
}

// Each frame touches one byte of a large array, so that the stack runs out soon without being filled.
int recurse(int depth)
{
    volatile char frame[1 << 16];
    frame[0] = static_cast<char>(depth);
    if (depth < 0)
        return 0;
    return recurse(depth + 1) + frame[0];
}

void overflow_stack()
{
    static_cast<void>(recurse(0));
}

struct Work final : GuardedWork {
    explicit Work(std::function<void()> body) : body(std::move(body)) {}
    void run(const char* stack_end) override
    {
        ran_above_stack_end = static_cast<const char*>(__builtin_frame_address(0)) > stack_end;
        body();
    }

    std::function<void()> body;
    bool ran_above_stack_end = false;
};

std::optional<Fault> run_guarded(void (*body)())
{
    Work work(body);
    return run_guarded(work);
}

bool same_signal_mask(const sigset_t& first, const sigset_t& second)
{
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&first, signal) != sigismember(&second, signal))
            return false;
    return true;
}

sigset_t signal_mask()
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

struct FaultCase {
    const char* name;
    void (*body)();
    bool is_stack_overflow;
};

constexpr FaultCase fault_cases[] = {
    {"a write to a read-only page", write_read_only_page, false},
    {"a read of a page that may not be read", read_forbidden_page, false},
    {"a divide by zero", divide_by_zero, false},
    {"an invalid instruction", run_invalid_instruction, false},
    {"a stack overflow", overflow_stack, true},
};

TEST(FaultGuard, CatchesEachFaultRunAfterRunAndLeavesTheSignalMaskAsItWas)
{
    const sigset_t mask = signal_mask();
    for (int round = 0; round < 2; ++round) {
        for (const FaultCase& fault_case : fault_cases) {
            SCOPED_TRACE(fault_case.name);
            std::optional<Fault> fault = run_guarded(fault_case.body);
            ASSERT_TRUE(fault);
            EXPECT_EQ(fault->is_stack_overflow, fault_case.is_stack_overflow);
            EXPECT_NE(fault->instruction, nullptr);
            EXPECT_TRUE(same_signal_mask(signal_mask(), mask));

            Work clean([] {});
            EXPECT_FALSE(run_guarded(clean));
            EXPECT_TRUE(clean.ran_above_stack_end);
        }
    }
}

// The address space that the process has mapped, in kilobytes.
long mapped_kilobytes()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long size = -1;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %ld", &size) == 1)
            break;
    if (status)
        std::fclose(status);
    return size;
}

// A thread keeps the stack of its last clean run for the next one, and gives it back when it ends: threads that come
// and go, one after another, leave no stack behind (each is a quarter of a gigabyte of address space).
TEST(FaultGuard, AThreadThatEndsGivesBackTheStackItKept)
{
    const auto run_on_a_thread = [] {
        std::thread([] {
            Work clean([] {});
            EXPECT_FALSE(run_guarded(clean));
        }).join();
    };
    run_on_a_thread();
    const long before = mapped_kilobytes();
    for (int i = 0; i < 16; ++i)
        run_on_a_thread();
    const long growth = mapped_kilobytes() - before;
    EXPECT_LT(growth, 256L << 10) << "the threads left " << growth << " KB mapped";
}

// Writes to a page that may not be written.
struct Trespasser final : GuardedWork {
    void run(const char*) override { *page = 7; }

    bool repair_access(const void* address) override
    {
        return repairs && address == page && protect_pages(const_cast<char*>(page), page_size, PageAccess::read_write);
    }

    volatile char* page = static_cast<char*>(reserve_pages(page_size));
    bool repairs = false;
};

TEST(FaultGuard, ReportsAFaultOrRepeatsTheRepairedAccess)
{
    Trespasser work;
    protect_pages(const_cast<char*>(work.page), page_size, PageAccess::read);
    for (int round = 0; round < 2; ++round) {
        std::optional<Fault> fault = run_guarded(work);
        ASSERT_TRUE(fault);
        EXPECT_FALSE(fault->is_stack_overflow);
    }
    work.repairs = true;
    EXPECT_FALSE(run_guarded(work));
    EXPECT_EQ(char{*work.page}, 7);
}

TEST(FaultGuard, AFaultInANestedRunEndsOnlyThatRun)
{
    std::optional<Fault> inner;
    bool went_on = false;
    Work outer([&] {
        inner = run_guarded(overflow_stack);
        went_on = true;
    });
    EXPECT_FALSE(run_guarded(outer));
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->is_stack_overflow);
    EXPECT_TRUE(went_on);

    Work faulting_outer([&] {
        inner = run_guarded([] {});
        divide_by_zero();
    });
    std::optional<Fault> fault = run_guarded(faulting_outer);
    EXPECT_FALSE(inner);
    ASSERT_TRUE(fault);
    EXPECT_FALSE(fault->is_stack_overflow);
}

// ---- Faults outside any guarded run reach what handled them before the guard came

constexpr int exit_with_details = 100;
constexpr int exit_plain = 50;

void handle_with_details(int signal, siginfo_t* details, void*)
{
    const bool as_sent = details->si_signo == signal && (signal != SIGSEGV || details->si_addr == forbidden_page());
    _exit(as_sent ? exit_with_details + signal : 1);
}

void handle_plainly(int signal)
{
    _exit(exit_plain + signal);
}

void install_handler_with_details(int signal)
{
    struct sigaction action = {};
    action.sa_sigaction = handle_with_details;
    action.sa_flags = SA_SIGINFO;
    sigaction(signal, &action, nullptr);
}

void install_plain_handler(int signal)
{
    struct sigaction action = {};
    action.sa_handler = handle_plainly;
    sigaction(signal, &action, nullptr);
}

void read_forbidden_page_on_another_thread_during_a_guarded_run()
{
    Work work([] { std::thread(read_forbidden_page).join(); });
    static_cast<void>(run_guarded(work));
}

struct PassOnCase {
    const char* name;
    void (*install)();
    void (*fault)();
    std::function<bool(int)> ends_as_expected;
    const char* output = "";
};

// A process under the address sanitizer has the sanitizer's handler for a bad access, and reports it.
#ifdef __SANITIZE_ADDRESS__
const PassOnCase to_the_process_handler = {"a bad read, to the sanitizer's handler", [] {}, read_forbidden_page,
                                           testing::ExitedWithCode(1), "AddressSanitizer: SEGV"};
#else
const PassOnCase to_the_process_handler = {"a bad read, to the default action", [] {}, read_forbidden_page,
                                           testing::KilledBySignal(SIGSEGV)};
#endif

const PassOnCase pass_on_cases[] = {
    {"a bad read, to a handler that takes details", [] { install_handler_with_details(SIGSEGV); }, read_forbidden_page,
     testing::ExitedWithCode(exit_with_details + SIGSEGV)},
    {"a divide by zero, to a plain handler", [] { install_plain_handler(SIGFPE); }, divide_by_zero,
     testing::ExitedWithCode(exit_plain + SIGFPE)},
    {"a sent signal, to a handler", [] { install_handler_with_details(SIGBUS); }, [] { raise(SIGBUS); },
     testing::ExitedWithCode(exit_with_details + SIGBUS)},
    {"an invalid instruction, to the default action", [] {}, run_invalid_instruction, testing::KilledBySignal(SIGILL)},
    {"a sent signal, to the default action", [] {}, [] { raise(SIGILL); }, testing::KilledBySignal(SIGILL)},
    {"a fault on another thread while this one runs guarded work", [] { install_handler_with_details(SIGSEGV); },
     read_forbidden_page_on_another_thread_during_a_guarded_run, testing::ExitedWithCode(exit_with_details + SIGSEGV)},
};

// The dying process of a case: the handler before the guard's, a clean guarded run, then the fault.
[[noreturn]] void fault_after_a_guarded_run(const PassOnCase& pass_on_case)
{
    const rlimit no_core_file = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core_file);
    pass_on_case.install();
    Work clean([] {});
    if (run_guarded(clean))
        _exit(2);
    pass_on_case.fault();
    _exit(0);
}

TEST(FaultGuard, PassesAFaultOutsideItsRunsToTheHandlerThatWasThereBefore)
{
    // Each case needs a process in which the guard's handler is not yet set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const PassOnCase& pass_on_case : pass_on_cases) {
        SCOPED_TRACE(pass_on_case.name);
        EXPECT_EXIT(fault_after_a_guarded_run(pass_on_case), pass_on_case.ends_as_expected, pass_on_case.output);
    }
}

} // namespace
} // namespace qz::platform
