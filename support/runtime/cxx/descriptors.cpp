// Walks over the bases of a class. The list of virtual bases holds the indirect ones too; a walk passes over those, and
// reaches them through the base that names them.
#include "support/runtime/cxx/descriptors.h"

#include <string.h>

namespace qz {

const ClassDescriptor* extended_class(const Descriptor* type, unsigned traits)
{
    const ClassDescriptor* as_class = (const ClassDescriptor*)type;
    return type->is(layout::descriptor_extended) && as_class->traits & traits ? as_class : 0;
}

bool same_type(const Descriptor* a, const Descriptor* b)
{
    if (a == b)
        return true;
    if (!a || !b || a->size != b->size || a->kind != b->kind)
        return false;
    bool is_unnamed =
        a->is(layout::descriptor_unnamed) && !a->is(layout::descriptor_pointer | layout::descriptor_reference);
    return !is_unnamed && strcmp(a->name(), b->name()) == 0;
}

// A class holds no pointer of its own to a virtual base when one of its bases has one.
char* virtual_base_address(char* object, const Descriptor* type, const Descriptor* base)
{
    const ClassDescriptor* derived = extended_class(type, layout::class_has_virtual_bases);
    if (!derived || !object)
        return 0;
    const BaseEntry* entry;
    for (entry = derived->virtual_bases(); entry->type; ++entry)
        if (entry->offset != -1 && same_type(entry->type, base))
            return *(char**)(object + entry->offset);

    char* found = 0;
    for (entry = derived->bases(); entry->type && !found; ++entry)
        found = virtual_base_address(object + entry->offset, entry->type, base);
    for (entry = derived->virtual_bases(); entry->type && !found; ++entry)
        if (entry->offset != -1)
            found = virtual_base_address(*(char**)(object + entry->offset), entry->type, base);
    return found;
}

BaseSearch::BaseSearch(const Descriptor* wanted) : count(0), address(0), is_public(false), wanted_(wanted) {}

void BaseSearch::run(char* object, const Descriptor* type)
{
    Path path;
    path.address = object;
    path.virtual_base = 0;
    path.offset = 0;
    path.is_public = true;
    visit(type, path);
}

static bool is_public_base(const BaseEntry* entry)
{
    return (entry->flags & layout::base_public) == layout::base_public;
}

void BaseSearch::visit(const Descriptor* type, const Path& path)
{
    if (same_type(type, wanted_)) {
        if (counts(path.address))
            note(path);
        return;
    }
    const ClassDescriptor* derived = extended_class(type);
    if (!derived)
        return;

    const BaseEntry* entry;
    for (entry = derived->bases(); entry->type; ++entry) {
        Path next = path;
        next.address = path.address ? path.address + entry->offset : 0;
        next.offset += entry->offset;
        next.is_public = path.is_public && is_public_base(entry);
        visit(entry->type, next);
    }
    for (entry = derived->virtual_bases(); entry->type; ++entry) {
        if (entry->flags & layout::base_indirect)
            continue;
        Path next;
        next.address = virtual_base_address(path.address, type, entry->type);
        next.virtual_base = entry->type;
        next.offset = 0;
        next.is_public = path.is_public && is_public_base(entry);
        visit(entry->type, next);
    }
}

void BaseSearch::note(const Path& path)
{
    if (count == 0) {
        count = 1;
        first_ = path;
        address = path.address;
    }
    if (path.offset == first_.offset && same_type(path.virtual_base, first_.virtual_base))
        is_public = is_public || path.is_public;
    else
        count = 2;
}

bool convert_to_base(char*& address, const Descriptor* type, const Descriptor* base)
{
    BaseSearch search(base);
    search.run(address, type);
    if (search.count != 1 || !search.is_public)
        return false;
    address = search.address;
    return true;
}

} // namespace qz
