// Type records and their accessors. An index of 0x1000 and up carries its module's slot in its top byte; reading a
// record selects that module. A record that the table does not hold, or whose bytes lie outside the subsection, reads
// as the unavailable leaf, which gives every accessor its default.
#include "compiler/ide/debuginfo/debug_reader.h"
#include "compiler/ide/debuginfo/slot_selection.h"
#include "platform/debug_format.h"

#include <algorithm>

namespace qz::debuginfo {
namespace {

using debug_format::Leaf;

constexpr uint16_t leaf_of(Leaf leaf)
{
    return static_cast<uint16_t>(leaf);
}

TypeView unavailable()
{
    TypeView view;
    platform::store<uint16_t>(&view.bytes[0], 2);
    platform::store<uint16_t>(&view.bytes[2], leaf_of(Leaf::unavailable));
    return view;
}

// The value of the numeric leaf at `at` and the offset after it; an unknown form has length 0.
std::pair<uint32_t, size_t> numeric_at(platform::ByteSpan bytes, size_t at)
{
    if (at + 2 > bytes.size())
        return {0, at};
    const uint16_t first = platform::load<uint16_t>(&bytes[at]);
    const size_t size = debug_format::numeric_size(first);
    if (size == 0 || at + size > bytes.size())
        return {0, at};
    platform::ByteReader in(bytes.subspan(at, size));
    return {debug_format::read_numeric(in), at + size};
}

} // namespace

// The bytes of record `index` of the current module, checked against the subsection.
static platform::ByteSpan record_bytes(const DebugModule& module, uint32_t index)
{
    const uint32_t number = index - first_record_index;
    if (number >= module.type_offsets.size())
        return {};
    const uint32_t offset = module.type_offsets[number];
    if (offset > module.types.size() || module.types.size() - offset < 4)
        return {};
    const uint16_t length = platform::load<uint16_t>(&module.types[offset]);
    if (length < 2 || length > module.types.size() - offset - 2)
        return {};
    return platform::ByteSpan(module.types).subspan(offset, length + size_t{2});
}

platform::Bytes DebugReader::debug_type_read(size_t size, TypeIndex index)
{
    const uint32_t slot = index >> 24;
    if (slot != 0 && int(slot - 1) != current_slot_)
        select_debug_module(int(slot - 1));
    const uint32_t local = index_in_module(index);
    if (!current_ || local < first_record_index)
        return {};
    platform::ByteSpan bytes;
    if (local >= first_synthesised_index) {
        if (local - first_synthesised_index < current_->synthesised_types.size())
            bytes = current_->synthesised_types[local - first_synthesised_index];
    } else {
        bytes = record_bytes(*current_, local);
    }
    bytes = bytes.first(std::min(bytes.size(), size));
    return platform::Bytes(bytes.begin(), bytes.end());
}

TypeView DebugReader::debug_type_record(TypeIndex index)
{
    const platform::Bytes bytes = debug_type_read(sizeof(TypeView::bytes), index);
    if (bytes.size() < 4)
        return unavailable();
    TypeView view;
    std::ranges::copy(bytes, view.bytes.begin());
    const size_t end = std::min<size_t>(view.length() + size_t{2}, view.bytes.size());
    std::fill(view.bytes.begin() + end, view.bytes.end(), 0);
    return view;
}

TypeIndex DebugReader::synthesise_type(std::span<const uint8_t> record)
{
    if (!current_ || record.size() > 34)
        return 0;
    std::array<uint8_t, 34> bytes{};
    std::ranges::copy(record, bytes.begin());
    auto& list = current_->synthesised_types;
    auto found = std::ranges::find(list, bytes);
    if (found == list.end()) {
        list.push_back(bytes);
        found = list.end() - 1;
    }
    return qualify(first_synthesised_index + static_cast<uint32_t>(found - list.begin()));
}

uint16_t DebugReader::debug_type_leaf(TypeIndex index)
{
    return debug_type_is_record(index) ? debug_type_record(index).leaf() : 0;
}

#define QZ_LEAF_TEST(name, leaf)                                                                                       \
    bool DebugReader::name(TypeIndex index)                                                                            \
    {                                                                                                                  \
        return debug_type_leaf(index) == leaf_of(Leaf::leaf);                                                          \
    }
QZ_LEAF_TEST(debug_type_is_modifier, modifier)
QZ_LEAF_TEST(debug_type_is_unavailable, unavailable)
QZ_LEAF_TEST(debug_type_is_array, array)
QZ_LEAF_TEST(debug_type_is_set, set)
QZ_LEAF_TEST(debug_type_is_property, property)
QZ_LEAF_TEST(debug_type_is_subrange, subrange)
QZ_LEAF_TEST(debug_type_is_long_string, long_string)
QZ_LEAF_TEST(debug_type_is_variant, variant)
QZ_LEAF_TEST(debug_type_is_union, union_type)
QZ_LEAF_TEST(debug_type_is_class, class_type)
QZ_LEAF_TEST(debug_type_is_struct, structure)
QZ_LEAF_TEST(debug_type_is_member_function, member_function)
#undef QZ_LEAF_TEST

bool DebugReader::debug_type_is_aggregate(TypeIndex index)
{
    const uint16_t leaf = debug_type_leaf(index);
    return leaf == leaf_of(Leaf::class_type) || leaf == leaf_of(Leaf::structure) || leaf == leaf_of(Leaf::union_type);
}

namespace {

// The accessors that read one field: where, how wide, and whether a type index it holds is qualified.
struct Field {
    size_t at;
    int width;
    bool is_type;
};

} // namespace

static uint32_t read_field(DebugReader& reader, TypeIndex index, Field field, uint32_t fallback)
{
    if (!reader.debug_type_is_record(index))
        return fallback;
    const TypeView view = reader.debug_type_record(index);
    if (view.leaf() == leaf_of(Leaf::unavailable))
        return fallback;
    const uint32_t value = field.width == 4   ? view.u32(field.at)
                           : field.width == 2 ? view.u16(field.at)
                                              : view.u8(field.at);
    return field.is_type ? reader.qualify(value) : value;
}

TypeIndex DebugReader::debug_type_modified(TypeIndex index)
{
    return read_field(*this, index, {6, 4, true}, index);
}
TypeIndex DebugReader::debug_type_element(TypeIndex index)
{
    return read_field(*this, index, {4, 4, true}, index);
}
uint32_t DebugReader::debug_type_set_name(TypeIndex index)
{
    return read_field(*this, index, {8, 4, false}, 0);
}
TypeIndex DebugReader::debug_type_method_class(TypeIndex index)
{
    return read_field(*this, index, {8, 4, true}, index);
}
TypeIndex DebugReader::debug_type_property_index_list(TypeIndex index)
{
    return read_field(*this, index, {10, 4, true}, index);
}
TypeIndex DebugReader::debug_type_word12(TypeIndex index)
{
    return read_field(*this, index, {12, 4, true}, index);
}
uint16_t DebugReader::debug_type_short12(TypeIndex index)
{
    return uint16_t(read_field(*this, index, {12, 2, false}, 0));
}
uint16_t DebugReader::debug_type_short14(TypeIndex index)
{
    return uint16_t(read_field(*this, index, {14, 2, false}, 0));
}
uint16_t DebugReader::debug_type_count(TypeIndex index)
{
    return uint16_t(read_field(*this, index, {4, 2, false}, 0));
}
uint32_t DebugReader::debug_type_enum_name(TypeIndex index)
{
    return read_field(*this, index, {18, 4, false}, 0);
}
uint32_t DebugReader::debug_type_union_name(TypeIndex index)
{
    return read_field(*this, index, {16, 4, false}, 0);
}
uint32_t DebugReader::debug_type_class_name(TypeIndex index)
{
    return read_field(*this, index, {24, 4, false}, 0);
}
TypeIndex DebugReader::debug_type_method_arguments(TypeIndex index)
{
    return read_field(*this, index, {20, 4, true}, index);
}
uint16_t DebugReader::debug_type_method_param_count(TypeIndex index)
{
    return uint16_t(read_field(*this, index, {18, 2, false}, 0));
}
uint16_t DebugReader::debug_type_proc_param_count(TypeIndex index)
{
    return uint16_t(read_field(*this, index, {10, 2, false}, 0));
}

uint32_t DebugReader::debug_type_pointer_mode(TypeIndex index)
{
    if (!debug_type_is_record(index))
        return 0;
    const TypeView view = debug_type_record(index);
    if (view.leaf() == leaf_of(Leaf::unavailable) || view.leaf() == leaf_of(Leaf::enumeration))
        return 0;
    if (view.leaf() == leaf_of(Leaf::class_reference))
        return 1;
    return view.u16(4) >> 5 & 7;
}

TypeIndex DebugReader::debug_type_pointee(TypeIndex index)
{
    if (!debug_type_is_record(index))
        return index & 0xFF;
    const TypeView view = debug_type_record(index);
    if (view.leaf() == leaf_of(Leaf::unavailable))
        return index;
    if (view.leaf() == leaf_of(Leaf::class_reference))
        return 3;
    return qualify(view.u32(6));
}

uint32_t DebugReader::debug_type_pointer_cv(TypeIndex index)
{
    if (!debug_type_is_record(index))
        return 0;
    const TypeView view = debug_type_record(index);
    if (view.leaf() == leaf_of(Leaf::unavailable) || view.leaf() == leaf_of(Leaf::class_reference))
        return 0;
    const uint16_t attributes = view.u16(4);
    return (attributes & debug_format::pointer_attribute::is_const ? 1 : 0) |
           (attributes & debug_format::pointer_attribute::is_volatile ? 2 : 0);
}

TypeIndex DebugReader::debug_type_strip(TypeIndex index)
{
    // Each step reads another record; a chain longer than the table must turn back on itself.
    for (size_t steps = 0; debug_type_is_record(index) && steps <= (current_ ? current_->type_offsets.size() : 0) + 1;
         ++steps) {
        const TypeView view = debug_type_record(index);
        const uint16_t leaf = view.leaf();
        if (leaf == leaf_of(Leaf::modifier))
            index = qualify(view.u32(6));
        else if (leaf == leaf_of(Leaf::property) || leaf == leaf_of(Leaf::subrange))
            index = qualify(view.u32(4));
        else
            break;
    }
    return index;
}

static TypeIndex strip_modifiers(DebugReader& reader, TypeIndex index)
{
    for (int steps = 0; steps < 64 && reader.debug_type_is_modifier(index); ++steps)
        index = reader.debug_type_modified(index);
    return index;
}

TypeIndex DebugReader::debug_type_array_element(TypeIndex index)
{
    return debug_type_element(strip_modifiers(*this, index));
}

uint32_t DebugReader::debug_type_array_size(TypeIndex index)
{
    const TypeView view = debug_type_record(strip_modifiers(*this, index));
    return view.leaf() == leaf_of(Leaf::unavailable) ? 0 : numeric_at(view.bytes, 16).first;
}

uint32_t DebugReader::debug_type_array_count(TypeIndex index)
{
    const TypeView view = debug_type_record(strip_modifiers(*this, index));
    if (view.leaf() == leaf_of(Leaf::unavailable))
        return 0;
    const auto [size, next] = numeric_at(view.bytes, 16);
    return next == 16 ? 0 : numeric_at(view.bytes, next).first;
}

uint32_t DebugReader::debug_type_call_flag(TypeIndex index)
{
    const TypeView view = debug_type_record(index);
    if (view.leaf() == leaf_of(Leaf::unavailable))
        return 0;
    return (view.leaf() == leaf_of(Leaf::member_function) ? view.u8(16) : view.u8(8)) & 0x40;
}

uint32_t DebugReader::debug_type_name(TypeIndex index)
{
    const TypeView view = debug_type_record(strip_modifiers(*this, index));
    switch (static_cast<Leaf>(view.leaf())) {
    case Leaf::class_type:
    case Leaf::structure: return view.u32(24);
    case Leaf::union_type: return view.u32(16);
    case Leaf::enumeration: return view.u32(18);
    default: return 0;
    }
}

uint32_t DebugReader::debug_type_aggregate_size(TypeIndex index)
{
    const TypeView view = debug_type_record(strip_modifiers(*this, index));
    switch (static_cast<Leaf>(view.leaf())) {
    case Leaf::class_type:
    case Leaf::structure: return numeric_at(view.bytes, 28).first;
    case Leaf::union_type: return numeric_at(view.bytes, 20).first;
    default: return 0;
    }
}

namespace {

// What tells a class, structure or union apart from another of the same tag, and whether it has a body: a unit that
// only declares the tag writes its record with size 0 and without members.
struct AggregateHead {
    enum class Family { none, class_or_structure, union_type } family = Family::none;
    uint32_t name = 0;
    bool declared_only = false;
};

AggregateHead aggregate_head(platform::ByteSpan record)
{
    if (record.size() < 4)
        return {};
    TypeView view;
    std::copy_n(record.begin(), std::min(record.size(), view.bytes.size()), view.bytes.begin());
    const auto declared_only = [&](size_t size_at) {
        return view.u16(4) == 0 && numeric_at(platform::ByteSpan(view.bytes), size_at).first == 0;
    };
    switch (static_cast<Leaf>(view.leaf())) {
    case Leaf::class_type:
    case Leaf::structure: return {AggregateHead::Family::class_or_structure, view.u32(24), declared_only(28)};
    case Leaf::union_type: return {AggregateHead::Family::union_type, view.u32(16), declared_only(20)};
    default: return {};
    }
}

// The number of the first record of the module that defines an aggregate of that family and name with its body.
std::optional<uint32_t> find_definition(const DebugReader& reader, const DebugModule& module,
                                        AggregateHead::Family family, std::string_view name)
{
    for (uint32_t number = 0; number < module.type_offsets.size(); ++number) {
        const AggregateHead head = aggregate_head(record_bytes(module, first_record_index + number));
        if (head.family == family && !head.declared_only && head.name && reader.debug_name(head.name) == name)
            return first_record_index + number;
    }
    return std::nullopt;
}

} // namespace

TypeIndex DebugReader::debug_type_definition(TypeIndex index)
{
    const uint32_t local = index_in_module(index);
    if (local < first_record_index || local >= first_synthesised_index)
        return index;
    const AggregateHead head = aggregate_head(debug_type_read(sizeof(TypeView::bytes), index));
    if (!head.declared_only || !head.name || !current_ || current_slot_ < 0)
        return index;
    if (auto known = current_->type_definitions.find(local); known != current_->type_definitions.end())
        return known->second;
    const int own_slot = current_slot_;
    const std::string name(debug_name(head.name));
    TypeIndex definition = index;
    for (int step = 0; step < slot_count && definition == index; ++step) {
        const int slot = step == 0 ? own_slot : step - (step <= own_slot);
        const DebugModule* module = slots_[slot].get();
        if (!module || (slot != own_slot && !module->active))
            continue;
        SlotSelection selection(*this, slot);
        if (const auto number = find_definition(*this, *module, head.family, name))
            definition = uint32_t(slot + 1) << 24 | *number;
    }
    // Another module may be unloaded, or define the tag only once it is loaded: only the module's own answer lasts.
    if (definition != index && definition >> 24 == uint32_t(own_slot + 1))
        current_->type_definitions[local] = definition;
    return definition;
}

std::vector<TypeIndex> DebugReader::argument_types(TypeIndex list)
{
    constexpr size_t longest_list = 1028;
    const platform::Bytes bytes = debug_type_read(longest_list, list);
    std::vector<TypeIndex> types;
    if (bytes.size() < 6 || platform::load<uint16_t>(&bytes[2]) != leaf_of(Leaf::argument_list))
        return types;
    const uint16_t count = platform::load<uint16_t>(&bytes[4]);
    for (size_t at = 6; at + 4 <= bytes.size() && types.size() < count; at += 4) {
        const uint32_t type = platform::load<uint32_t>(&bytes[at]);
        if (type == 0)
            break;
        types.push_back(qualify(type));
    }
    return types;
}

TypeIndex DebugReader::parameter_type(uint32_t index, TypeIndex function_type)
{
    const TypeView view = debug_type_record(function_type);
    TypeIndex list = 0;
    if (view.leaf() == leaf_of(Leaf::procedure))
        list = qualify(view.u32(12));
    else if (view.leaf() == leaf_of(Leaf::member_function))
        list = qualify(view.u32(20));
    else
        return 0;
    const std::vector<TypeIndex> types = argument_types(list);
    return index < types.size() ? types[index] : 0;
}

} // namespace qz::debuginfo
