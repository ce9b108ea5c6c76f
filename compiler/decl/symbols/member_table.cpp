// A member's bucket follows from the hash that its name already has, so no text is looked at.
#include "compiler/decl/symbols/member_table.h"

#include "compiler/core/lex/names.h"
#include "compiler/decl/symbols/allocation.h"

namespace qz {
namespace {

constexpr uint32_t initial_bucket_count = 8;

SymbolRecord** allocate_buckets(uint32_t count)
{
    if (in_evaluator())
        return static_cast<SymbolRecord**>(alloc_zeroed(count * sizeof(SymbolRecord*)));
    return new_saved_pointers<SymbolRecord>(count);
}

SymbolRecord*& bucket_of(const MemberTable& table, const NameRecord* name)
{
    return table.buckets[name->hash & (table.bucket_count - 1)];
}

// Each old bucket splits into two, in which the members keep their order.
void grow(MemberTable& table)
{
    const uint32_t old_count = table.bucket_count;
    SymbolRecord** old_buckets = std::exchange(table.buckets, allocate_buckets(2 * old_count));
    table.bucket_count = 2 * old_count;
    for (uint32_t bucket = 0; bucket < old_count; ++bucket) {
        SymbolRecord** ends[] = {&table.buckets[bucket], &table.buckets[bucket + old_count]};
        for (SymbolRecord* member = old_buckets[bucket]; member; member = member->chain) {
            SymbolRecord**& end = ends[(member->name->hash & old_count) != 0];
            *end = member;
            end = &member->chain;
        }
        *ends[0] = *ends[1] = nullptr;
    }
}

} // namespace

MemberTable* new_member_table()
{
    MemberTable* table = new_lasting<MemberTable>();
    table->buckets = allocate_buckets(initial_bucket_count);
    table->bucket_count = initial_bucket_count;
    return table;
}

SymbolRecord* member_table_bucket(const TypeRecord* owner, const NameRecord* name)
{
    if (!owner->class_info || !owner->class_info->member_table)
        return nullptr;
    return bucket_of(*owner->class_info->member_table, name);
}

void member_table_insert(TypeRecord* owner, SymbolRecord* member)
{
    MemberTable& table = *owner->class_info->member_table;
    if (++table.member_count > table.bucket_count)
        grow(table);
    member->chain = std::exchange(bucket_of(table, member->name), member);
}

SymbolRecord* member_table_find(const TypeRecord* owner, const NameRecord* name, NameSpace name_space)
{
    for (SymbolRecord* member = member_table_bucket(owner, name); member; member = member->chain) {
        if (member->name == name && member->name_space == name_space)
            return member;
    }
    return nullptr;
}

} // namespace qz
