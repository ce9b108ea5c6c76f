// Type descriptors as the compiler writes them, and the questions that are answered from them.
#ifndef QZ_RUNTIME_DESCRIPTORS_H
#define QZ_RUNTIME_DESCRIPTORS_H

#include "compiler/expr/eh/table_layouts.h"

namespace qz {

struct Descriptor;

struct BaseEntry {
    const Descriptor* type;
    int offset;
    unsigned flags;
};

struct MemberEntry {
    const Descriptor* type;
    int offset;
};

struct Descriptor {
    unsigned size;
    unsigned short kind;
    unsigned short name_offset;

    bool is(unsigned kinds) const { return (kind & kinds) != 0; }
    const char* name() const { return (const char*)this + name_offset; }
};

// Of a pointer, a reference or an array.
struct DerivedDescriptor : Descriptor {
    const Descriptor* target;
    unsigned element_count;
};

struct ClassDescriptor : Descriptor {
    int table_pointer_offset;
    unsigned traits;

    // Only in an extended descriptor.
    unsigned short base_list;
    unsigned short virtual_base_list;
    void* deallocator;
    unsigned short deallocator_flags;
    unsigned short array_deallocator_flags;
    void* array_deallocator;

    // Only with a destructor.
    int units;
    int units_without_virtual_bases;
    void* destructor;
    unsigned short destructor_flags;
    unsigned short member_list;

    const BaseEntry* bases() const { return (const BaseEntry*)((const char*)this + base_list); }
    const BaseEntry* virtual_bases() const { return (const BaseEntry*)((const char*)this + virtual_base_list); }
    const MemberEntry* members() const { return (const MemberEntry*)((const char*)this + member_list); }
};

// Null unless the type is a class with an extended descriptor, and one of the traits if any are given.
const ClassDescriptor* extended_class(const Descriptor* type, unsigned traits = ~0u);

// Each image has descriptors of its own, so equal names and sizes count too.
bool same_type(const Descriptor* a, const Descriptor* b);

char* virtual_base_address(char* object, const Descriptor* type, const Descriptor* base);

// Finds the subobjects of a type in an object, which may be null.
class BaseSearch {
public:
    explicit BaseSearch(const Descriptor* wanted);
    virtual ~BaseSearch() {}

    void run(char* object, const Descriptor* type);

    int count;      // 0, 1, or 2 for several
    char* address;  // of the first
    bool is_public; // some path to the first is

protected:
    virtual bool counts(char*) { return true; }

private:
    // A subobject is known by the last virtual base on its path and its offset from there.
    struct Path {
        char* address;
        const Descriptor* virtual_base;
        int offset;
        bool is_public;
    };

    void visit(const Descriptor* type, const Path& path);
    void note(const Path& path);

    const Descriptor* wanted_;
    Path first_;
};

// Converts the address to that of an unambiguous public base, or of the class itself. False if there is none.
bool convert_to_base(char*& address, const Descriptor* type, const Descriptor* base);

} // namespace qz

#endif
