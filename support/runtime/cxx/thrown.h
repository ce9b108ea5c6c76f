// C++ exceptions in flight and in handlers. A throw is a structured exception whose one parameter is a `Thrown`.
#ifndef QZ_RUNTIME_THROWN_H
#define QZ_RUNTIME_THROWN_H

#include "support/runtime/cxx/descriptors.h"
#include "support/runtime/cxx/machine.h"

#include <excpt.h>

namespace qz {

struct Frame;

// The object lives as long as a flight or a handler refers to it.
struct Thrown {
    const Descriptor* type;
    char* object;
    int references;
};

// A running handler.
struct Catch {
    Catch* outer;
    Thrown* thrown;
    Frame* frame;
    char* parameter; // when it is to be destroyed with the handler
    const Descriptor* parameter_type;
    char* converted_pointer; // what a reference to a pointer of another type is bound to
};

// One for each thread, shared by all images of the process.
struct ExceptionState {
    Catch* newest_catch;
    int flights;
};

ExceptionState& exception_state();

// Null for an exception that is not a C++ one.
Thrown* thrown_in(const EXCEPTION_RECORD* record);

// Whether a handler for the type takes the exception. `found` is then the address of the caught subobject or, when a
// pointer was thrown, the converted pointer.
bool can_catch(const Descriptor* caught_type, const Thrown* thrown, char*& found);

// With the copy constructor, or bytewise without one. An exception from it ends the program.
void copy_object(char* target, const void* source, unsigned size, Callable constructor);

// The handler takes over the flight's reference; `end_flight` follows once it has its parameter.
Catch* begin_catch(Thrown* thrown, Frame* frame);
void end_flight();
void end_catch();

// The exception has left a function whose specification, a list that ends in null, may not allow it.
bool specification_allows(const Descriptor* const* specification, const Thrown* thrown);
void handle_unexpected(const Descriptor* const* specification, Thrown* thrown);

enum DebuggerEvent { event_throw = 1, event_catch = 2, event_destructor = 3, event_unexpected = 4, event_terminated = 5 };

// Does nothing unless a debugger has asked for these events.
void notify_debugger(DebuggerEvent event, const Descriptor* type, const void* code);

} // namespace qz

#endif
