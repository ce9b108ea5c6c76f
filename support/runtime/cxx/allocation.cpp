// The plain `new` and `delete`. A program may replace any form, so the forms that call these are modules of their own.
#include <new>
#include <stdlib.h>

namespace std {

static new_handler current_new_handler;

const char* bad_alloc::what() const
{
    return "bad_alloc";
}

new_handler set_new_handler(new_handler handler)
{
    new_handler previous = current_new_handler;
    current_new_handler = handler;
    return previous;
}

} // namespace std

void* operator new(size_t size)
{
    void* block;
    while ((block = malloc(size)) == 0) {
        if (!std::current_new_handler)
            throw std::bad_alloc();
        std::current_new_handler();
    }
    return block;
}

void operator delete(void* block)
{
    free(block);
}
