// Layout. Every jump starts short and becomes long when it does not reach; as jumps only grow, this ends.
#include "support/zasm32/program.h"

#include "platform/text.h"

#include <algorithm>
#include <utility>

namespace qz::zasm32 {
namespace {

constexpr uint32_t max_segment_size = 0x60000000;
constexpr uint8_t no_operation = 0x90;

void measure_stretches(Segment& segment)
{
    uint64_t total = 0;
    for (Stretch& stretch : segment.stretches) {
        if (stretch.jump)
            stretch.size = (stretch.jump->is_long ? stretch.jump->long_form : stretch.jump->short_form).size();
        else if (stretch.alignment)
            stretch.size = -(stretch.bytes_before + total) % stretch.alignment;
        total += stretch.size;
        stretch.total_size = total;
        if (total > max_segment_size)
            at_line(stretch.line, [] { throw SourceError("The segment is too large"); });
    }
}

// From the end of the jump; nothing when the target lies elsewhere.
std::optional<int32_t> distance_of(const Segment& segment, const Stretch& stretch)
{
    Resolved target;
    at_line(stretch.line, [&] { target = resolve(stretch.jump->target); });
    if (target.segment != &segment)
        return std::nullopt;
    return target.offset - (stretch.bytes_before + stretch.total_size);
}

bool widen_jumps(Segment& segment)
{
    bool has_widened = false;
    for (Stretch& stretch : segment.stretches)
        if (stretch.jump && !stretch.jump->is_long &&
            !std::in_range<int8_t>(distance_of(segment, stretch).value_or(INT32_MAX)))
            has_widened = stretch.jump->is_long = true;
    return has_widened;
}

bool fits(uint64_t value, uint32_t size)
{
    const int64_t high_bits = static_cast<int64_t>(value) >> std::min(8 * size - 1, 63u);
    return high_bits >= -1 && high_bits <= 1;
}

void fill_field(Segment& segment, uint32_t offset, uint32_t size, FieldKind kind, const Value& value)
{
    using enum omf::FixupLocation;
    Resolved target = resolve(value);
    const bool is_address = target.segment || target.external;
    if (kind == FieldKind::self_relative && target.segment == &segment) {
        target.offset -= offset + size;
    } else if (is_address && size >= 4) {
        const auto location = kind == FieldKind::number        ? absolute32
                              : kind == FieldKind::far_pointer ? far48
                                                               : self_relative32;
        segment.fixups.push_back(
            target.segment ? Fixup{offset, location, omf::FixupTarget::segment, target.segment->index}
                           : Fixup{offset, location, omf::FixupTarget::external, target.external->external_index});
        if (kind == FieldKind::far_pointer && target.segment)
            target.offset = static_cast<uint32_t>(target.offset) | uint64_t{target.segment->index} << 32;
    } else if (is_address) {
        throw SourceError("An address needs four bytes");
    } else if (kind == FieldKind::self_relative) {
        throw SourceError("A jump needs a label as its target");
    }
    if (!fits(target.offset, size))
        throw SourceError("The value is out of range");
    std::memcpy(&segment.contents[offset], &target.offset, std::min<size_t>(size, sizeof target.offset));
}

void fill_stretch(Segment& segment, const Stretch& stretch, bool is_code)
{
    const uint32_t end = stretch.bytes_before + stretch.total_size;
    uint8_t* const start = segment.contents.data() + end - stretch.size;
    if (stretch.alignment && is_code)
        std::fill_n(start, stretch.size, no_operation);
    if (!stretch.jump)
        return;
    const Jump& jump = *stretch.jump;
    std::ranges::copy(jump.is_long ? jump.long_form : jump.short_form, start);
    const uint32_t size = jump.is_long ? 4 : 1;
    at_line(stretch.line, [&] { fill_field(segment, end - size, size, FieldKind::self_relative, jump.target); });
}

void fill_contents(Segment& segment)
{
    if (segment.bytes.empty() &&
        std::ranges::none_of(segment.stretches, [](const Stretch& s) { return s.jump.has_value(); }))
        return;
    segment.contents.resize(segment.size());
    const platform::Bytes& bytes = segment.bytes.data();
    const bool is_code = platform::upper_case((segment.base ? segment.base : &segment)->class_name).ends_with("CODE");
    Position copied;
    const auto copy_bytes_up_to = [&](uint32_t end) {
        std::copy(bytes.begin() + copied.bytes, bytes.begin() + end,
                  segment.contents.begin() + segment.offset_of(copied));
        copied = {end, copied.stretches + 1};
    };
    for (const Stretch& stretch : segment.stretches) {
        copy_bytes_up_to(stretch.bytes_before);
        fill_stretch(segment, stretch, is_code);
    }
    copy_bytes_up_to(bytes.size());

    for (const Field& field : segment.fields)
        at_line(field.line,
                [&] { fill_field(segment, segment.offset_of(field.position), field.size, field.kind, field.value); });
    std::ranges::sort(segment.fixups, {}, &Fixup::offset);
}

} // namespace

Symbol* Program::find(std::string_view name, uint32_t procedure) const
{
    const auto first = symbols_by_name.find(name);
    if (first == symbols_by_name.end())
        return nullptr;
    Symbol* found = first->second;
    for (Symbol* symbol = found; symbol; symbol = symbol->namesake) {
        if (symbol->procedure == procedure)
            return symbol;
        if (symbol->procedure == 0)
            found = symbol;
    }
    return found;
}

// The labels of a segment must cancel out or leave one address, and at most one address may be left in all.
Resolved resolve(const Value& value)
{
    Resolved result{value.constant};
    const auto same_origin = [](const Symbol* a, const Symbol* b) {
        return a == b || (a->segment && a->segment == b->segment);
    };
    for (const auto& [symbol, factor] : value.terms) {
        if (symbol->kind != Symbol::Kind::external && !symbol->segment)
            throw SourceError("An address is used outside any segment");
        if (symbol->segment)
            result.offset += factor * symbol->segment->offset_of(symbol->position);
        uint64_t total = 0;
        for (const Value::Term& other : value.terms)
            total += same_origin(symbol, other.symbol) ? other.factor : 0;
        if (total == 0)
            continue;
        const Symbol* external = symbol->segment ? nullptr : symbol;
        const bool is_second =
            (result.segment || result.external) && (result.segment != symbol->segment || result.external != external);
        if (total != 1 || is_second)
            throw SourceError("The addresses in the expression cannot be combined");
        result.segment = symbol->segment;
        result.external = external;
    }
    return result;
}

void lay_out(Program& program)
{
    for (Segment& segment : program.segments) {
        do
            measure_stretches(segment);
        while (widen_jumps(segment));
    }
    for (Segment& segment : program.segments)
        fill_contents(segment);
}

} // namespace qz::zasm32
