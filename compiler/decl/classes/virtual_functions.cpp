// Overriding and abstract classes. A class shares the virtual table of its primary base and continues it. An overrider
// keeps the inherited slot if that lies in the shared part and can take it as it is; otherwise it gets a new slot too.
#include "compiler/decl/classes/virtual_functions.h"

#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/classes/signatures.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/member_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/unit/templates/template_state.h"

#include <algorithm>
#include <vector>

namespace qz {

namespace {

// The function that the class itself declares with the signature of `function`, or null.
SymbolRecord* find_own_counterpart(const TypeRecord* class_type, const SymbolRecord* function)
{
    SymbolRecord* overloads = member_table_find(class_type, function->name, NameSpace::ordinary);
    return find_overriding_candidate_in_class(SignatureKind::function, function->qualifiers(), function->type,
                                              overloads);
}

SymbolRecord* find_overrider(const TypeRecord* class_type, const SymbolRecord* function)
{
    SymbolRecord* own = find_own_counterpart(class_type, function);
    return own && !own->is_static_member() && !own->has(MemberFlag::hides_base) ? own : nullptr;
}

bool is_covariant(TypeRecord* result, TypeRecord* overridden)
{
    return result->is_pointer_or_reference() && overridden->is_pointer_or_reference() &&
           result->is_reference() == overridden->is_reference() && result->base->is_class() &&
           overridden->base->is_class() && overridden->target_qualifiers.has_all(result->target_qualifiers) &&
           is_accessible_base_class(overridden->base, result->base);
}

bool can_override(const TypeRecord* function, const TypeRecord* overridden)
{
    return !(function->function_flags ^ overridden->function_flags).has_any(function_override_flags) &&
           function->convention == overridden->convention &&
           throw_list_covers(overridden->exception_spec, function->exception_spec) &&
           (same_type(function->return_type(), overridden->return_type()) ||
            is_covariant(function->return_type(), overridden->return_type()));
}

enum class BasePath : bool { other, primary };

class OverrideSearch {
public:
    explicit OverrideSearch(SymbolRecord* function) : function_(function) {}

    void search_bases(const TypeRecord* class_type, BasePath path);

    bool overrides = false;
    int16_t inherited_index = 0;

private:
    void note_hiding_candidate(SymbolRecord* base_overloads) const;
    bool check_override(TypeRecord* base, const SymbolRecord* overridden);
    void check_dispatch(const SymbolRecord* overridden);
    void mark_displacements(TypeRecord* base) const;

