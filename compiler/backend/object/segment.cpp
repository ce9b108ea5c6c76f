// The table of a unit's segments, with the names and groups that they share.
#include "compiler/backend/object/segment.h"

#include "compiler/backend/backend.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/core/diagnostics/diagnostics.h"

#include <algorithm>

namespace qz::backend {

SegmentTable segment_table;
const StateRegion segment_table_region{segment_table};

namespace {

constexpr uint32_t largest_segment_with_bytes = 0x37FFFFFF;

NameIndex intern_segment_name(std::string_view text)
{
    std::vector<std::string>& names = segment_table.names;
    auto known = std::find(names.begin(), names.end(), text);
    if (known == names.end())
        known = names.emplace(names.end(), text);
    return static_cast<NameIndex>(known - names.begin() + 1);
}

void join_group(SegmentRecord& segment)
{
    for (SegmentGroup& group : segment_table.groups)
        if (group.name_index == segment.group_index)
            return group.segments.push_back(&segment);
    segment_table.groups.push_back({segment.group_index, {&segment}});
}

SegmentRecord& new_segment(SegmentId id, SegmentUse use, int alignment, std::string_view name)
{
    SegmentRecord& segment = segment_table.segments.emplace_back();
    segment.id = id;
    segment.use = use;
    segment.alignment = alignment;
    segment.name = name;
    return segment;
}

} // namespace

void SegmentRecord::put_bytes(std::span<const uint8_t> data)
{
    if (!keeps_bytes)
        internal_error();
    bytes.insert(bytes.end(), data.begin(), data.end());
    size += static_cast<uint32_t>(data.size());
}

void SegmentRecord::put_integer(uint64_t value, int width)
{
    fill(0, width);
    for (int i = 0; i < width && keeps_bytes; ++i)
        bytes[size - width + i] = static_cast<uint8_t>(value >> 8 * i);
    if (!keeps_bytes && value != 0)
        internal_error();
}

void SegmentRecord::fill(uint8_t byte, uint32_t count)
{
    if (count > (keeps_bytes ? largest_segment_with_bytes : UINT32_MAX) - size)
        backend_fatal(BackendMessage::out_of_memory);
    size += count;
    if (keeps_bytes)
        bytes.resize(size, byte);
}

void SegmentRecord::patch_integer(uint32_t offset, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.at(offset + i) = static_cast<uint8_t>(value >> 8 * i);
}

void SegmentRecord::add_fixup(uint32_t offset, FixupKind kind, const BackendNode* target)
{
    if (!keeps_bytes || (!fixups.empty() && offset < fixups.back().offset))
        internal_error();
    fixups.push_back({offset, kind, target});
}

SegmentRecord& new_named_segment(SegmentUse use, int alignment, const SegmentNames& names)
{
    auto id = static_cast<SegmentId>(segment_table.named.size() + 1);
    if (id >= virtual_segment_base)
        internal_error();
    SegmentRecord& segment = new_segment(id, use, alignment, names.segment);
    segment_table.named.push_back(&segment);
    segment.keeps_bytes = use != SegmentUse::uninitialized;
    segment.name_index = intern_segment_name(names.segment);
    segment.class_index = intern_segment_name(names.class_name);

    // Even the empty name of no group takes its place in the list.
    NameIndex group = intern_segment_name(names.group);
    if (!names.group.empty()) {
        segment.group_index = group;
        join_group(segment);
    }
    return segment;
}

SegmentRecord& new_virtual_segment(SegmentRecord& base, int alignment, std::string_view name)
{
    auto id = static_cast<SegmentId>(virtual_segment_base + segment_table.virtuals.size() + 1);
    if (id > last_virtual_segment)
        internal_error();
    SegmentRecord& segment = new_segment(id, base.use, alignment, name);
    segment.base = base.is_virtual() ? base.base : &base;
    segment_table.virtuals.push_back(&segment);
    segment_table.virtuals_by_name.emplace(segment.name, &segment);
    return segment;
}

SegmentRecord* find_named_segment(std::string_view name)
{
    for (SegmentRecord* segment : segment_table.named)
        if (segment->name == name)
            return segment;
    return nullptr;
}

SegmentRecord* find_virtual_segment(std::string_view name)
{
    auto entry = segment_table.virtuals_by_name.find(name);
    return entry == segment_table.virtuals_by_name.end() ? nullptr : entry->second;
}

SegmentRecord& segment_by_id(SegmentId id)
{
    bool is_virtual = id >= virtual_segment_base;
    const std::vector<SegmentRecord*>& segments = is_virtual ? segment_table.virtuals : segment_table.named;
    auto index = static_cast<size_t>(id - (is_virtual ? virtual_segment_base : 0) - 1);
    if (index >= segments.size())
        internal_error();
    return *segments[index];
}

SegmentRecord& current_segment()
{
    if (!segment_table.current)
        internal_error();
    return *segment_table.current;
}

const std::string& segment_name_entry(NameIndex index)
{
    return segment_table.names[index - 1];
}

uint32_t segment_group_of(const SegmentRecord& segment)
{
    uint32_t position = 0;
    for (const SegmentGroup& group : segment_table.groups) {
        if (group.segments.size() < 2)
            continue;
        ++position;
        if (group.name_index == segment.group_index)
            return position;
    }
    return 0;
}

} // namespace qz::backend
