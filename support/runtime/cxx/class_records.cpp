// Objects of Pascal-family classes: their making, their dynamic methods and their casts.
#include "support/runtime/cxx/class_records.h"

#include <string.h>
#include <typeinfo>

extern "C" void _pure_error_();

using qz::class_record;
using qz::ClassRecord;

// The tables of the ancestors go in first, so that those of a derived class hold.
static void set_interface_pointers(char* object, const ClassRecord* record)
{
    if (record->parent)
        set_interface_pointers(object, parent_of(record));
    for (unsigned i = 0; record->interfaces && i < record->interfaces->count; ++i)
        *(void**)(object + record->interfaces->entries[i].offset) = record->interfaces->entries[i].slots;
}

// An object starts out zeroed and with its final class.
extern "C" void* __new_instance(void* class_reference)
{
    unsigned size = class_record(class_reference)->instance_size;
    char* object = (char*)memset(operator new(size), 0, size);
    *(void**)object = class_reference;
    set_interface_pointers(object, class_record(class_reference));
    return object;
}

extern "C" void __free_instance(void* object)
{
    operator delete(object);
}

namespace System {

void* __fastcall FindDynaInst(void* object, int index)
{
    for (const ClassRecord* record = class_record(*(void**)object); record; record = parent_of(record)) {
        const short* table = record->dynamic_table;
        for (int i = 0; table && i < table[0]; ++i)
            if (table[1 + i] == (short)index)
                return ((void* const*)(table + 1 + table[0]))[i];
    }
    return (void*)_pure_error_;
}

} // namespace System

void* __fastcall __DynamicCastOCLptr(void* object, void* class_reference)
{
    const ClassRecord* record = object ? class_record(*(void**)object) : 0;
    while (record && record != class_record(class_reference))
        record = parent_of(record);
    return record ? object : 0;
}

void* __fastcall __DynamicCastOCLref(void* object, void* class_reference)
{
    if (!__DynamicCastOCLptr(object, class_reference))
        throw std::bad_cast();
    return object;
}
