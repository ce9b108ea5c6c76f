// Runs a piece of work on a large stack of its own, and turns a hardware fault inside it into a result.
#pragma once

#include <optional>

namespace qz::platform {

struct Fault {
    const void* instruction;
    bool is_stack_overflow;
    bool stack_unavailable = false; // the work never ran: there was no memory for its stack
};

class GuardedWork {
public:
    // `stack_end` is the lowest address that the stack can reach. No exception may leave this function.
    virtual void run(const char* stack_end) = 0;

    // Called inside the signal handler for a refused access; after `true` the instruction is repeated.
    virtual bool repair_access(const void* /*address*/) { return false; }

protected:
    ~GuardedWork() = default;
};

// After a fault the frames of the work are dropped without being unwound. Runs may nest, and threads may run them at
// once. The first run in the process takes over the handling of the processor's fault signals and hands every fault
// outside a run to the handler that was there before it; a handler installed later must do the same for guarded runs
// to go on catching faults.
std::optional<Fault> run_guarded(GuardedWork& work);

// Called inside the work before an exception leaves `frame`, which lets the address sanitizer forget the marks of every
// frame from there up. It does that itself only while they are less than a few dozen megabytes deep.
void forget_frames_from(const void* frame);

} // namespace qz::platform
