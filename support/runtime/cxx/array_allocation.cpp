// The array forms of `new` and `delete`, which use the plain ones of the program.
#include <stddef.h>

void* operator new[](size_t size)
{
    return operator new(size);
}

void operator delete[](void* block)
{
    operator delete(block);
}
