// Lists are written in the order of construction. Each walk therefore deals with the rest of its list first, and then
// destroys as much of its own element as the units cover.
#include "support/runtime/cxx/destruction.h"

#include "support/runtime/cxx/machine.h"
#include "support/runtime/cxx/thrown.h"

namespace qz {

static void destroy_units(char* object, const Descriptor* type, DestructorMode mode, int units);

static int units_of(const Descriptor* type, DestructorMode mode)
{
    if (type->is(layout::descriptor_array)) {
        const DerivedDescriptor* array = (const DerivedDescriptor*)type;
        return array->element_count * units_of(array->target, destroy_complete);
    }
    const ClassDescriptor* as_class = extended_class(type, layout::class_has_destructor);
    if (!as_class)
        return 0;
    return mode == destroy_base ? as_class->units_without_virtual_bases : as_class->units;
}

static int units_of_virtual_bases(const Descriptor* type)
{
    return units_of(type, destroy_complete) - units_of(type, destroy_base);
}

static void destroy_members(char* object, const MemberEntry* member, int units)
{
    if (!member->type || units <= 0)
        return;
    destroy_members(object, member + 1, units - units_of(member->type, destroy_complete));
    destroy_units(object + member->offset, member->type, destroy_complete, units);
}

static void destroy_bases_and_members(char* object, const ClassDescriptor* type, const BaseEntry* base, int units)
{
    if (!base->type) {
        destroy_members(object, type->members(), units);
    } else if (units > 0) {
        destroy_bases_and_members(object, type, base + 1, units - units_of(base->type, destroy_base));
        destroy_units(object + base->offset, base->type, destroy_base, units);
    }
}

static void destroy_virtual_bases(char* object, const ClassDescriptor* type, const BaseEntry* base, int units)
{
    if (!base->type || units <= 0)
        return;
    destroy_virtual_bases(object, type, base + 1, units - units_of(base->type, destroy_base));
    destroy_units(virtual_base_address(object, type, base->type), base->type, destroy_base, units);
}

static void destroy_elements(char* array, const DerivedDescriptor* type, int units)
{
    int units_each = units_of(type->target, destroy_complete);
    for (int i = type->element_count; i-- > 0;)
        destroy_units(array + i * type->target->size, type->target, destroy_complete, units - i * units_each);
}

// The units may be more than the object has.
static void destroy_units(char* object, const Descriptor* type, DestructorMode mode, int units)
{
    int all_units = units_of(type, mode);
    if (units <= 0 || all_units == 0)
        return;
    if (type->is(layout::descriptor_array)) {
        destroy_elements(object, (const DerivedDescriptor*)type, units);
        return;
    }
    const ClassDescriptor* as_class = (const ClassDescriptor*)type;
    if (units >= all_units) {
        call_destructor(callable(as_class->destructor, as_class->destructor_flags), object, mode);
    } else if (mode == destroy_base) {
        destroy_bases_and_members(object, as_class, as_class->bases(), units);
    } else {
        destroy_bases_and_members(object, as_class, as_class->bases(), units - units_of_virtual_bases(type));
        destroy_virtual_bases(object, as_class, as_class->virtual_bases(), units);
    }
}

void destroy_object(char* object, const Descriptor* type)
{
    destroy_units(object, type, destroy_complete, units_of(type, destroy_complete));
}

static void free_block(char* block, const CleanupEntry* entry)
{
    bool is_array = (entry->flags & layout::entry_array) != 0;
    const ClassDescriptor* owner = entry->flags & layout::entry_global_delete ? 0 : extended_class(entry->type);
    if (owner && is_array && owner->array_deallocator)
        call_deallocator(callable(owner->array_deallocator, owner->array_deallocator_flags), block, owner->size);
    else if (owner && !is_array && owner->deallocator)
        call_deallocator(callable(owner->deallocator, owner->deallocator_flags), block, owner->size);
    else if (is_array)
        operator delete[](block);
    else
        operator delete(block);
}

static int units_of_entry(const CleanupEntry* entry)
{
    if (entry->flags & layout::entry_free_memory)
        return 1;
    if (entry->flags & layout::entry_only_virtual_bases)
        return units_of_virtual_bases(entry->type);
    return units_of(entry->type, entry->flags & layout::entry_no_virtual_bases ? destroy_base : destroy_complete);
}

static void destroy_entry(const CleanupEntry* entry, int units, char* frame_pointer, Unwinding during)
{
    char* object = frame_pointer + entry->frame_offset;
    if (entry->flags & layout::entry_through_pointer)
        object = *(char**)object;
    if (!object)
        return;
    const ClassDescriptor* as_class = extended_class(entry->type, layout::class_has_destructor);
    if (during == unwinding && !(entry->flags & layout::entry_free_memory))
        notify_debugger(event_destructor, entry->type, as_class ? as_class->destructor : 0);
    if (entry->flags & layout::entry_free_memory)
        free_block(object, entry);
    else if (as_class && entry->flags & layout::entry_only_virtual_bases)
        destroy_virtual_bases(object, as_class, as_class->virtual_bases(), units);
    else if (as_class && entry->flags & layout::entry_no_virtual_bases)
        destroy_bases_and_members(object, as_class, as_class->bases(), units);
    else
        destroy_units(object, entry->type, destroy_complete, units);
}

void destroy_run(const CleanupEntry* run, int units, char* frame_pointer, Unwinding during)
{
    if (!run->type || units <= 0)
        return;
    destroy_run(run + 1, units - units_of_entry(run), frame_pointer, during);
    destroy_entry(run, units, frame_pointer, during);
}

} // namespace qz
