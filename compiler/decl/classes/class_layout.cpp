// The layout of a C++ object, from low addresses to high:
//
//     the direct bases in order, a virtual one as a pointer to it
//     pointers to virtual bases that could otherwise be reached only through two pointers
//     the pointer to the virtual table, unless the first base lends its own
//     the data members
//     the virtual bases, each behind a displacement word if it needs one
#include "compiler/decl/classes/class_layout.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/classes/implicit_members.h"
#include "compiler/decl/classes/members.h"
#include "compiler/decl/classes/pascal_class_rules.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/member_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/unit/tables/virtual_tables.h"

#include <algorithm>

namespace qz {

namespace {

constexpr ClassTraits special_member_traits = ClassTrait::has_constructors | ClassTrait::has_destructor |
                                              ClassTrait::has_assignment | ClassTrait::needs_constructor_call;

bool is_polymorphic_base(const TypeRecord* base)
{
    return base->class_info->vtable_size != 0 || base->class_info->dynamic_count != 0;
}

// The direct base cannot be named without ambiguity, unless both are the same virtual base.
void warn_of_repeated_base(const ClassBaseNode* node)
{
    for (const ClassBaseNode* other = class_being_defined()->bases(); other; other = other->next) {
        if (other == node || !other->base->is_class())
            continue;
        BasePaths paths = count_base_paths(node->base, other->base);
        if (paths.count != 0 && !(node->is_virtual() && paths.virtual_base == node->base))
            report_warning(Message::base_is_also_indirect, class_name_text(node->base), class_name_text(other->base));
    }
}

void inherit_traits(const ClassBaseNode* node)
{
    ClassContext& context = class_context();
    TypeRecord* base = node->base;
    context.inherits_pure |= base->is_abstract();
    context.info().traits.set(base->class_info->traits & (ClassTrait::polymorphic | ClassTrait::has_virtual_bases));
    if (node->is_virtual())
        context.info().traits.set(ClassTrait::has_virtual_bases);
    if (!CONFIG.ignore_base_alignment)
        context.layout.max_alignment = std::max(context.layout.max_alignment, packed_alignment(base));
}

// Under -Ve an empty base shares its address with what follows, unless it follows another empty base.
void place_direct_bases()
{
    ClassContext& context = class_context();
    RecordLayout& layout = context.layout;
    bool previous_is_empty = false;
    std::optional<uint32_t> reusable_offset;
    for (ClassBaseNode* node = context.info().bases; node; node = node->next) {
        if (!node->base->is_class())
            continue;
        warn_of_repeated_base(node);
        inherit_traits(node);
        const ClassInfo& base = *node->base->class_info;
        bool is_empty = base.empty_as_base && !node->is_virtual();
        if (!is_empty && reusable_offset)
            layout.data_size = *reusable_offset;
        reusable_offset = is_empty && !previous_is_empty ? std::optional(layout.data_size) : std::nullopt;
        previous_is_empty = is_empty;

        node->offset = layout.data_size;
        if (node->offset == 0 && !node->is_virtual() && is_polymorphic_base(node->base)) {
            node->flags.set(BaseFlag::primary);
            context.info().vtable_size = base.vtable_size;
            context.info().dynamic_count = base.dynamic_count;
        }
        layout.grow(node->is_virtual() ? target_pointer_size : base.size_without_virtual_bases);
    }
    layout.data_size = reusable_offset.value_or(layout.data_size);
}

bool holds_pointer_to(const TypeRecord* holder, const TypeRecord* virtual_base)
{
    for (const ClassBaseNode* node = holder->bases(); node; node = node->next) {
        if (node->is_virtual() ? node->base == virtual_base : holds_pointer_to(node->base, virtual_base))
            return true;
    }
    return false;
}

void add_indirect_virtual_base_pointers()
{
    ClassContext& context = class_context();
    ClassBaseNode* last = context.info().bases;
    for (const ClassBaseNode* wanted = context.info().virtual_bases; wanted; wanted = wanted->next) {
        if (holds_pointer_to(context.class_type, wanted->base))
            continue;
        while (last->next)
            last = last->next;
        last->next =
            new_saved<ClassBaseNode>(nullptr, wanted->base, context.layout.data_size,
                                     BaseFlag::is_virtual | BaseFlag::added_by_layout, Access::protected_access);
        context.layout.grow(target_pointer_size);
    }
}

void note_member_type(const SymbolRecord* member)
{
    ClassContext& context = class_context();
    const TypeRecord* element = strip_arrays(member->type);
    if (element->is_class()) {
        constexpr ClassTraits inherited = special_member_traits | ClassTrait::not_aggregate | ClassTrait::not_empty;
        context.info().traits.set(element->class_info->traits & inherited);
        if (element->has_constructors())
            context.info().traits.set(ClassTrait::needs_constructor_call);
    }
    context.has_const_or_ref_member |= member->type->is_reference() || member->has(SymbolFlag::is_const);
}

void merge_anonymous_member(const SymbolRecord* member, const SymbolRecord* holder, MemberFlags flags)
{
    bool is_public = member->access == Access::public_access;
    if (is_public && (member->is_tag() || member->is_typedef())) {
        if (!is_unnamed_tag_name(member->name))
            declare_named_member(member->kind, qualifier_flags(member->qualifiers()), member->type, member->name);
        return;
    }
    if (!is_public || !member->is_data_member())
        return report_error_name(Message::not_allowed_in_anonymous_union, member->name);
    SymbolRecord* merged = declare_member({checked_member_name(member->name), member->type, SymbolKind::member,
                                           qualifier_flags(member->qualifiers()),
                                           flags | (member->member_flags & MemberFlag::is_mutable)});
    merged->value = holder->value + member->value;
    merged->bit_offset = member->bit_offset;
    merged->bit_width = member->bit_width;
    note_member_type(merged);
}

// Where the last member of a structure ends, without the padding behind it.
uint32_t unpadded_size(const TypeRecord* type)
{
    uint32_t end = 0;
    for (const SymbolRecord* member = type->members(); member; member = member->next_member) {
        if (!member->is_data_member() || member->is_property())
            continue;
        uint32_t size =
            member->is_bit_field() ? (member->bit_offset + member->bit_width + 7u) / 8 : type_size(member->type);
        end = std::max(end, member->value + size);
    }
    return end;
}

void settle_traits()
{
    const ClassContext& context = class_context();
    ClassTraits& traits = context.info().traits;
    if (context.info().vtable_size != 0 || traits.has(ClassTrait::polymorphic))
        traits.set(ClassTrait::polymorphic | ClassTrait::has_constructors | ClassTrait::has_assignment |
                   ClassTrait::not_aggregate | ClassTrait::not_empty);
    if (context.has_const_or_ref_member && !is_foreign_union(context.class_type))
        traits.set(ClassTrait::has_assignment);
    if (traits.has(ClassTrait::has_virtual_bases))
        traits.set(special_member_traits.without(ClassTrait::has_destructor));

    for (const ClassBaseNode* node = context.info().bases; node; node = node->next) {
        traits.set(ClassTrait::not_aggregate | ClassTrait::not_empty);
        if (!node->is_primary())
            traits.set(ClassTrait::needs_constructor_call);
        if (node->base->is_class())
            traits.set(node->base->class_info->traits & special_member_traits);
    }
}

bool has_primary_base()
{
    for (const ClassBaseNode* node = class_being_defined()->bases(); node; node = node->next) {
        if (node->is_primary())
            return true;
    }
    return false;
}

// The members move up by one pointer, whatever that does to their alignment; other modules rely on it.
void declare_hidden_member(SymbolRecord* pointer)
{
    ClassContext& context = class_context();
    for (SymbolRecord* member = context.info().members; member; member = member->next_member) {
        if (member->is_data_member() && !member->is_property())
            member->value += target_pointer_size;
    }
    pointer->value = static_cast<int32_t>(context.base_size);
    context.layout.grow(target_pointer_size);
    context.layout.max_alignment = std::max(context.layout.max_alignment, target_pointer_size);
    pointer->next_member = std::exchange(context.info().members, pointer);
    member_table_insert(context.class_type, pointer);
}

void place_virtual_table_pointer()
{
    TypeRecord* type = class_being_defined();
    if (!type->is_polymorphic())
        return;
    if (CONFIG.virtual_tables == VirtualTables::exported)
        make_vtable_symbol(type);
    if (has_primary_base() || (type->class_info->vtable_size == 0 && !type->has_model(ClassModel::rtti)))
        return;
    SymbolRecord* pointer = make_member({.name = hidden_virtual_name(),
                                         .type = make_pointer_type(make_pointer_type(runtime_symbols.void_function)),
                                         .member_flags = MemberFlag::compiler_generated});
    if (!type->has_model(ClassModel::vtable_pointer_last))
        return declare_hidden_member(pointer);
    enter_member(pointer);
    declare_data_member(pointer);
}

// An overrider may be called while the object is built or destroyed as part of a larger one, where the virtual base
// lies elsewhere. Only a constructor or destructor that somebody wrote can make such a call.
void place_virtual_bases()
{
    ClassContext& context = class_context();
    bool keeps_displacements =
        has_nested_virtual_bases(context.class_type) || context.ctor_declared || context.dtor_declared;
    for (ClassBaseNode* node = context.info().virtual_bases; node; node = node->next) {
        if (!keeps_displacements)
            node->flags.clear(BaseFlag::needs_displacement);
        if (node->flags.has(BaseFlag::needs_displacement)) {
            context.layout.grow(target_int_size);
            context.info().bases->flags.set(BaseFlag::class_has_displacements);
        }
        node->offset = context.layout.data_size;
        context.layout.grow(node->base->class_info->size_without_virtual_bases);
    }
}

void settle_size()
{
    ClassContext& context = class_context();
    RecordLayout& layout = context.layout;
    ClassInfo& info = context.info();
    if (layout.data_size == 0)
        layout.max_alignment = packing_limit();
    layout.round_size_to_alignment();
    info.size_without_virtual_bases = layout.data_size != 0 ? layout.data_size : layout.max_alignment;
    if (context.class_type->has_virtual_bases())
        place_virtual_bases();
    if (layout.data_size == 0) {
        layout.grow(1);
        info.empty_as_base = CONFIG.empty_bases_take_no_space;
        info.empty_as_member = CONFIG.empty_members_take_no_space;
    }
    layout.round_size_to_alignment();
    info.alignment = static_cast<uint8_t>(layout.max_alignment);
    context.class_type->size = layout.data_size;
}

uint32_t count_destructor_units(const TypeRecord* type)
{
    if (!type->has_destructor())
        return 0;
    uint32_t units = 1;
    for (const ClassBaseNode* node = type->bases(); node; node = node->next) {
        if (!node->is_virtual() && node->base->is_class())
            units += node->base->class_info->dtor_count;
    }
    for (const SymbolRecord* member = type->members(); member; member = member->next_member) {
        if (member->is_data_member() && !member->is_property() && !member->has(MemberFlag::from_anonymous))
            units += dtor_count_of_type(member->type);
    }
    return units;
}

} // namespace

void check_repeated_base_classes()
{
    ClassContext& context = class_context();
    TypeRecord* type = context.class_type;
    context.lookup_class = type;
    context.info().traits.set(ClassTrait::body_seen);
    if (syntax_only() || !type->bases())
        return;
    place_direct_bases();
    if (type->has_virtual_bases())
        build_virtual_base_list(type);
    if (!type->has_model(ClassModel::indirect_virtual_base_pointers))
        add_indirect_virtual_base_pointers();
    context.base_size = context.layout.data_size;
    if (const ClassInfo* first = type->bases()->base->class_info)
        context.info().property_count = first->property_count;
}

void declare_data_member(SymbolRecord* member, std::optional<uint32_t> width)
{
    if (syntax_only())
        return;
    RecordLayout& layout = class_context().layout;
    TypeRecord* type = member->type;
    if (member->is_property()) {
        layout.max_alignment = std::max(layout.max_alignment, type_alignment(type));
        return;
    }
    uint32_t size = type_size(type);
    note_member_type(member);
    bool takes_no_space = type->is_class() && type->class_info->empty_as_member;
    MemberPlace place =
        width ? layout.place_bit_field(type, *width) : layout.place_member(type, takes_no_space ? 0 : size);
    member->value = static_cast<int32_t>(place.offset);
    member->bit_offset = place.bit_offset;
    member->bit_width = place.bit_width;
}

void declare_unnamed_bit_field(TypeRecord* type, uint32_t width)
{
    class_context().layout.place_bit_field(type, width);
}

void merge_anonymous_union_members(TypeRecord* inner, MemberFlags flags)
{
    SymbolRecord* holder = declare_member({.name = predefined_names.unnamed,
                                           .type = inner,
                                           .flags = SymbolFlag::compiler_made,
                                           .member_flags = flags | MemberFlag::compiler_generated});
    declare_data_member(holder);
    RecordLayout& layout = class_context().layout;
    if (!inner->is_union() && !layout.is_union)
        layout.data_size = holder->value + unpadded_size(inner);

    flags.set(MemberFlag::from_anonymous | MemberFlag::first_of_anonymous);
    for (const SymbolRecord* member = inner->members(); member; member = member->next_member) {
        if (member->name == predefined_names.unnamed || member->has(MemberFlag::compiler_generated))
            continue;
        merge_anonymous_member(member, holder, flags);
        if (inner->is_union() && member->is_data_member())
            flags.clear(MemberFlag::first_of_anonymous);
    }
}

void complete_class()
{
    ClassContext& context = class_context();
    TypeRecord* type = context.class_type;
    context.section = ClassSection::ordinary;
    context.current_access = Access::public_access;
    if (syntax_only()) {
        // A template has no layout; any size says that it has been defined.
        type->size = context.info().size_without_virtual_bases = context.info().alignment = 1;
        return;
    }
    context.layout.close_bit_field_run();
    settle_traits();
    if (context.inherits_pure && !type->is_abstract() && find_inherited_pure_function(type))
        make_class_abstract();
    if (type->has_virtual_bases())
        check_virtual_base_overrides(type);
    check_section_members();
    declare_implicit_members();
    place_virtual_table_pointer();
    settle_size();
    context.info().dtor_count = count_destructor_units(type);
    if (type->has_model(ClassModel::pascal_return))
        check_ostrelreturn_class(type);
}

void make_class_abstract()
{
    ClassContext& context = class_context();
    if (std::exchange(context.abstract_use_pending, false))
        report_error(Message::pure_functions_not_allowed, class_name_text(context.class_type));
    context.info().traits.set(ClassTrait::abstract);
}

bool is_foreign_union(const TypeRecord* type)
{
    return type->is_union() && CONFIG.foreign_library != ForeignLibrary::none;
}

TypeRecord* this_pointer_type(Qualifiers qualifiers)
{
    return make_pointer_type(class_being_defined(), qualifiers);
}

} // namespace qz
