// Three depth-first searches over base lists answer everything here: one counts subobjects, one sums offsets, and one
// finds the class that holds a virtual edge.
#include "compiler/decl/symbols/base_queries.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"

#include <optional>

namespace qz {
namespace {

constexpr BasePaths ambiguous_paths{.count = 2};

// The paths that begin with the edge from `derived` to one of its bases.
BasePaths paths_through(const ClassBaseNode& edge, TypeRecord* target, TypeRecord* derived)
{
    const bool is_target = same_class_or_name(edge.base, target);
    BasePaths paths = is_target ? BasePaths{.count = 1, .is_public = true} : count_base_paths(target, edge.base);
    paths.is_public &= edge.is_public();
    if (edge.is_virtual()) {
        paths.holder = nullptr;
        if (!paths.virtual_base)
            paths.virtual_base = edge.base;
    } else if (!paths.holder) {
        paths.holder = derived;
    }
    return paths;
}

enum class Edges { all, non_virtual };
enum class Wanted { any_base, virtual_base };

// A class has a pointer to each virtual base that it can reach, so no path needs to follow two virtual edges.
std::optional<BaseOffset> search_offset(TypeRecord* target, TypeRecord* derived, Edges edges, Wanted wanted)
{
    check_stack_depth();
    for (const ClassBaseNode* edge = derived->bases(); edge; edge = edge->next) {
        if (edge->is_virtual() && edges == Edges::non_virtual)
            continue;
        std::optional<BaseOffset> found;
        if (!same_class_or_name(edge->base, target))
            found = search_offset(target, edge->base, edge->is_virtual() ? Edges::non_virtual : edges, wanted);
        else if (edge->is_virtual() || wanted == Wanted::any_base)
            found = BaseOffset{};
        if (!found)
            continue;

        const auto edge_offset = static_cast<int32_t>(edge->offset);
        if (edge->is_virtual())
            found->virtual_pointer_offset = edge_offset;
        else if (found->through_virtual_base())
            found->virtual_pointer_offset += edge_offset;
        else
            found->offset += edge_offset;
        return found;
    }
    return std::nullopt;
}

std::optional<BaseOffset> find_base_offset(TypeRecord* base, TypeRecord* derived, Edges edges = Edges::all)
{
    if (same_class_or_name(base, derived))
        return BaseOffset{};
    return search_offset(base, instantiate_on_demand(derived), edges, Wanted::any_base);
}

TypeRecord* search_holder(TypeRecord* target, TypeRecord* derived)
{
    check_stack_depth();
    for (const ClassBaseNode* edge = derived->bases(); edge; edge = edge->next) {
        if (edge->is_virtual()) {
            if (find_base_offset(target, edge->base, Edges::non_virtual))
                return derived;
        } else if (TypeRecord* holder = search_holder(target, edge->base)) {
            return holder;
        }
    }
    return nullptr;
}

bool is_current_or_friend(TypeRecord* type)
{
    return type == symbol_table.current_class || current_scope_is_friend(type);
}

// Whether the code being compiled may follow the edge. A protected base is open to the classes derived further.
bool is_edge_accessible(const ClassBaseNode& edge, TypeRecord* derived)
{
    if (edge.is_public() || is_current_or_friend(derived))
        return true;
    return edge.access == Access::protected_access && symbol_table.current_class &&
           is_base_or_same_class(derived, symbol_table.current_class);
}

bool has_accessible_path(TypeRecord* base, TypeRecord* derived)
{
    for (const ClassBaseNode* edge = derived->bases(); edge; edge = edge->next) {
        if (!edge->is_added_by_layout() && is_edge_accessible(*edge, derived) &&
            (edge->base == base || has_accessible_path(base, edge->base)))
            return true;
    }
    return false;
}

} // namespace

BasePaths count_base_paths(TypeRecord* base, TypeRecord* derived)
{
    check_stack_depth();
    BasePaths result;
    for (const ClassBaseNode* edge = instantiate_on_demand(derived)->bases(); edge; edge = edge->next) {
        if (edge->is_added_by_layout() || !edge->base->is_class())
            continue;
        BasePaths paths = paths_through(*edge, base, derived);
        if (paths.count == 0)
            continue;
        const bool is_new_subobject = !paths.virtual_base || paths.virtual_base != result.virtual_base;
        if (paths.count > 1 || (result.count != 0 && is_new_subobject))
            return ambiguous_paths;
        paths.is_public |= result.is_public;
        result = paths;
    }
    return result;
}

bool is_base_or_same_class(TypeRecord* base, TypeRecord* derived, BaseMatch match)
{
    if (!base || !derived || !base->is_class() || !derived->is_class())
        return false;
    if (same_class_or_name(base, derived))
        return true;
    const BasePaths paths = count_base_paths(base, derived);
    if (match == BaseMatch::any)
        return paths.count != 0;
    return paths.count == 1 && (paths.is_public || match == BaseMatch::unique);
}

bool is_accessible_base_class(TypeRecord* base, TypeRecord* derived)
{
    if (!base->is_class() || !derived->is_class())
        return false;
    if (same_class_or_name(base, derived))
        return true;
    const BasePaths paths = count_base_paths(base, derived);
    return paths.count == 1 && (paths.is_public || is_current_or_friend(base) || has_accessible_path(base, derived));
}

bool is_public_unique_base(TypeRecord* base, TypeRecord* derived)
{
    const BasePaths paths = count_base_paths(base, derived);
    return paths.count == 1 && paths.is_public;
}

bool is_unique_base_class(TypeRecord* base, TypeRecord* derived)
{
    return count_base_paths(base, derived).count == 1;
}

BaseOffset base_subobject_offset(TypeRecord* base, TypeRecord* derived)
{
    if (const std::optional<BaseOffset> found = find_base_offset(base, derived))
        return *found;
    report_error(Message::indirect_virtual_base, class_name_text(base), class_name_text(derived));
    return {.offset = -1};
}

int32_t complete_object_base_offset(TypeRecord* base, TypeRecord* derived)
{
    if (const std::optional<BaseOffset> fixed = find_base_offset(base, derived, Edges::non_virtual))
        return fixed->offset;
    for (const ClassBaseNode* entry = derived->virtual_bases(); entry; entry = entry->next) {
        if (entry->base == base)
            return static_cast<int32_t>(entry->offset);
    }
    for (const ClassBaseNode* entry = derived->virtual_bases(); entry; entry = entry->next) {
        if (const std::optional<BaseOffset> inner = find_base_offset(base, entry->base, Edges::non_virtual))
            return static_cast<int32_t>(entry->offset) + inner->offset;
    }
    return base_subobject_offset(base, derived).offset;
}

int32_t virtual_base_index(TypeRecord* base, TypeRecord* derived)
{
    const auto found = search_offset(base, instantiate_on_demand(derived), Edges::all, Wanted::virtual_base);
    return found ? found->virtual_pointer_offset : no_virtual_base;
}

TypeRecord* find_virtual_base_holder(TypeRecord* base, TypeRecord* derived)
{
    TypeRecord* holder = search_holder(base, instantiate_on_demand(derived));
    return holder == derived ? nullptr : holder;
}

bool class_pointer_conversion_adjusts(TypeRecord* to, TypeRecord* from)
{
    constexpr TypeClasses addresses = TypeClass::pointer | TypeClass::segment;
    if (!kind_classes(to->kind).has_any(addresses) || !kind_classes(from->kind).has_any(addresses) ||
        !to->base->is_class() || !from->base->is_class())
        return false;
    const std::optional<BaseOffset> found = find_base_offset(to->base, from->base);
    return !found || found->offset != 0 || found->through_virtual_base();
}

} // namespace qz
