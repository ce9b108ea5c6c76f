// The live objects form a stack, and the cleanup regions a tree of which that stack is one path. Objects mostly die
// newest first, which only lowers the count. When an older one dies first, as a temporary does after it has helped to
// initialize a variable, those above it are entered again in a new region.
#include "compiler/expr/eh/live_objects.h"

#include "compiler/core/memory/memory.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/expr/tree/build.h"

#include <vector>

namespace qz {

struct LiveObject {
    LiveObjects below;
    const SymbolRecord* object; // as the markers name it
    ContextEntry* region;
    const DtorEntry* entry;
    int32_t units_built;
    int32_t count; // of this object and all below it
};

namespace {

using ObjectList = std::vector<const LiveObject*>;

int32_t count_of(const LiveObjects& live)
{
    return live.newest ? live.newest->count : 0;
}

const LiveObject* find_object(const LiveObjects& live, const SymbolRecord* object)
{
    const LiveObject* found = live.newest;
    while (found && found->object != object)
        found = found->below.newest;
    return found;
}

// Oldest first.
ObjectList objects_above(const LiveObjects& live, const LiveObject* bottom)
{
    ObjectList objects;
    for (const LiveObject* object = live.newest; object != bottom; object = object->below.newest)
        objects.push_back(object);
    return {objects.rbegin(), objects.rend()};
}

// A region can be continued only while all that it lists is alive and whole.
ContextEntry& region_for_next_object()
{
    const LiveObject* newest = eh.live.newest;
    if (newest && newest->region->index == eh.live.context && newest->region->last_object == newest->entry &&
        newest->units_built == newest->entry->units)
        return *newest->region;
    ContextEntry& region = add_context(layout::context_cleanup);
    region.base_count = count_of(eh.live);
    return region;
}

void push_listed(const SymbolRecord* object, ContextEntry& region, const DtorEntry* entry, int32_t units_built)
{
    eh.live = {new_temp<LiveObject>(eh.live, object, &region, entry, units_built, count_of(eh.live) + units_built),
               region.index};
}

void push_object(const SymbolRecord* object, DtorEntry description, int32_t units_built)
{
    ContextEntry& region = region_for_next_object();
    description.next = nullptr;
    DtorEntry* entry = new_temp<DtorEntry>(description);
    (region.last_object ? region.last_object->next : region.first_object) = entry;
    region.last_object = entry;
    push_listed(object, region, entry, units_built);
}

void push_again(const ObjectList& objects)
{
    for (const LiveObject* object : objects)
        push_object(object->object, *object->entry, object->units_built);
}

// The unwinder passes over a region that the count does not reach, so an index that is too deep does no harm: it is
// stored only when the count rises or the regions have been rearranged.
ExprNode* store_index()
{
    if (count_of(eh.live) == 0 || eh.stored_index == eh.live.context)
        return nullptr;
    return make_context_index_store(eh.live.context);
}

ExprNode* store_changes(int32_t old_count, bool rearranged)
{
    int32_t count = count_of(eh.live);
    ExprNode* index = rearranged || count > old_count ? store_index() : nullptr;
    return make_sequence(index, count != old_count ? make_count_store(count) : nullptr);
}

// Takes the object off the stack, or leaves it there with a new number of units.
bool change_object(const LiveObject& object, std::optional<int32_t> units_built)
{
    ObjectList above = objects_above(eh.live, &object);
    eh.live = object.below;
    if (units_built)
        push_listed(object.object, *object.region, object.entry, *units_built);
    push_again(above);
    return !above.empty();
}

DtorEntry describe_object(SymbolRecord* object, DtorFlags marker)
{
    DtorFlags flags = marker.without(DtorFlag::partly_built);
    TypeRecord* type = flags.has(DtorFlag::through_pointer) ? object->type->base : object->type;
    int32_t units = dtor_count_of_type(type);
    if (flags.has(DtorFlag::free_memory))
        units = 1;
    else if (flags.has(DtorFlag::no_virtual_bases))
        units = dtor_count_without_vbases(type);
    else if (flags.has(DtorFlag::only_virtual_bases))
        units -= dtor_count_without_vbases(type);
    flags.set(DtorFlag::pascal_object, type->is_pascal_class());
    return {nullptr, object, type, flags, units};
}

// Enters the objects that only this path has built, and returns the assignments that end the path.
ExprNode* adopt_objects_of_path(const LiveObjects& path, const LiveObjects& start, ExprNode*& before_choice)
{
    ExprNode* assignments = nullptr;
    for (const LiveObject* object : objects_above(path, nullptr)) {
        if (find_object(start, object->object))
            continue;
        DtorEntry entry = *object->entry;
        TypeRecord* pointer_type = make_pointer_type(entry.type);
        ExprNode* address = make_symbol_leaf(entry.variable, O_AUTO);
        if (!entry.flags.has(DtorFlag::through_pointer))
            address = make_expr_node(O_ADR, pointer_type, address);

        entry.variable = create_temporary(pointer_type);
        entry.flags.set(DtorFlag::through_pointer);
        auto assign = [&](ExprNode* value) {
            return make_assignment_node(make_symbol_leaf(entry.variable, O_AUTO), value);
        };
        before_choice = make_sequence(before_choice, assign(make_int_constant(0, pointer_type)));
        assignments = make_sequence(assignments, assign(address));
        push_object(object->object, entry, object->units_built);
    }
    return assignments;
}

} // namespace

bool counts_destructors()
{
    return eh.enabled && CONFIG.destructor_cleanup && generates_code();
}

ExprNode* register_dtor_object(SymbolRecord* object, DtorFlags flags, int32_t units_built)
{
    int32_t old_count = count_of(eh.live);
    bool partly = flags.has(DtorFlag::partly_built);
    if (const LiveObject* known = find_object(eh.live, object))
        return store_changes(old_count, change_object(*known, partly ? units_built : known->entry->units));

    DtorEntry entry = describe_object(object, flags);
    if (entry.units == 0)
        return nullptr;
    push_object(object, entry, partly ? units_built : entry.units);
    return store_changes(old_count, false);
}

ExprNode* release_dtor_object(const SymbolRecord* object)
{
    const LiveObject* known = find_object(eh.live, object);
    if (!known)
        return nullptr;
    int32_t old_count = count_of(eh.live);
    return store_changes(old_count, change_object(*known, std::nullopt));
}

PathJoin join_paths(const LiveObjects& start, const LiveObjects& first, const LiveObjects& second)
{
    PathJoin join;
    eh.live = start;
    if (first == start && second == start)
        return join;

    bool rearranged = false;
    for (const LiveObject* object : objects_above(start, nullptr)) {
        if (!find_object(first, object->object) || !find_object(second, object->object))
            rearranged |= change_object(*find_object(eh.live, object->object), std::nullopt);
    }
    join.after_first = adopt_objects_of_path(first, start, join.before_choice);
    join.after_second = adopt_objects_of_path(second, start, join.before_choice);

    if (rearranged || first != eh.live || second != eh.live) {
        forget_stored_context_index();
        ExprNode* index = store_index();
        join.after_join = make_sequence(index, make_count_store(count_of(eh.live)));
    }
    return join;
}

} // namespace qz
