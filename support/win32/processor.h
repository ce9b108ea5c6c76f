// The emulated x86 of one process: a flat 32-bit machine in ring 3 with paging on. Everything that a thread owns is in
// `Registers`, so running another thread is running with other registers.
#pragma once

#include "support/win32/address_space.h"
#include "support/win32/watched_bytes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct uc_struct;
struct uc_context;

namespace qz::win32 {

constexpr uint32_t trap_flag = 0x100;
constexpr uint32_t direction_flag = 0x400;

constexpr uint16_t code_selector = 0x1B;
constexpr uint16_t data_selector = 0x23;
constexpr uint16_t thread_block_selector = 0x3B;

struct Registers {
    uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;
    uint32_t eip = 0;
    uint32_t eflags = 0;
    Address thread_block = 0; // the base of FS

    uint16_t x87_control = 0x27F; // as Windows starts a thread: double precision, exceptions masked
    uint16_t x87_status = 0;
    uint16_t x87_tags = 0xFFFF;
    std::array<std::array<uint8_t, 16>, 8> x87_stack{};
};

// Why the processor stopped: an interrupt vector, or the end of the slice.
enum class Vector : uint32_t {
    divide_error = 0,
    single_step = 1,
    breakpoint = 3,
    overflow = 4,
    bounds = 5,
    invalid_opcode = 6,
    general_protection = 13,
    page_fault = 14,
    x87_error = 16,
    host_call = 0x2E,
    end_of_slice = 0x100,
};

constexpr uint32_t host_call_length = 2; // of the `int` instruction

// Serves the host calls that need no more than the guest's stack, without the cost of leaving the emulator.
class QuickCalls {
public:
    // The value for EDX:EAX, or nothing to stop the processor with `Vector::host_call`.
    virtual std::optional<uint64_t> serve_quickly(uint32_t service, Address stack) noexcept = 0;

protected:
    ~QuickCalls() = default;
};

class Processor {
public:
    Processor(AddressSpace& memory, QuickCalls& quick_calls);
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Runs from the given registers and leaves the new ones there. After a fault they are exactly those before the
    // faulting instruction; after a trap EIP is behind it.
    Vector run(Registers& registers);

    // The access that caused the page fault just reported.
    AccessFault page_fault(const Registers& registers) const;

    // Whether the divide error just reported came from a divisor of 0, rather than a quotient too large.
    bool divided_by_zero(const Registers& registers) const;

    // For watches that page protections keep: the bits of the watches, by number, that the instruction at EIP touches
    // when it runs from the registers, told from its operands; where it cannot be decoded, from the access that
    // faulted. And whether the instruction pushes the flags, which then hold a trap flag set to run it alone.
    uint32_t watches_touched(const Registers& registers, AccessFault fault, std::span<const DataWatch> watches) const;
    bool pushes_flags(const Registers& registers) const;

    // From now on a run ends after a bounded amount of work, and `interrupt` ends it exactly. This slows the guest,
    // so it is off until needed, except in a build that leaves the emulator's internals alone.
    void use_slices();

    // Whether the processor watches the bytes of debug registers itself; where it cannot, they are watched by the
    // protection of their pages.
    static bool watches_bytes();
    // The pages that any thread's watches touch, and those of them that watches of reads touch; accesses to them are
    // checked against the running thread's watches.
    void watch_pages(std::vector<Address> pages, std::vector<Address> read_pages);
    // The running thread's watches, for the runs from now on.
    void set_watches(std::span<const DataWatch> watches);
    // After a page fault: the access to watched bytes that ended the run before its instruction, if that was the cause.
    const std::optional<AccessFault>& watch_hit() const { return watched_.hit; }
    // While the instruction of a hit runs alone, the accesses to watched bytes go ahead. Ending that gives the bits of
    // the watches, by number, that they touched.
    void let_watched_accesses_through();
    uint32_t stop_letting_through();

    // Ends the current run soon, as though its slice were over: the one call that another host thread may make. The
    // run ends where a block of instructions is about to begin, with every instruction before it done once and none
    // after it begun. With slices a request that comes between runs ends the next run at its first block; without
    // them it is lost, and the caller asks again. An unsliced run stops so because its translated code is kept from
    // looking for stops within a block (see processor.cpp); a build that cannot keep it from that runs sliced from
    // the start.
    void interrupt() noexcept;

private:
    void enter_user_mode();
    void load(const Registers& registers);
    void save(Registers& registers) const;
    uint32_t read(int name) const;
    void write(int name, uint32_t value);
    void forget_code(Address start, Address end);
    void forget_translations();
    void drop_stale_caches();
    void stop(Vector vector);
    void on_interrupt(Vector vector);
    void on_block();

    AddressSpace& memory_;
    QuickCalls& quick_calls_;
    uc_struct* engine_ = nullptr;
    uc_context* clean_state_ = nullptr;
    Vector stop_vector_ = Vector::end_of_slice;
    std::atomic<bool> sliced_ = false;
    uint32_t blocks_left_ = 0;
    WatchedBytes watched_;
    std::atomic<bool> interrupt_requested_ = false;   // set by another host thread, taken at the next block
    std::array<Address, 2> last_code_pages_ = {1, 1}; // where the block seen last began and ended; 1 is no page
};

} // namespace qz::win32
