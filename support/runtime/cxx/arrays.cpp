// Building, copying and destroying arrays of class objects. An array from `new[]` has its element count in the word
// before it. The "v" forms are for classes with virtual bases.
#include "compiler/expr/eh/table_layouts.h"
#include "support/runtime/cxx/machine.h"

#include <new>

namespace qz {

const unsigned count_word_size = sizeof(unsigned);

static void destroy_elements(char* array, unsigned size, unsigned count, Callable destructor)
{
    while (destructor.code && count-- != 0)
        call_destructor(destructor, array + count * size, destroy_complete);
}

// Until it is finished, an exception undoes what has been done.
struct ArrayUnderConstruction {
    char* own_block;
    char* array;
    unsigned element_size;
    unsigned built;
    Callable destructor;

    ~ArrayUnderConstruction()
    {
        destroy_elements(array, element_size, built, destructor);
        if (own_block)
            operator delete[](own_block);
    }
};

static void* build_array(void* block, unsigned size, unsigned count, Callable constructor, Callable destructor)
{
    unsigned header = constructor.flags & layout::call_count_word ? count_word_size : 0;
    ArrayUnderConstruction work;
    work.own_block = 0;
    work.built = 0;
    work.element_size = size;
    work.destructor = destructor;
    if (!block) {
        if (size != 0 && count > (~0u - header) / size)
            throw std::bad_alloc();
        block = work.own_block = (char*)operator new[](header + count * size);
        if (!block)
            return 0;
    }
    if (header)
        *(unsigned*)block = count;
    work.array = (char*)block + header;
    for (; constructor.code && work.built < count; ++work.built)
        call_constructor(constructor, work.array + work.built * size, 0);

    work.own_block = 0;
    work.built = 0;
    return work.array;
}

static void* destroy_array(void* array, unsigned size, unsigned count, Callable destructor)
{
    if (!array)
        return 0;
    char* block = (char*)array;
    if (count == 0) {
        block -= count_word_size;
        count = *(unsigned*)block;
    }
    destroy_elements((char*)array, size, count, destructor);
    if (destructor.flags & layout::call_free_block)
        operator delete[](block);
    return block;
}

static void copy_elements(void* target, void* source, unsigned size, unsigned count, Callable member,
                          Callable destructor)
{
    ArrayUnderConstruction work = {0, (char*)target, size, 0};
    work.destructor = destructor;
    for (; work.built < count; ++work.built)
        call_constructor(member, work.array + work.built * size, (char*)source + work.built * size);
    work.built = 0;
}

} // namespace qz

using qz::callable;
using qz::layout::call_virtual_bases;

void* _vector_new_ldtc_(void* block, unsigned size, unsigned count, unsigned flags, void* constructor,
                        unsigned destructor_flags, void* destructor)
{
    return qz::build_array(block, size, count, callable(constructor, flags), callable(destructor, destructor_flags));
}

void* _vector_vnew_ldtc_(void* block, unsigned size, unsigned count, unsigned flags, void* constructor,
                         unsigned destructor_flags, void* destructor)
{
    return _vector_new_ldtc_(block, size, count, flags | call_virtual_bases, constructor, destructor_flags, destructor);
}

void* _vector_new_(void* block, unsigned size, unsigned count, unsigned flags, void* constructor)
{
    return _vector_new_ldtc_(block, size, count, flags, constructor, 0, 0);
}

void* _vector_vnew_(void* block, unsigned size, unsigned count, unsigned flags, void* constructor)
{
    return _vector_vnew_ldtc_(block, size, count, flags, constructor, 0, 0);
}

void* _vector_delete_ldtc_(void* array, unsigned size, unsigned count, unsigned flags, void* destructor)
{
    return qz::destroy_array(array, size, count, callable(destructor, flags));
}

void* _vector_delete_(void* array, unsigned size, unsigned count, unsigned flags, void* destructor)
{
    return qz::destroy_array(array, size, count, callable(destructor, flags));
}

// The helpers leave the destructor count alone, so the units of an element are of no use.
void* _vector_delete_(void* array, unsigned, unsigned size, unsigned count, unsigned flags, void* destructor)
{
    return qz::destroy_array(array, size, count, callable(destructor, flags));
}

void _vector_apply_ldtc_(void* target, void* source, unsigned size, unsigned count, unsigned flags, void* constructor,
                         unsigned destructor_flags, void* destructor)
{
    qz::copy_elements(target, source, size, count, callable(constructor, flags), callable(destructor, destructor_flags));
}

void _vector_apply_(void* target, void* source, unsigned size, unsigned count, unsigned flags, void* member)
{
    _vector_apply_ldtc_(target, source, size, count, flags, member, 0, 0);
}

void _vector_vapply_(void* target, void* source, unsigned size, unsigned count, unsigned flags, void* member)
{
    _vector_apply_(target, source, size, count, flags | call_virtual_bases, member);
}
