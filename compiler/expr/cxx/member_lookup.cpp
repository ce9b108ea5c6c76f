// A name that a class declares hides the same name in its bases. Where several bases have it, they must all lead to
// one thing, unless one declaration dominates: it hides the other in a virtual base that both paths share.
#include "compiler/expr/cxx/member_lookup.h"

#include "compiler/core/base/evaluator.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/member_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/tree/expr_state.h"

#include <algorithm>
#include <vector>

namespace qz {
namespace {

struct Found {
    SymbolRecord* member;
    TypeRecord* declaring_class;
    TypeRecord* virtual_base; // the one on the path that is nearest to the declaring class, or null
};

SymbolRecord* find_own_member(TypeRecord* class_type, NameSpace name_space, NameRecord* name)
{
    if (in_evaluator())
        return evaluator->debug_symbols_loaded() ? evaluator->import_debug_member(name_space, name, class_type)
                                                 : nullptr;
    SymbolRecord* member = member_table_find(instantiate_on_demand(class_type), name, name_space);
    return member || name_space != NameSpace::ordinary ? member : member_table_find(class_type, name, NameSpace::tag);
}

class BaseSearch {
public:
    BaseSearch(NameSpace name_space, NameRecord* name) : name_space_{name_space}, name_{name} {}

    // The declarations that are neither hidden nor the same thing twice.
    std::vector<Found> run(TypeRecord* class_type)
    {
        search_bases(class_type, nullptr);
        std::vector<Found> remaining;
        for (const Found& found : found_) {
            auto hides = [&](const Found& other) { return dominates(other, found); };
            auto repeats = [&](const Found& other) { return is_same_thing(other, found); };
            if (std::none_of(found_.begin(), found_.end(), hides) &&
                std::none_of(remaining.begin(), remaining.end(), repeats))
                remaining.push_back(found);
        }
        return remaining;
    }

private:
    void search_bases(TypeRecord* class_type, TypeRecord* virtual_base)
    {
        check_stack_depth();
        for (ClassBaseNode* node = class_type->bases(); node; node = node->next) {
            if (node->is_added_by_layout() || !node->base->is_class())
                continue;
            if (node->is_virtual()) {
                if (std::find(searched_.begin(), searched_.end(), node->base) != searched_.end())
                    continue;
                searched_.push_back(node->base);
            }
            TypeRecord* nearest = node->is_virtual() ? node->base : virtual_base;
            if (SymbolRecord* member = find_own_member(node->base, name_space_, name_))
                found_.push_back({member, node->base, nearest});
            else
                search_bases(node->base, nearest);
        }
    }

    static bool has_virtual_base(const TypeRecord* class_type, const TypeRecord* base)
    {
        for (const ClassBaseNode* node = class_type->virtual_bases(); node; node = node->next)
            if (node->base == base)
                return true;
        return false;
    }

    static bool dominates(const Found& a, const Found& b)
    {
        return b.virtual_base && has_virtual_base(a.declaring_class, b.virtual_base);
    }

    // Only what belongs to an object exists once for each subobject.
    static bool is_same_thing(const Found& a, const Found& b)
    {
        if (a.member->is_typedef() && b.member->is_typedef())
            return same_type(a.member->type, b.member->type);
        return a.member == b.member && (a.member->kind != SymbolKind::member || a.member->is_static_member());
    }

    NameSpace name_space_;
    NameRecord* name_;
    std::vector<Found> found_;
    std::vector<const TypeRecord*> searched_; // virtual bases
};

// A using-declaration answers with what it names, unless it is the head of an overload chain.
SymbolRecord* behind_using_declaration(SymbolRecord* member)
{
    while (member->has(SymbolFlag::using_member) && member->target && !member->next_overload)
        member = member->target;
    return member;
}

void add_virtual_bases(ClassBaseNode*& list, const TypeRecord* class_type, bool is_indirect)
{
    for (const ClassBaseNode* node = class_type->bases(); node; node = node->next) {
        if (node->is_added_by_layout() || !node->base->is_class())
            continue;
        if (node->base->has_virtual_bases())
            add_virtual_bases(list, node->base, is_indirect || node->is_virtual());
        if (!node->is_virtual())
            continue;

        ClassBaseNode** place = &list;
        while (*place && (*place)->base != node->base)
            place = &(*place)->next;
        if (*place) {
            (*place)->flags |= node->flags & BaseFlag::needs_displacement;
        } else {
            *place = new_saved<ClassBaseNode>();
            (*place)->base = node->base;
            (*place)->flags = BaseFlag::indirect;
        }
        if (!is_indirect)
            (*place)->flags.clear(BaseFlag::indirect);
    }
}

} // namespace

SymbolRecord* lookup_member(Report report, TypeRecord* class_type, NameSpace name_space, NameRecord* name)
{
    SymbolRecord* member = class_type->is_class() ? find_own_member(class_type, name_space, name) : nullptr;
    bool is_inherited = name != constructor_name() && name != destructor_name();
    std::vector<Found> found;
    if (!member && class_type->bases() && is_inherited)
        found = BaseSearch{name_space, name}.run(class_type);

    expr_state.ambiguity_found = found.size() > 1;
    if (expr_state.ambiguity_found && report == Report::yes)
        report_error(Message::ambiguous_member, member_name_text(found[0].member), member_name_text(found[1].member));
    if (!found.empty())
        member = found.front().member;
    return member ? behind_using_declaration(member) : nullptr;
}

SymbolRecord* lookup_member(TypeRecord* class_type, NameRecord* name)
{
    return lookup_member(Report::yes, class_type, NameSpace::ordinary, name);
}

SymbolRecord* find_conversion_function(TypeRecord* class_type, TypeRecord* result)
{
    SymbolRecord* function = find_own_member(class_type, NameSpace::ordinary, conversion_name());
    while (function && !same_type(function->type->return_type(), result))
        function = function->next_overload;
    return function;
}

SymbolRecord* find_vptr_member(TypeRecord* class_type)
{
    for (; class_type; class_type = class_type->bases() ? class_type->bases()->base : nullptr)
        if (SymbolRecord* member = find_member(class_type, hidden_virtual_name()))
            return member;
    return nullptr;
}

void build_virtual_base_list(TypeRecord* class_type)
{
    class_type->class_info->virtual_bases = nullptr;
    add_virtual_bases(class_type->class_info->virtual_bases, class_type, false);
}

// The direct bases have taken over the marks of their own bases in the same way.
bool has_nested_virtual_bases(TypeRecord* class_type)
{
    bool found = false;
    for (const ClassBaseNode* node = class_type->bases(); node; node = node->next) {
        for (const ClassBaseNode* theirs = node->base->virtual_bases(); theirs; theirs = theirs->next) {
            if (!theirs->flags.has(BaseFlag::needs_displacement))
                continue;
            found = true;
            for (ClassBaseNode* ours = class_type->virtual_bases(); ours; ours = ours->next)
                if (ours->base == theirs->base)
                    ours->flags.set(BaseFlag::needs_displacement);
        }
    }
    return found;
}

int32_t base_class_offset(TypeRecord* base, ClassBaseNode* list)
{
    while (list->base != base)
        list = list->next;
    return static_cast<int32_t>(list->offset);
}

bool has_multiple_or_virtual_bases(TypeRecord* class_type)
{
    for (const ClassBaseNode* node = class_type->bases(); node; node = node->base->bases())
        if (node->next || node->is_virtual())
            return true;
    return false;
}

} // namespace qz
