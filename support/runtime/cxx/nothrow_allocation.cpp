// The forms of `new` that give null in place of an exception.
#include <new>

namespace std {
extern const nothrow_t nothrow = {};
}

void* operator new(size_t size, const std::nothrow_t&) throw()
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void* operator new[](size_t size, const std::nothrow_t&) throw()
{
    try {
        return operator new[](size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void operator delete(void* block, const std::nothrow_t&) throw()
{
    operator delete(block);
}

void operator delete[](void* block, const std::nothrow_t&) throw()
{
    operator delete[](block);
}
