// The handler of every compiled function's exception frame. The system calls it twice: first to search the contexts
// that enclose the function's current position, with nothing unwound yet; then, once an outer frame has taken the
// exception, to leave all those contexts.
#include "support/runtime/cxx/destruction.h"
#include "support/runtime/cxx/thrown.h"

#include <exception>
#include <windows.h>

// With -xv, filters read these instead of their frame; without it they could not be named here.
#pragma option -xv
void* __exception_info;
unsigned long __exception_code;

// With -xdg, the count of a program that has one thread.
unsigned _DestructorCount;
unsigned* _DestructorCountPtr = &_DestructorCount;

namespace qz {

struct HandlerEntry {
    void* code;
    const Descriptor* type;
    unsigned flags;
    void* copy_constructor;
    unsigned copy_flags;
};

struct CatchTable {
    int parameter_offset;
    unsigned parameter_size;
    HandlerEntry handlers[1];
};

struct Context {
    unsigned short outer;
    unsigned short kind;
    union {
        void* filter;
        int constant_filter;
        const CatchTable* catch_table;
        int base_count;
    };
    union {
        void* handler;
        const CleanupEntry* run;
    };
};

struct ContextTable {
    const Descriptor* const* specification;
    int frame_offset;
};

struct Frame {
    Frame* link;
    void* handler;
    const ContextTable* table;
    char* stack_pointer;
    unsigned short context_index;
    unsigned short abnormal_termination;
    unsigned long exception_code;
    EXCEPTION_POINTERS* exception_info;
    int count;

