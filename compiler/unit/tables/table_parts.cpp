// Finding the final overrider of each slot. On the way from a base to the complete object the last class that declares
// the function wins. A virtual base has many such ways, and the overrider that dominates the others wins.
#include "compiler/unit/tables/table_parts.h"

#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/body/subobjects.h"
#include "compiler/unit/tables/thunks.h"

#include <algorithm>

namespace qz {

namespace {

struct Overrider {
    SymbolRecord* function;
    const Subobject* subobject;
};

bool has_table_part(const TypeRecord* class_type)
{
    return class_type->class_info->vtable_size != 0 || class_type->is_pascal_class() ||
           (class_type->is_polymorphic() && class_type->has_model(ClassModel::rtti));
}

void add_subobjects(std::vector<Subobject>& list, Subobject subobject)
{
    int index = static_cast<int>(list.size());
    list.push_back(subobject);
    for (const ClassBaseNode* node : non_virtual_bases(subobject.type)) {
        bool shares_pointer = node->is_primary() || node->base->is_pascal_class();
        add_subobjects(list, {node->base, subobject.offset + node->offset, index, subobject.virtual_base,
                              !shares_pointer && has_table_part(node->base)});
    }
}

// The subobject whose table pointer this one shares follows it somewhere in the list.
int primary_base_of(const std::vector<Subobject>& subobjects, int derived)
{
    for (int index = derived + 1; index < static_cast<int>(subobjects.size()); ++index) {
        const Subobject& base = subobjects[index];
        if (base.derived == derived && !base.has_table_pointer && base.type->class_info->vtable_size != 0)
            return index;
    }
    return -1;
}

// Each slot belongs to the function that first took it.
void collect_introducers(const std::vector<Subobject>& subobjects, int index, std::vector<Overrider>& slots)
{
    if (int primary = primary_base_of(subobjects, index); primary >= 0)
        collect_introducers(subobjects, primary, slots);
    for (SymbolRecord* member = subobjects[index].type->members(); member; member = member->next_member) {
        if (member->virtual_index <= 0 || member->has(SymbolFlag::using_member))
            continue;
        size_t slot = (member->virtual_index - 1) / target_pointer_size;
        if (slot < slots.size() && !slots[slot].function)
            slots[slot] = {member, &subobjects[index]};
    }
}

SymbolRecord* find_own_declaration(TypeRecord* class_type, SymbolRecord* function)
{
    SymbolRecord* overloads = find_member(class_type, function->name);
    if (!overloads || !overloads->is_function())
        return nullptr;
    SymbolRecord* found =
        find_overriding_candidate_in_class(SignatureKind::function, function->qualifiers(), function->type, overloads);
    return found && found->owner == class_type && !found->has(SymbolFlag::using_member) ? found : nullptr;
}

// A function that hides its base's ends the line.
Overrider follow_derived_classes(const std::vector<Subobject>& subobjects, Overrider introducer)
{
    Overrider last = introducer;
    for (int index = introducer.subobject->derived; index >= 0; index = subobjects[index].derived) {
        SymbolRecord* found = find_own_declaration(subobjects[index].type, introducer.function);
        if (found && found->has(MemberFlag::hides_base))
            break;
        if (found && found->is_virtual())
            last = {found, &subobjects[index]};
    }
    return last;
}

Overrider find_final_overrider(const std::vector<Subobject>& subobjects, Overrider introducer)
{
    Overrider last = follow_derived_classes(subobjects, introducer);
    const ClassBaseNode* virtual_base = introducer.subobject->virtual_base;
    if (!virtual_base)
        return last;
    for (const Subobject& subobject : subobjects) {
        if (std::ranges::count(all_virtual_bases(subobject.type), virtual_base->base, &ClassBaseNode::base) == 0)
            continue;
        SymbolRecord* found = find_own_declaration(subobject.type, introducer.function);
        if (found && found->is_virtual() && is_base_or_same_class(last.subobject->type, subobject.type))
            last = {found, &subobject};
    }
    return last;
}

VtableEntry make_entry(const Subobject& part, const SymbolRecord* introducer, Overrider last)
{
    VtableEntry entry{last.function, static_cast<int32_t>(last.subobject->offset - part.offset)};
    const ClassBaseNode* virtual_base = part.virtual_base;
    if (virtual_base && last.subobject->virtual_base != virtual_base &&
        virtual_base->flags.has(BaseFlag::needs_displacement))
        entry.displacement = static_cast<int32_t>(part.offset - virtual_base->offset + target_int_size);

    const ClassBaseNode* home = last.subobject->virtual_base;
    // A thunk that is compiled cannot pass on the variable part of an argument list.
    if (entry.displacement != 0 && home && !last.function->type->is_variadic()) {
        entry.adjustment = -static_cast<int32_t>(part.offset);
        entry.virtual_base = home->base;
        entry.offset_in_base = static_cast<int32_t>(last.subobject->offset - home->offset);
    }

    TypeRecord* expected = introducer->type->return_type();
    TypeRecord* actual = last.function->type->return_type();
    if (expected->is_pointer_or_reference() && expected->base->is_class() && expected->base != actual->base &&
        class_pointer_conversion_adjusts(expected, actual))
        entry.converted_result = expected;
    return entry;
}

std::vector<VtableEntry> resolve_slots(const std::vector<Subobject>& subobjects, int part)
{
    std::vector<Overrider> introducers(subobjects[part].type->class_info->vtable_size / target_pointer_size);
    collect_introducers(subobjects, part, introducers);

    std::vector<VtableEntry> entries;
    for (const Overrider& introducer : introducers) {
        entries.push_back(introducer.function ? make_entry(subobjects[part], introducer.function,
                                                           find_final_overrider(subobjects, introducer))
                                              : VtableEntry{nullptr});
    }
    return entries;
}

} // namespace

std::vector<Subobject> list_subobjects(TypeRecord* class_type)
{
    std::vector<Subobject> list;
    add_subobjects(list, {class_type, 0, -1, nullptr, has_table_part(class_type)});
    for (const ClassBaseNode* node : all_virtual_bases(class_type))
        add_subobjects(list, {node->base, node->offset, -1, node, has_table_part(node->base)});
    return list;
}

std::vector<PartSlots> fill_table_parts(SymbolRecord* table, const std::vector<Subobject>& subobjects)
{
    AdjustorThunks thunks{table};
    std::vector<PartSlots> parts;
    for (int index = 0; index < static_cast<int>(subobjects.size()); ++index) {
        if (!subobjects[index].has_table_pointer)
            continue;
        PartSlots& slots = parts.emplace_back();
        for (const VtableEntry& entry : resolve_slots(subobjects, index)) {
            if (!entry.function || entry.function->is_pure()) {
                slots.push_back(runtime_symbols.pure_error);
                continue;
            }
            require_function_address(entry.function);
            bool direct = entry.adjustment == 0 && entry.displacement == 0 && !entry.converted_result;
            slots.push_back(direct ? entry.function : thunks.generate(entry));
        }
    }
    return parts;
}

} // namespace qz
