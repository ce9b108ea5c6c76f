// Throwing, the rules by which handlers match, and the end of exceptions that nobody may have.
#include "support/runtime/cxx/thrown.h"

#include "support/runtime/cxx/destruction.h"
#include "support/runtime/cxx/machine.h"

#include <exception>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace qz {

const unsigned long cxx_exception_code = 0xE0515A43;
const unsigned exception_state_offset = 0x710; // in the thread block
const unsigned object_offset = 16;             // from its `Thrown`, which leaves it aligned

ExceptionState& exception_state()
{
    return *(ExceptionState*)(__thread_block() + exception_state_offset);
}

Thrown* thrown_in(const EXCEPTION_RECORD* record)
{
    if (record->ExceptionCode != cxx_exception_code || record->NumberParameters != 1)
        return 0;
    return (Thrown*)record->ExceptionInformation[0];
}

static void* allocate(unsigned size)
{
    void* block = calloc(1, size);
    if (!block)
        std::terminate();
    return block;
}

void copy_object(char* target, const void* source, unsigned size, Callable constructor)
{
    try {
        if (constructor.code)
            call_constructor(constructor, target, source);
        else
            memcpy(target, source, size);
    } catch (...) {
        std::terminate();
    }
}

// An object of a Pascal-family class is on the heap already, and is thrown itself.
static Thrown* make_thrown(const Descriptor* type, void* operand, Callable copy_constructor)
{
    Thrown* thrown = (Thrown*)allocate(object_offset + type->size);
    thrown->type = type;
    if (extended_class(type, layout::class_is_pascal)) {
        thrown->object = (char*)operand;
    } else {
        thrown->object = (char*)thrown + object_offset;
        copy_object(thrown->object, operand, type->size, copy_constructor);
    }
    return thrown;
}

static void release(Thrown* thrown)
{
    if (--thrown->references != 0)
        return;
    const ClassDescriptor* pascal_class = extended_class(thrown->type, layout::class_is_pascal);
    if (!pascal_class)
        destroy_object(thrown->object, thrown->type);
    else if (pascal_class->traits & layout::class_has_destructor)
        call_destructor(callable(pascal_class->destructor, pascal_class->destructor_flags), thrown->object,
                        destroy_and_free);
    free(thrown);
}

// The outermost frame ends the program when it does not take the exception; here there may be no frame at all.
static void start_flight(Thrown* thrown, const void* thrower)
{
    ++thrown->references;
    ++exception_state().flights;
    notify_debugger(event_throw, thrown->type, thrower);
    if (*(int*)__thread_block() != -1)
        RaiseException(cxx_exception_code, EXCEPTION_NONCONTINUABLE, 1, (const DWORD*)&thrown);
    begin_catch(thrown, 0);
    end_flight();
    std::terminate();
}

void end_flight()
{
    --exception_state().flights;
}

Catch* begin_catch(Thrown* thrown, Frame* frame)
{
    Catch* handler = (Catch*)allocate(sizeof(Catch));
    handler->outer = exception_state().newest_catch;
    handler->thrown = thrown;
    handler->frame = frame;
    exception_state().newest_catch = handler;
    return handler;
}

void end_catch()
{
    Catch ended = *exception_state().newest_catch;
    free(exception_state().newest_catch);
    exception_state().newest_catch = ended.outer;
    if (ended.parameter)
        destroy_object(ended.parameter, ended.parameter_type);
    release(ended.thrown);
}

// Matching

static const Descriptor* target_of(const Descriptor* pointer)
{
    return ((const DerivedDescriptor*)pointer)->target;
}

static unsigned target_qualifiers(const Descriptor* pointer)
{
    return pointer->kind & (layout::descriptor_to_const | layout::descriptor_to_volatile);
}

static bool is_pointer(const Descriptor* type)
{
    return type && type->is(layout::descriptor_pointer);
}

// Qualifiers may be added at a deeper level only where all levels above it are const.
static bool only_adds_qualifiers(const Descriptor* from, const Descriptor* to)
{
    if (target_qualifiers(from) & ~target_qualifiers(to))
        return false;
    if (same_type(target_of(from), target_of(to)))
        return true;
    return to->is(layout::descriptor_to_const) && is_pointer(target_of(from)) && is_pointer(target_of(to)) &&
           only_adds_qualifiers(target_of(from), target_of(to));
}

// Besides `void` and incomplete classes, only functions have no size.
static bool is_function(const Descriptor* type)
{
    return type && type->size == 0 && !type->is(layout::descriptor_class) && !type->is(layout::descriptor_array);
}

static bool convert_pointer(char*& pointer, const Descriptor* from, const Descriptor* to)
{
    if (target_qualifiers(from) & ~target_qualifiers(to))
        return false;
    if (to->is(layout::descriptor_to_void))
        return from->is(layout::descriptor_to_void) || !is_function(target_of(from));
    if (only_adds_qualifiers(from, to))
        return true;
    return target_of(from) && convert_to_base(pointer, target_of(from), target_of(to));
}

bool can_catch(const Descriptor* caught_type, const Thrown* thrown, char*& found)
{
    if (!is_pointer(thrown->type)) {
        found = thrown->object;
        return convert_to_base(found, thrown->type, caught_type);
    }
    found = *(char**)thrown->object;
    return is_pointer(caught_type) && convert_pointer(found, thrown->type, caught_type);
}

// Exception specifications

bool specification_allows(const Descriptor* const* specification, const Thrown* thrown)
{
    char* found;
    for (; *specification; ++specification)
        if (can_catch(*specification, thrown, found))
            return true;
    return false;
}

// Counts as a handler for as long as it lives.
struct ImplicitCatch {
    ImplicitCatch(Thrown* thrown)
    {
        begin_catch(thrown, 0);
        end_flight();
    }
    ~ImplicitCatch() { end_catch(); }
};

static void rethrow_if_allowed(const Descriptor* const* specification)
{
    if (specification_allows(specification, exception_state().newest_catch->thrown))
        throw;
}

void handle_unexpected(const Descriptor* const* specification, Thrown* thrown)
{
    ImplicitCatch handler(thrown);
    notify_debugger(event_unexpected, thrown->type, 0);
    try {
        std::unexpected();
    } catch (...) {
        rethrow_if_allowed(specification);
    }
    try {
        throw std::bad_exception();
    } catch (...) {
        rethrow_if_allowed(specification);
    }
    std::terminate();
}

// A cdecl function's return address lies below its first argument.
static const void* caller_of(const void* first_argument)
{
    return ((const void* const*)first_argument)[-1];
}

} // namespace qz

// The base table, the throw flags and the place in the source are not needed.
void _ThrowExceptionLDTC(void* type, void* operand, void*, void* copy_constructor, unsigned copy_flags, unsigned,
                         unsigned, unsigned char*, void*)
{
    qz::Callable copy = qz::callable(copy_constructor, copy_flags);
    qz::start_flight(qz::make_thrown((const qz::Descriptor*)type, operand, copy), qz::caller_of(&type));
}

void _ThrowException(void* type, void* operand, void*, void* copy_constructor, unsigned copy_flags, unsigned, unsigned,
                     unsigned char*)
{
    qz::Callable copy = qz::callable(copy_constructor, copy_flags);
    qz::start_flight(qz::make_thrown((const qz::Descriptor*)type, operand, copy), qz::caller_of(&type));
}

void _ReThrowException(unsigned line, unsigned char*)
{
    qz::Catch* handler = qz::exception_state().newest_catch;
    if (!handler)
        std::terminate();
    qz::start_flight(handler->thrown, qz::caller_of(&line));
}
