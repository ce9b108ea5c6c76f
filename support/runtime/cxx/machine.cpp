// The Pascal convention pushes from left to right, but `this` last; all others put the first argument on top.
#include "support/runtime/cxx/machine.h"

#include "compiler/expr/eh/table_layouts.h"

namespace qz {

static bool pushes_left_to_right(Callable function)
{
    enum { pascal_convention = 2, fortran_convention = 4 };
    unsigned convention = function.flags & layout::call_convention;
    return convention == pascal_convention || convention == fortran_convention;
}

Callable callable(void* code, unsigned flags)
{
    Callable function;
    function.code = code;
    function.flags = flags;
    return function;
}

// With virtual bases a 0 comes before the source, which asks for them to be built.
void call_constructor(Callable constructor, void* object, const void* source)
{
    bool has_flag = (constructor.flags & layout::call_virtual_bases) != 0;
    if (constructor.flags & layout::call_this_first) {
        if (has_flag && source)
            __call_any(constructor.code, (void*)source, 0, object);
        else
            __call_any(constructor.code, has_flag || source ? (void*)source : object, object, 0);
    } else if (has_flag && !pushes_left_to_right(constructor))
        __call_any(constructor.code, object, 0, source);
    else
        __call_any(constructor.code, object, source, 0);
}

void call_destructor(Callable destructor, void* object, DestructorMode mode)
{
    if (destructor.code && destructor.flags & layout::call_this_first)
        __call_any(destructor.code, (void*)mode, object, 0);
    else if (destructor.code)
        __call_any(destructor.code, object, (void*)mode, 0);
}

void call_deallocator(Callable deallocator, void* block, unsigned size)
{
    if (deallocator.flags & layout::call_takes_size && pushes_left_to_right(deallocator))
        __call_any(deallocator.code, (void*)size, block, 0);
    else
        __call_any(deallocator.code, block, (void*)size, 0);
}

} // namespace qz
