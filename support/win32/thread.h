// Guest threads and the other things that a handle can name.
#pragma once

#include "support/win32/processor.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace qz::win32 {

// Offsets in the thread block, which the guest reaches through FS.
namespace thread_block {
constexpr uint32_t handler_chain = 0x00;
constexpr uint32_t stack_base = 0x04;
constexpr uint32_t stack_limit = 0x08;
constexpr uint32_t self = 0x18;
constexpr uint32_t thread_id = 0x24;
constexpr uint32_t module_storage_array = 0x2C; // points to `module_storage`
constexpr uint32_t last_error = 0x34;
constexpr uint32_t c_errno = 0x700;
constexpr uint32_t cxx_exception_state = 0x710; // left to the C++ run time, whose copies in all modules share it
constexpr uint32_t module_storage = 0x800;      // for each module, the address of the thread's copy of its variables
constexpr uint32_t module_storage_count = 256;
constexpr uint32_t tls_slots = 0xE10;
constexpr uint32_t tls_slot_count = 64;
} // namespace thread_block

constexpr Address end_of_handler_chain = 0xFFFFFFFF;

// Something to wait for. An event is no more than this; a thread is signalled when it has ended.
struct Waitable {
    bool signalled = false;
    bool resets_itself = false; // when it has released one waiter
    virtual ~Waitable() = default;

    // Something outside the process, such as another program, that signals it; the scheduler looks again from time
    // to time.
    virtual bool is_outside() const { return false; }
    virtual void look_again() {}
};

using Clock = std::chrono::steady_clock;

struct Wait {
    std::shared_ptr<Waitable> object; // none for a sleep
    std::optional<Clock::time_point> deadline;
};

struct Thread : Waitable {
    static constexpr uint32_t still_active = 259;

    uint32_t id = 0;
    Address start_address = 0; // of its routine
    Registers registers;
    AddressRange stack;
    // The lowest page of the stack refuses every access while it stands guard. The first overflow reaches it and
    // lifts the guard, which leaves the dispatcher that page to reach a handler on; after that the stack has none.
    bool has_stack_guard = false;
    uint32_t suspend_count = 0;
    std::optional<Wait> wait; // while the thread is parked
    uint32_t exit_code = still_active;
    std::array<uint32_t, 6> debug_registers{}; // DR0 to DR3, DR6 and DR7, which only a debugger sets

    Address block() const { return registers.thread_block; }
};

} // namespace qz::win32
