// Places data members. Bit fields of one type share a run until it is full. A run takes only the bytes that it uses,
// and one that follows an ordinary member starts unaligned; stored data and other modules rely on both.
#include "compiler/decl/classes/record_layout.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/symbols/types.h"

#include <algorithm>

namespace qz {

namespace {

constexpr uint32_t largest_record = INT32_MAX;

TypeKind signed_partner(TypeKind kind)
{
    switch (kind) {
    case TypeKind::unsigned_char: return TypeKind::char_type;
    case TypeKind::unsigned_short: return TypeKind::short_type;
    case TypeKind::unsigned_int: return TypeKind::int_type;
    case TypeKind::unsigned_long: return TypeKind::long_type;
    case TypeKind::unsigned_int64: return TypeKind::int64;
    default: return kind;
    }
}

uint32_t distance_to_multiple(uint32_t size, uint32_t alignment)
{
    return (alignment - size % alignment) % alignment;
}

} // namespace

uint32_t packing_limit()
{
    return std::max<uint32_t>(CONFIG.alignment, 1);
}

uint32_t packed_alignment(TypeRecord* type)
{
    uint32_t alignment = type_alignment(type);
    return alignment == 0 ? packing_limit() : std::min(alignment, packing_limit());
}

MemberPlace RecordLayout::place_member(TypeRecord* type, uint32_t size)
{
    max_alignment = std::max(max_alignment, type_alignment(type));
    if (is_union) {
        data_size = std::max(data_size, size);
        return {};
    }
    close_bit_field_run();
    align_for(type);
    previous_member_type = type;
    uint32_t offset = data_size;
    grow(size);
    return {offset};
}

MemberPlace RecordLayout::place_bit_field(TypeRecord* type, uint32_t width)
{
    if (width == 0) {
        close_bit_field_run();
        if (!is_union)
            align_for(type);
        return {};
    }
    uint32_t size = type_size(type);
    uint32_t used_width = std::min(width, 8 * size);
    bool is_whole_word = size == target_int_size && used_width == 8 * size;
    if (is_union || is_whole_word) {
        MemberPlace place = place_member(type, size);
        place.bit_width = is_whole_word ? 0 : static_cast<uint8_t>(used_width);
        pending_bits = is_union ? 0 : width - used_width;
        return place;
    }
    if (pending_bits != 0 && !continues_run(type, used_width)) {
        close_bit_field_run();
        align_for(type);
    }
    max_alignment = std::max(max_alignment, type_alignment(type));
    previous_member_type = type;
    MemberPlace place{data_size, static_cast<uint8_t>(pending_bits), static_cast<uint8_t>(used_width)};
    pending_bits += used_width;
    return place;
}

void RecordLayout::close_bit_field_run()
{
    grow((std::exchange(pending_bits, 0) + 7) / 8);
}

void RecordLayout::grow(uint32_t bytes)
{
    if (uint64_t{data_size} + bytes > largest_record)
        report_error(Message::array_too_large);
    else
        data_size += bytes;
}

void RecordLayout::round_size_to_alignment()
{
    max_alignment = std::min(max_alignment, packing_limit());
    grow(distance_to_multiple(data_size, max_alignment));
}

bool RecordLayout::continues_run(const TypeRecord* type, uint32_t width) const
{
    return signed_partner(type->kind) == signed_partner(previous_member_type->kind) &&
           pending_bits + width <= 8 * type_size(previous_member_type);
}

void RecordLayout::align_for(TypeRecord* type)
{
    grow(distance_to_multiple(data_size, packed_alignment(type)));
}

} // namespace qz
