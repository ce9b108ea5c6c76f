// The steps that need assembler (helpers/transfers.asm), and calls of members whose convention is known only from a
// table.
#ifndef QZ_RUNTIME_MACHINE_H
#define QZ_RUNTIME_MACHINE_H

extern "C" {

char* __thread_block();

// Calls a function of any convention. The first word ends up on top of the stack and in EAX.
void __call_any(void* function, const void* first, const void* second, const void* third);

// Calls a filter or a `__finally` block with the EBP of its function.
int __call_in_frame(void* code, char* frame_pointer);

// Goes on at a handler, and gives up everything on the stack below `stack_pointer`.
void __enter_frame(void* code, char* frame_pointer, char* stack_pointer);
}

namespace qz {

// A function and its `layout::CallFlag` word.
struct Callable {
    void* code;
    unsigned flags;
};

enum DestructorMode { destroy_base = 0, destroy_complete = 2, destroy_and_free = 3 };

Callable callable(void* code, unsigned flags);

// Without a source this is the default constructor. `operator=` is called like a copy constructor.
void call_constructor(Callable constructor, void* object, const void* source);
void call_destructor(Callable destructor, void* object, DestructorMode mode);
void call_deallocator(Callable deallocator, void* block, unsigned size);

} // namespace qz

#endif