    SymbolRecord* function_;
    bool virtual_written_ = function_->has(MemberFlag::is_virtual);
};

void OverrideSearch::search_bases(const TypeRecord* class_type, BasePath path)
{
    for (const ClassBaseNode* node = class_type->bases(); node; node = node->next) {
        TypeRecord* base = node->base;
        if (!base->is_polymorphic() || node->is_added_by_layout())
            continue;
        BasePath onward = node->is_primary() ? path : BasePath::other;
        note_hiding_candidate(member_table_find(base, function_->name, NameSpace::ordinary));
        const SymbolRecord* found = find_own_counterpart(base, function_);
        if (!found) {
            search_bases(base, onward);
        } else if (found->is_virtual() && !function_->is_static_member()) {
            overrides = true;
            if (check_override(base, found) && onward == BasePath::primary)
                inherited_index = found->virtual_index;
        }
    }
}

void OverrideSearch::note_hiding_candidate(SymbolRecord* base_overloads) const
{
    if (!base_overloads || !base_overloads->is_member_function() || base_overloads->is_conversion() ||
        base_overloads->is_constructor() || !warning_enabled(Message::hides_virtual_function))
        return;
    std::vector<HidingCandidate>& candidates = class_context().hiding_candidates;
    auto is_known = [&](const HidingCandidate& known) { return known.base_overloads == base_overloads; };
    if (std::none_of(candidates.begin(), candidates.end(), is_known))
        candidates.push_back({function_, base_overloads});
}

// Whether the function can take the overridden one's slot without a thunk for its result.
bool OverrideSearch::check_override(TypeRecord* base, const SymbolRecord* overridden)
{
    QualifierContext as_member(class_being_defined(), nullptr);
    if (!can_override(function_->type, overridden->type)) {
        report_error(function_->has(MemberFlag::dynamic) ? Message::dynamic_function_conflict
                                                         : Message::virtual_function_conflict,
                     symbol_text(function_), class_name_text(base));
        return false;
    }
    if (!overridden->is_destructor() && !class_being_defined()->has_model(ClassModel::no_displacement_slots))
        mark_displacements(base);
    check_dispatch(overridden);
    return !class_pointer_conversion_adjusts(overridden->type->return_type(), function_->type->return_type());
}

void OverrideSearch::check_dispatch(const SymbolRecord* overridden)
{
    bool was_dynamic = overridden->has(MemberFlag::dynamic);
    bool is_dynamic = function_->has(MemberFlag::dynamic);
    if (is_dynamic != was_dynamic && (is_dynamic || virtual_written_)) {
        MessagePosition position(function_);
        report_error(Message::cannot_override_with, was_dynamic ? "dynamic" : "virtual",
                     is_dynamic ? "dynamic" : "virtual");
    } else if (was_dynamic) {
        function_->member_flags.set(MemberFlag::dynamic);
    }
}

// The virtual bases whose tables may now lead to the function.
void OverrideSearch::mark_displacements(TypeRecord* base) const
{
    for (ClassBaseNode* node = class_being_defined()->virtual_bases(); node; node = node->next) {
        if (is_base_or_same_class(node->base, base) || is_base_or_same_class(base, node->base))
            node->flags.set(BaseFlag::needs_displacement);
    }
}

int16_t take_new_index(const SymbolRecord* function)
{
    ClassInfo& info = class_context().info();
    if (info.vtable_size > INT16_MAX - static_cast<int>(target_pointer_size) || info.dynamic_count == INT16_MIN)
        report_fatal(Message::table_limit_exceeded);
    if (function->has(MemberFlag::dynamic))
        return --info.dynamic_count;
    auto index = static_cast<int16_t>(info.vtable_size + 1);
    info.vtable_size = static_cast<int16_t>(info.vtable_size + target_pointer_size);
    return index;
}

bool has_virtual_base(const TypeRecord* derived, const TypeRecord* base)
{
    for (const ClassBaseNode* node = derived->virtual_bases(); node; node = node->next) {
        if (node->base == base)
            return true;
    }
    return false;
}

// The overriders of a function of `virtual_base` in `class_type` and its bases that no other overrides in turn.
void collect_final_overriders(TypeRecord* class_type, const TypeRecord* virtual_base, const SymbolRecord* function,
                              std::vector<SymbolRecord*>& found)
{
    if (!has_virtual_base(class_type, virtual_base))
        return;
    SymbolRecord* overrider = find_overrider(class_type, function);
    if (!overrider) {
        for (const ClassBaseNode* node = class_type->bases(); node; node = node->next) {
            if (!node->is_added_by_layout())
                collect_final_overriders(node->base, virtual_base, function, found);
        }
        return;
    }
    auto dominates = [&](const SymbolRecord* other) { return is_base_or_same_class(class_type, other->owner); };
    if (std::any_of(found.begin(), found.end(), dominates))
        return;
    std::erase_if(found, [&](const SymbolRecord* other) { return is_base_or_same_class(other->owner, class_type); });
    found.push_back(overrider);
}

// The classes from a complete object or a virtual base down to one of its non-virtual subobjects.
struct SubobjectPath {
    TypeRecord* type;
    const SubobjectPath* derived;
};

bool is_overridden_on(const SubobjectPath* path, const SymbolRecord* function)
{
    for (; path; path = path->derived) {
        if (find_overrider(path->type, function))
            return true;
    }
    return false;
}

// The first virtual function of the subobject or its non-virtual bases that is not overridden on its path and that
// `accept` takes. Every class has a destructor of its own, so those are passed over.
template <class Accept>
SymbolRecord* find_surviving_function(const SubobjectPath& path, Accept accept)
{
    for (SymbolRecord* member = path.type->members(); member; member = member->next_member) {
        if (member->is_virtual() && !member->is_destructor() && !is_overridden_on(path.derived, member) &&
            accept(member))
            return member;
    }
    for (const ClassBaseNode* node = path.type->bases(); node; node = node->next) {
        if (node->is_virtual() || !node->base->is_polymorphic())
            continue;
        if (SymbolRecord* found = find_surviving_function({node->base, &path}, accept))
            return found;
    }
    return nullptr;
}

bool is_function_of_signature(SignatureKind kind, Qualifiers qualifiers, TypeRecord* type, SymbolRecord* candidate)
{
    if (!candidate->is_function() || candidate->has(SymbolFlag::using_member))
        return false;
    if (kind == SignatureKind::function)
        return signature_matches(qualifiers, type, candidate) == SignatureMatch::same;
    return same_type(type, candidate->type->return_type()) &&
           (kind == SignatureKind::conversion_any_qualifiers || qualifiers == candidate->qualifiers());
}

} // namespace

void assign_virtual_index(SymbolRecord* function)
{
    if (syntax_only() || is_function_template(function))
        return;
    OverrideSearch search(function);
    if (!function->has(MemberFlag::hides_base))
        search.search_bases(class_being_defined(), BasePath::primary);
    if (function->is_static_member() || !(search.overrides || function->has(MemberFlag::is_virtual)))
        return;
    function->member_flags.set(MemberFlag::is_virtual);
    function->virtual_index = search.inherited_index != 0 ? search.inherited_index : take_new_index(function);
}

SymbolRecord* find_overriding_candidate_in_class(SignatureKind kind, Qualifiers qualifiers, TypeRecord* type,
                                                 SymbolRecord* overloads)
{
    while (overloads && !is_function_of_signature(kind, qualifiers, type, overloads))
        overloads = overloads->next_overload;
    return overloads;
}

SymbolRecord* find_overridden_function(SignatureKind kind, Qualifiers qualifiers, TypeRecord* type,
                                       SymbolRecord* member)
{
    if (!member || !member->owner)
        return nullptr;
    SymbolRecord* found = find_overriding_candidate_in_class(kind, qualifiers, type, member);
    for (const ClassBaseNode* node = member->owner->bases(); node && !found; node = node->next) {
        if (node->base->is_class())
            found = find_overridden_function(kind, qualifiers, type,
                                             lookup_member(Report::no, node->base, NameSpace::ordinary, member->name));
    }
    return found;
}

void report_hiding_candidates()
{
    auto is_brought_in = [](const SymbolRecord* function) {
        for (const AccessEntry* entry = class_context().info().using_members; entry; entry = entry->next) {
            if (entry->member == function)
                return true;
        }
        return false;
    };
    for (auto [function, base_overloads] : class_context().hiding_candidates) {
        for (const SymbolRecord* hidden = base_overloads; hidden; hidden = hidden->next_overload) {
            if (hidden->is_virtual() && !hidden->is_pure() && !find_overrider(class_being_defined(), hidden) &&
                !is_brought_in(hidden))
                report_warning(Message::hides_virtual_function, symbol_text(function), symbol_text(hidden));
        }
    }
}

SymbolRecord* find_inherited_pure_function(TypeRecord* class_type)
{
    SymbolRecord* pure = find_surviving_function({class_type, nullptr},
                                                 [](const SymbolRecord* function) { return function->is_pure(); });
    for (const ClassBaseNode* node = class_type->virtual_bases(); node && !pure; node = node->next) {
        pure = find_surviving_function({node->base, nullptr}, [&](const SymbolRecord* function) {
            std::vector<SymbolRecord*> overriders;
            if (function->is_pure())
                collect_final_overriders(class_type, node->base, function, overriders);
            return function->is_pure() && overriders.empty();
        });
    }
    return pure;
}

void check_virtual_base_overrides(TypeRecord* class_type)
{
    for (const ClassBaseNode* node = class_type->virtual_bases(); node; node = node->next) {
        find_surviving_function({node->base, nullptr}, [&](const SymbolRecord* function) {
            std::vector<SymbolRecord*> overriders;
            collect_final_overriders(class_type, node->base, function, overriders);
            for (size_t index = 0; overriders.size() > 1 && index < 2; ++index)
                report_error(Message::ambiguous_override, symbol_text(function), symbol_text(overriders[index]));
            return false;
        });
    }
}

void report_abstract_class(TypeRecord* class_type)
{
    report_error(Message::abstract_instance, class_name_text(class_type));
    const SymbolRecord* pure = class_type->members();
    while (pure && !pure->is_pure())
        pure = pure->next_member;
    if (!pure)
        pure = find_inherited_pure_function(class_type);
    if (pure)
        report_error(Message::abstract_because, class_name_text(class_type), symbol_text(pure));
}

} // namespace qz
