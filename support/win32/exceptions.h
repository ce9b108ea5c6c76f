// Structured exceptions as the guest sees them: the records, and how one is handed to a thread's dispatcher.
#pragma once

#include "support/win32/thread.h"

#include <vector>

namespace qz::win32 {

enum class ExceptionCode : uint32_t {
    breakpoint = 0x80000003,
    single_step = 0x80000004,
    access_violation = 0xC0000005,
    illegal_instruction = 0xC000001D,
    array_bounds_exceeded = 0xC000008C,
    float_denormal_operand = 0xC000008D,
    float_divide_by_zero = 0xC000008E,
    float_inexact_result = 0xC000008F,
    float_invalid_operation = 0xC0000090,
    float_overflow = 0xC0000091,
    float_stack_check = 0xC0000092,
    float_underflow = 0xC0000093,
    integer_divide_by_zero = 0xC0000094,
    integer_overflow = 0xC0000095,
    privileged_instruction = 0xC0000096,
    stack_overflow = 0xC00000FD,
    heap_corruption = 0xC0000374,
};

// A host call throws this to raise the exception in its caller. The code may be any number that a guest chooses.
struct Exception {
    static constexpr uint32_t noncontinuable = 1;
    static constexpr uint32_t max_parameters = 15;

    ExceptionCode code{};
    uint32_t flags = 0;
    Address address = 0;
    std::vector<uint32_t> parameters = {};
};

// The exception for an access to a bad address: a stack overflow where it lies on the thread's guard page, which it
// then lifts, or just below the stack; an access violation elsewhere.
Exception access_violation(AddressSpace& memory, Thread& thread, AccessFault fault);

// The exception for a processor fault or trap. Sets the thread's EIP to the place that Windows reports to a debugger:
// behind a breakpoint, and on the instruction that faulted.
Exception exception_for(Vector vector, const Processor& processor, AddressSpace& memory, Thread& thread);

// Pushes the exception record and the context and continues the thread in the dispatcher. False, and nothing changed,
// when its stack has no room for them.
bool enter_dispatcher(AddressSpace& memory, Thread& thread, const Exception& exception, Address dispatcher);

Exception load_exception_record(const AddressSpace& memory, Address record);
std::vector<uint32_t> load_exception_parameters(const AddressSpace& memory, Address first, uint32_t count);

// Sets the general registers, the flags and EIP from a CONTEXT record.
void load_context(const AddressSpace& memory, Address context, Registers& registers);

} // namespace qz::win32
