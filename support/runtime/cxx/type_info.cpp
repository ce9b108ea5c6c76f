// `typeid` and `dynamic_cast`. A virtual table leads to the complete object and its descriptor.
#include "support/runtime/cxx/class_records.h"
#include "support/runtime/cxx/descriptors.h"

#include <new>
#include <stdlib.h>
#include <string.h>
#include <typeinfo>

namespace std {

type_info::type_info(const char* name, size_t size) : __name(name), __size(size) {}

type_info::~type_info() {}

// Each image has objects of its own for the same type.
bool type_info::operator==(const type_info& other) const
{
    return this == &other || (__size == other.__size && strcmp(__name, other.__name) == 0);
}

bool type_info::operator!=(const type_info& other) const
{
    return !(*this == other);
}

bool type_info::before(const type_info& other) const
{
    int order = strcmp(__name, other.__name);
    return order != 0 ? order < 0 : __size < other.__size;
}

const char* type_info::name() const
{
    return __name;
}

const char* bad_cast::what() const
{
    return "bad_cast";
}

const char* bad_typeid::what() const
{
    return "bad_typeid";
}

} // namespace std

namespace qz {

// Made when first asked for, and kept. They do not come from `operator new`, which the program may be counting.
struct KnownType : std::type_info {
    KnownType(const void* key, const char* name, size_t size) : std::type_info(name, size), key(key) {}

    const void* key;
    KnownType* next;
};

const unsigned bucket_count = 127;
static KnownType* known_types[bucket_count];

static std::type_info* type_info_for(const void* key, const char* name, size_t name_length, size_t size)
{
    KnownType** bucket = &known_types[(unsigned)key % bucket_count];
    KnownType* known;
    for (known = *bucket; known; known = known->next)
        if (known->key == key)
            return known;

    char* storage = (char*)calloc(1, sizeof(KnownType) + name_length + 1);
    if (!storage)
        throw std::bad_alloc();
    known = new (storage) KnownType(key, (char*)memcpy(storage + sizeof(KnownType), name, name_length), size);
    known->next = *bucket;
    return *bucket = known;
}

// What precedes the slots of each part of a virtual table.
struct PartHeader {
    int subobject_offset;
    int size_of_earlier_parts;
};

static const PartHeader* part_header(const void* table_pointer)
{
    return (const PartHeader*)table_pointer - 1;
}

static const Descriptor* complete_type(const void* table_pointer)
{
    const PartHeader* header = part_header(table_pointer);
    return ((const Descriptor* const*)((const char*)header - header->size_of_earlier_parts))[-1];
}

// Counts only the subobject at one address.
class SearchAt : public BaseSearch {
public:
    SearchAt(const Descriptor* type, char* place) : BaseSearch(type), place_(place) {}

private:
    virtual bool counts(char* candidate) { return candidate == place_; }

    char* place_;
};

static bool is_public_base_at(char* base, const Descriptor* base_type, char* object, const Descriptor* type)
{
    SearchAt search(base_type, base);
    search.run(object, type);
    return search.is_public;
}

// Counts only the objects that have a given subobject as a public base.
class DowncastSearch : public BaseSearch {
public:
    DowncastSearch(const Descriptor* target, char* base, const Descriptor* base_type)
        : BaseSearch(target), target_(target), base_(base), base_type_(base_type)
    {
    }

private:
    virtual bool counts(char* candidate) { return is_public_base_at(base_, base_type_, candidate, target_); }

    const Descriptor* target_;
    char* base_;
    const Descriptor* base_type_;
};

// Down to the one object of the target type that the subobject is a base of; failing that, across the complete object.
static void* cast_object(char* object, const void* table_pointer, const Descriptor* source, const Descriptor* target)
{
    char* complete = object - part_header(table_pointer)->subobject_offset;
    const Descriptor* type = complete_type(table_pointer);
    if (!target)
        return complete;
    DowncastSearch downcast(target, object, source);
    downcast.run(complete, type);
    if (downcast.count == 1)
        return downcast.address;
    return is_public_base_at(object, source, complete, type) && convert_to_base(complete, type, target) ? complete : 0;
}

} // namespace qz

// Without a table pointer the static type is meant.
void* __GetTypeInfo(void* object, void* table_pointer, void* static_type)
{
    if (!object)
        throw std::bad_typeid();
    const qz::Descriptor* type = (const qz::Descriptor*)static_type;
    if (table_pointer && qz::extended_class(type, qz::layout::class_is_pascal)) {
        const qz::ClassRecord* record = qz::class_record(table_pointer);
        return qz::type_info_for(record, (const char*)record->name + 1, record->name[0], record->instance_size);
    }
    if (table_pointer)
        type = qz::complete_type(table_pointer);
    return qz::type_info_for(type, type->name(), strlen(type->name()), type->size);
}

void* __DynamicCast(void* object, void* table_pointer, void* source, void* target, int is_reference)
{
    void* result = 0;
    if (object)
        result =
            qz::cast_object((char*)object, table_pointer, (const qz::Descriptor*)source, (const qz::Descriptor*)target);
    if (!result && is_reference)
        throw std::bad_cast();
    return result;
}

// The units of the complete object; the second argument is the offset of the table pointer.
unsigned __GetPolymorphicDTC(void* object, unsigned table_pointer_offset)
{
    const qz::Descriptor* type = qz::complete_type(*(void**)((char*)object + table_pointer_offset));
    const qz::ClassDescriptor* as_class = qz::extended_class(type, qz::layout::class_has_destructor);
    return as_class ? as_class->units : 0;
}
