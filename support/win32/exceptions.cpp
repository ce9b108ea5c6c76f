// The layouts of EXCEPTION_RECORD and CONTEXT, and the meaning of the processor's vectors.
#include "support/win32/exceptions.h"

#include <algorithm>

namespace qz::win32 {
namespace {

struct ExceptionRecord {
    ExceptionCode code;
    uint32_t flags;
    Address nested;
    Address address;
    uint32_t parameter_count;
    uint32_t parameters[Exception::max_parameters];
};

// The x87 state stays in the processor while a handler runs, so its part of the record is unused.
struct ContextRecord {
    uint32_t valid_parts;
    uint32_t debug_registers[6];
    uint8_t x87_state[112];
    uint32_t gs, fs, es, ds;
    uint32_t edi, esi, ebx, edx, ecx, eax;
    uint32_t ebp, eip, cs, eflags, esp, ss;
};

constexpr uint32_t control_integer_and_segment_parts = 0x10007;

// What the dispatcher finds at ESP.
struct DispatcherFrame {
    Address record_address;
    Address context_address;
    ExceptionRecord record;
    ContextRecord context;
};

ContextRecord context_of(const Registers& r)
{
    return {control_integer_and_segment_parts,
            {},
            {},
            0,
            thread_block_selector,
            data_selector,
            data_selector,
            r.edi,
            r.esi,
            r.ebx,
            r.edx,
            r.ecx,
            r.eax,
            r.ebp,
            r.eip,
            code_selector,
            r.eflags,
            r.esp,
            data_selector};
}

ExceptionRecord record_of(const Exception& exception)
{
    ExceptionRecord record{exception.code, exception.flags, 0, exception.address, 0, {}};
    for (uint32_t parameter : exception.parameters)
        record.parameters[record.parameter_count++] = parameter;
    return record;
}

// The first of the x87 exceptions that are pending and unmasked, as Windows names them.
ExceptionCode x87_code(const Registers& registers)
{
    constexpr uint16_t invalid = 0x01, denormal = 0x02, zero_divide = 0x04, overflow = 0x08, underflow = 0x10,
                       inexact = 0x20, stack_fault = 0x40;
    const uint16_t raised = registers.x87_status & ~registers.x87_control & 0x3F;
    if (raised & invalid)
        return registers.x87_status & stack_fault ? ExceptionCode::float_stack_check
                                                  : ExceptionCode::float_invalid_operation;
    if (raised & denormal)
        return ExceptionCode::float_denormal_operand;
    if (raised & zero_divide)
        return ExceptionCode::float_divide_by_zero;
    if (raised & overflow)
        return ExceptionCode::float_overflow;
    if (raised & underflow)
        return ExceptionCode::float_underflow;
    if (raised & inexact)
        return ExceptionCode::float_inexact_result;
    return ExceptionCode::float_invalid_operation;
}

ExceptionCode code_for(Vector vector)
{
    switch (vector) {
    case Vector::divide_error: return ExceptionCode::integer_divide_by_zero;
    case Vector::single_step: return ExceptionCode::single_step;
    case Vector::breakpoint: return ExceptionCode::breakpoint;
    case Vector::overflow: return ExceptionCode::integer_overflow;
    case Vector::bounds: return ExceptionCode::array_bounds_exceeded;
    case Vector::invalid_opcode: return ExceptionCode::illegal_instruction;
    case Vector::x87_error: return ExceptionCode::float_invalid_operation;
    default: return ExceptionCode::privileged_instruction;
    }
}

} // namespace

Exception access_violation(AddressSpace& memory, Thread& thread, AccessFault fault)
{
    const bool is_on_guard = thread.has_stack_guard && fault.address - thread.stack.start < page_size;
    if (is_on_guard) {
        memory.protect({thread.stack.start, page_size}, Protection::read_write);
        thread.has_stack_guard = false;
    }
    const bool is_below_stack = thread.stack.start - fault.address - 1 < allocation_granularity;
    return {is_on_guard || is_below_stack ? ExceptionCode::stack_overflow : ExceptionCode::access_violation,
            0,
            thread.registers.eip,
            {static_cast<uint32_t>(fault.access), fault.address}};
}

Exception exception_for(Vector vector, const Processor& processor, AddressSpace& memory, Thread& thread)
{
    Registers& registers = thread.registers;
    if (vector == Vector::page_fault)
        return access_violation(memory, thread, processor.page_fault(registers));
    if (vector == Vector::single_step)
        registers.eflags &= ~trap_flag;
    if (vector == Vector::divide_error && !processor.divided_by_zero(registers))
        return {ExceptionCode::integer_overflow, 0, registers.eip};
    if (vector == Vector::x87_error)
        return {x87_code(registers), 0, registers.eip};
    // EIP stays behind the int3, as a debugger expects; the guest's own handlers see it on the int3.
    return {code_for(vector), 0, vector == Vector::breakpoint ? registers.eip - 1 : registers.eip};
}

bool enter_dispatcher(AddressSpace& memory, Thread& thread, const Exception& exception, Address dispatcher)
{
    Registers& registers = thread.registers;
    const Address frame = (registers.esp - sizeof(DispatcherFrame)) & ~3u;
    if (!memory.allows({frame, sizeof(DispatcherFrame)}, Access::write))
        return false;
    memory.store(frame, DispatcherFrame{frame + Address{offsetof(DispatcherFrame, record)},
                                        frame + Address{offsetof(DispatcherFrame, context)}, record_of(exception),
                                        context_of(registers)});
    registers.esp = frame;
    registers.eip = dispatcher;
    registers.eflags &= ~(trap_flag | direction_flag);
    return true;
}

std::vector<uint32_t> load_exception_parameters(const AddressSpace& memory, Address first, uint32_t count)
{
    std::vector<uint32_t> parameters;
    for (uint32_t i = 0; i < std::min(count, Exception::max_parameters); ++i)
        parameters.push_back(memory.load<uint32_t>(first + 4 * i));
    return parameters;
}

Exception load_exception_record(const AddressSpace& memory, Address address)
{
    const auto record = memory.load<ExceptionRecord>(address);
    return {record.code, record.flags, record.address,
            load_exception_parameters(memory, address + offsetof(ExceptionRecord, parameters), record.parameter_count)};
}

void load_context(const AddressSpace& memory, Address address, Registers& registers)
{
    const auto context = memory.load<ContextRecord>(address);
    registers.eax = context.eax;
    registers.ecx = context.ecx;
    registers.edx = context.edx;
    registers.ebx = context.ebx;
    registers.esp = context.esp;
    registers.ebp = context.ebp;
    registers.esi = context.esi;
    registers.edi = context.edi;
    registers.eip = context.eip;
    registers.eflags = context.eflags;
}

} // namespace qz::win32