    const Context* context(unsigned index) const { return (const Context*)((const char*)table + index); }
    char* frame_pointer() { return (char*)this - table->frame_offset; }
    bool is_outermost() const { return link == (Frame*)-1; }
};

enum Disposition { continue_execution = 0, continue_search = 1 };
enum Cause { compiled_jump, exception_in_flight };

const unsigned long record_is_unwinding = 2;

// Unwinding

// Lowers the frame's count to the base, and gives the units that were above it.
static int take_units(Frame* frame, const Context* region)
{
    int* count = &frame->count;
    int base = region->base_count;
    if (region->run->flags & (layout::entry_count_in_thread | layout::entry_count_in_variable)) {
        int* stack_base = ((int**)__thread_block())[1];
        count = region->run->flags & layout::entry_count_in_thread ? stack_base - 1 : (int*)_DestructorCountPtr;
        base += frame->count;
    }
    int units = *count - base;
    if (units > 0)
        *count = base;
    return units;
}

static void destroy_contents(Frame* frame, const Context* context, Unwinding during = not_unwinding)
{
    if (context->kind == layout::context_handler)
        end_catch();
    else if (context->kind == layout::context_cleanup && context->run)
        destroy_run(context->run, take_units(frame, context), frame->frame_pointer(), during);
}

static void destroy_contents_or_terminate(Frame* frame, const Context* context)
{
    try {
        destroy_contents(frame, context, unwinding);
    } catch (...) {
        std::terminate();
    }
}

static void run_finally(Frame* frame, const Context* context)
{
    unsigned short outer_flag = frame->abnormal_termination;
    frame->abnormal_termination = 1;
    __call_in_frame(context->handler, frame->frame_pointer());
    frame->abnormal_termination = outer_flag;
}

// A context counts as left before anything runs for it, so nothing runs twice.
static void unwind_frame(Frame* frame, unsigned target_index, Cause cause)
{
    while (frame->context_index != target_index && frame->context_index != 0) {
        const Context* context = frame->context(frame->context_index);
        frame->context_index = context->outer;
        if (context->kind == layout::context_finally)
            run_finally(frame, context);
        else if (cause == exception_in_flight)
            destroy_contents_or_terminate(frame, context);
        else
            destroy_contents(frame, context);
        frame->context_index = context->outer;
    }
}

// No function between the dispatcher and this one may have a frame of its own, which would be unwound too.
static void unwind_to(Frame* frame, unsigned index, EXCEPTION_RECORD* record)
{
    RtlUnwind(frame, 0, record, 0);
    unwind_frame(frame, index, exception_in_flight);
    frame->abnormal_termination = 0;
}

// Searching

static void initialize_parameter(Catch* running, char* parameter, const HandlerEntry* handler, char* found)
{
    const Thrown* thrown = running->thrown;
    if (thrown->type->is(layout::descriptor_pointer)) {
        running->converted_pointer = found;
        found = same_type(thrown->type, handler->type) ? thrown->object : (char*)&running->converted_pointer;
    }
    if (handler->flags & layout::handler_by_reference) {
        *(char**)parameter = found;
        return;
    }
    copy_object(parameter, found, handler->type->size, callable(handler->copy_constructor, handler->copy_flags));
    running->parameter = parameter;
    running->parameter_type = handler->type;
}

// Returns only if no handler of the `try` takes the exception.
static void try_handlers(Frame* frame, unsigned index, EXCEPTION_RECORD* record, Thrown* thrown)
{
    const CatchTable* table = frame->context(index)->catch_table;
    const HandlerEntry* handler = table->handlers;
    char* found = 0;
    while (handler->code && handler->type && !can_catch(handler->type, thrown, found))
        ++handler;
    if (!handler->code)
        return;

    unwind_to(frame, index, record);
    Catch* running = begin_catch(thrown, frame);
    frame->context_index = (unsigned short)(index + layout::handler_index_step);
    if (handler->type && table->parameter_offset)
        initialize_parameter(running, frame->frame_pointer() + table->parameter_offset, handler, found);
    end_flight();
    notify_debugger(event_catch, thrown->type, handler->code);
    __enter_frame(handler->code, frame->frame_pointer(), frame->stack_pointer);
}

static int run_filter(Frame* frame, const Context* context, EXCEPTION_POINTERS* pointers)
{
    __exception_code = frame->exception_code = pointers->ExceptionRecord->ExceptionCode;
    __exception_info = frame->exception_info = pointers;
    if (context->kind == layout::context_constant_filter)
        return context->constant_filter;
    return __call_in_frame(context->filter, frame->frame_pointer());
}

static void enter_except_block(Frame* frame, const Context* context, EXCEPTION_RECORD* record)
{
    unwind_to(frame, context->outer, record);
    frame->exception_code = record->ExceptionCode;
    Thrown* thrown = thrown_in(record);
    if (thrown) {
        begin_catch(thrown, frame);
        end_flight();
        end_catch();
    }
    __enter_frame(context->handler, frame->frame_pointer(), frame->stack_pointer);
}

// No `try` of the function has taken the exception.
static void leave_function(Frame* frame, EXCEPTION_RECORD* record, Thrown* thrown)
{
    const Descriptor* const* specification = frame->table->specification;
    if (specification && !specification_allows(specification, thrown)) {
        unwind_to(frame, 0, record);
        handle_unexpected(specification, thrown);
    }
    if (frame->is_outermost()) {
        begin_catch(thrown, frame);
        end_flight();
        std::terminate();
    }
}

// A catch handler, even `catch (...)`, takes only C++ exceptions; a filter sees all.
static Disposition search_frame(Frame* frame, EXCEPTION_POINTERS* pointers)
{
    EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    Thrown* thrown = thrown_in(record);
    for (unsigned index = frame->context_index; index != 0; index = frame->context(index)->outer) {
        const Context* context = frame->context(index);
        if (context->kind == layout::context_try && thrown) {
            try_handlers(frame, index, record, thrown);
        } else if (context->kind == layout::context_filter || context->kind == layout::context_constant_filter) {
            int verdict = run_filter(frame, context, pointers);
            if (verdict < 0)
                return continue_execution;
            if (verdict > 0)
                enter_except_block(frame, context, record);
        }
    }
    if (thrown)
        leave_function(frame, record, thrown);
    return continue_search;
}

} // namespace qz

extern "C" int _ExceptionHandler(void* record, void* frame, void* context, void*)
{
    EXCEPTION_POINTERS pointers;
    pointers.ExceptionRecord = (EXCEPTION_RECORD*)record;
    pointers.ContextRecord = (CONTEXT*)context;
    if (!(pointers.ExceptionRecord->ExceptionFlags & qz::record_is_unwinding))
        return qz::search_frame((qz::Frame*)frame, &pointers);
    qz::unwind_frame((qz::Frame*)frame, 0, qz::exception_in_flight);
    return qz::continue_search;
}

extern "C" void _Local_unwind(void* frame, unsigned index)
{
    qz::unwind_frame((qz::Frame*)frame, index, qz::compiled_jump);
}

extern "C" void _Return_unwind(void* frame)
{
    qz::unwind_frame((qz::Frame*)frame, 0, qz::compiled_jump);
    *(qz::Frame**)__thread_block() = ((qz::Frame*)frame)->link;
}

// The handler's own objects are gone, so the contexts down to the handler's hold nothing.
void _CatchCleanup()
{
    qz::Frame* frame = qz::exception_state().newest_catch->frame;
    const qz::Context* context = frame->context(frame->context_index);
    while (context->kind != qz::layout::context_handler)
        context = frame->context(context->outer);
    frame->context_index = context->outer;
    qz::end_catch();
}
