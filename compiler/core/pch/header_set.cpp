#include "compiler/core/pch/header_set.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"

#include <bit>

namespace qz {

using platform::ByteReader;
using platform::Bytes;
using platform::ByteSpan;
using platform::ByteWriter;

namespace {

constexpr uint32_t valid_set = 0xBEEF;
constexpr uint32_t invalidated_set = 0xBEF0;
constexpr uint32_t set_version = 87;

// The counters and pointers that have places reserved here travel with the other roots, behind the image.
struct PchHeaderSet {
    uint32_t magic = valid_set;
    uint32_t version = set_version;
    uint32_t macro_list_size = 0;
    uint32_t included_file_count = 0;
    uint32_t included_file_list_size = 0;
    uint32_t pragma_effect_count = 0;
    uint32_t pragma_effect_list_size = 0;
    uint32_t reserved_28 = 0;
    uint32_t snapshot_size = sizeof snapshot;
    uint32_t roots_size = 0;
    uint32_t include_lookup_list_size = 0;
    uint32_t reserved_44[114] = {};
    uint32_t image_size = 0;
    uint32_t image_base = 0;
    uint32_t needs_assembler = 0;
    uint32_t has_runtime_declarations = 1;
    std::array<uint8_t, 32> snapshot{};
    uint32_t string_pool_size = 0;
    uint32_t source_file_table_size = 0;
    char external_file_name[260] = {};
    uint32_t external_file_size = 0;
    uint32_t external_file_age = 0;
    uint32_t anon_struct = 0;
    uint8_t alignment = 0;
    uint8_t reserved_829 = 0;
    uint16_t further_switches = 0;
    uint32_t reserved_832[3] = {};

    uint64_t size_before_image() const
    {
        return uint64_t{sizeof *this} + macro_list_size + included_file_list_size + include_lookup_list_size;
    }

    uint64_t size_behind_image() const
    {
        return uint64_t{roots_size} + pragma_effect_list_size + string_pool_size + source_file_table_size +
               2 * sizeof(uint64_t);
    }

    std::string external_name() const
    {
        return {external_file_name, ::strnlen(external_file_name, sizeof external_file_name)};
    }
};

static_assert(sizeof(PchHeaderSet) == 844 && offsetof(PchHeaderSet, image_size) == 500);

constexpr size_t effect_padding = 3;

// The form is stored as the directive type of its #include.
constexpr uint8_t angled_include = 0, quoted_include = 1;
constexpr size_t image_piece_size = 64 << 10; // in which it is read and summed

// Appends one list, and gives the number of its bytes.
template <class List, class WriteEntry>
uint32_t write_list(ByteWriter& writer, const List& list, WriteEntry write_entry)
{
    size_t start = writer.size();
    for (const auto& entry : list)
        write_entry(entry);
    return static_cast<uint32_t>(writer.size() - start);
}

template <class ReadEntry>
auto read_list(ByteReader& reader, uint32_t size, ReadEntry read_entry)
{
    std::vector<std::invoke_result_t<ReadEntry, ByteReader&>> list;
    for (ByteReader entries(reader.bytes(size)); !entries.at_end();)
        list.push_back(read_entry(entries));
    return list;
}

Bytes copy_of(ByteSpan bytes)
{
    return {bytes.begin(), bytes.end()};
}

void write_conditions(ByteWriter& writer, PchHeaderSet& record, const HeaderSet& set)
{
    record.macro_list_size = write_list(writer, set.macros, [&](const MacroEntry& macro) {
        writer.zero_terminated(macro.name);
        writer.u8(macro.parameter_count);
        writer.zero_terminated(macro.replacement);
    });
    record.included_file_count = static_cast<uint32_t>(set.included_files.size());
    record.included_file_list_size = write_list(writer, set.included_files, [&](const IncludedFileStamp& file) {
        writer.u32(file.fingerprint);
        writer.u32(file.age);
        writer.zero_terminated(file.name);
    });
    record.include_lookup_list_size = write_list(writer, set.include_lookups, [&](const IncludeLookup& lookup) {
        writer.u32(lookup.includer);
        writer.u8(lookup.form == IncludeForm::quoted ? quoted_include : angled_include);
        writer.zero_terminated(lookup.written_name);
        writer.zero_terminated(lookup.found_name);
        writer.u64(lookup.found_file.device);
        writer.u64(lookup.found_file.number);
    });
}

void read_conditions(ByteReader& reader, const PchHeaderSet& record, HeaderSet& set)
{
    set.macros = read_list(reader, record.macro_list_size, [](ByteReader& entry) {
        return MacroEntry{std::string(entry.zero_terminated()), entry.u8(), std::string(entry.zero_terminated())};
    });
    set.included_files = read_list(reader, record.included_file_list_size, [](ByteReader& entry) {
        return IncludedFileStamp{entry.u32(), entry.u32(), std::string(entry.zero_terminated())};
    });
    set.include_lookups = read_list(reader, record.include_lookup_list_size, [](ByteReader& entry) {
        IncludeLookup lookup;
        lookup.includer = entry.u32();
        lookup.form = entry.u8() == quoted_include ? IncludeForm::quoted : IncludeForm::angled;
        lookup.written_name = entry.zero_terminated();
        lookup.found_name = entry.zero_terminated();
        lookup.found_file.device = entry.u64();
        lookup.found_file.number = entry.u64();
        return lookup;
    });
}

void write_remaining_state(ByteWriter& writer, PchHeaderSet& record, const HeaderSet& set)
{
    writer.bytes(set.roots);
    record.roots_size = static_cast<uint32_t>(set.roots.size());
    record.pragma_effect_count = static_cast<uint32_t>(set.pragma_effects.size());
    record.pragma_effect_list_size = write_list(writer, set.pragma_effects, [&](const PragmaEffect& effect) {
        writer.u32(0);
        writer.u8(static_cast<uint8_t>(effect.type));
        writer.zero_terminated(effect.text);
        writer.zeros(effect_padding);
    });
    writer.bytes(set.string_pool);
    record.string_pool_size = static_cast<uint32_t>(set.string_pool.size());
    record.source_file_table_size = write_list(writer, set.source_files, [&](const std::string& name) {
        writer.u32(static_cast<uint32_t>(name.size()));
        writer.text(name);
    });
}

void read_remaining_state(ByteReader& reader, const PchHeaderSet& record, HeaderSet& set)
{
    set.roots = copy_of(reader.bytes(record.roots_size));
    set.pragma_effects = read_list(reader, record.pragma_effect_list_size, [](ByteReader& entry) {
        entry.u32();
        PragmaEffect effect{static_cast<EffectType>(entry.u8()), std::string(entry.zero_terminated())};
        entry.skip(effect_padding);
        return effect;
    });
    set.string_pool = copy_of(reader.bytes(record.string_pool_size));
    set.source_files = read_list(reader, record.source_file_table_size,
                                 [](ByteReader& entry) { return std::string(entry.text(entry.u32())); });
}

PchHeaderSet record_for(const HeaderSet& set)
{
    PchHeaderSet record;
    record.image_size = set.image_size;
    record.needs_assembler = set.needs_assembler;
    record.snapshot = set.options.bytes;
    record.further_switches = set.options.further_switches;
    set.external_types.name.copy(record.external_file_name, sizeof record.external_file_name);
    record.external_file_size = set.external_types.size;
    record.external_file_age = set.external_types.age;
    record.anon_struct = set.anon_struct;
    record.alignment = set.alignment;
    return record;
}

HeaderSet set_for(const PchHeaderSet& record)
{
    HeaderSet set;
    set.image_size = record.image_size;
    set.needs_assembler = record.needs_assembler != 0;
    set.options = {record.snapshot, record.further_switches};
    set.external_types = {record.external_name(), record.external_file_size, record.external_file_age};
    set.anon_struct = record.anon_struct != 0;
    set.alignment = record.alignment;
    return set;
}

std::optional<PchHeaderSet> read_record(const PchFile& file, FileArea area)
{
    PchHeaderSet record;
    if (area.size < sizeof record || !file.read(area.offset, &record, sizeof record) || record.version != set_version)
        return std::nullopt;
    return record;
}

} // namespace

OptionSnapshot snapshot_header_options()
{
    const OptionRecord& o = CONFIG;
    auto pack = [](auto... fields) { return std::array<uint8_t, sizeof...(fields)>{static_cast<uint8_t>(fields)...}; };
    OptionSnapshot snapshot{
        pack(o.underscores, o.identifier_length, o.target_kind, o.dpmi_target, o.member_pointer_model,
             o.honour_member_pointer_precision, o.reserved_174[1], o.old_virtual_base_layout,
             o.old_virtual_base_pointers, o.this_first_in_pascal, o.no_constructor_displacements,
             o.class_arguments_by_reference, o.virtual_table_pointer_last, o.this_in_register, o.inline_intrinsics,
             o.string_placement, o.browser_info, o.debug_info, o.inline_expansion, o.multithreaded, o.reserved_229[0],
             o.rtti, o.exceptions, o.destructor_cleanup, o.static_destructor_cleanup, o.alignment, o.calling_convention,
             o.int_sized_enums, o.unsigned_char, o.virtual_tables, o.language_level, cplusplus_mode)};

    // These change layouts, names or the meaning of the source just as well.
    for (bool is_on :
         {o.empty_bases_take_no_space, o.empty_members_take_no_space, o.ignore_base_alignment, o.unmangled_conventions,
          o.function_virdefs, o.old_for_scope, o.global_destructor_count, o.nested_comments, o.fast_floating_point})
        snapshot.further_switches = static_cast<uint16_t>(snapshot.further_switches << 1 | is_on);
    return snapshot;
}

// Four independent lanes keep up with the memory.
uint64_t checksum(ByteSpan bytes, uint64_t seed)
{
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15;
    auto mix = [](uint64_t sum, uint64_t word) { return std::rotl(sum ^ word, 29) * multiplier; };
    uint64_t lanes[] = {seed, bytes.size(), 1, 2};
    for (; bytes.size() >= sizeof lanes; bytes = bytes.subspan(sizeof lanes))
        for (size_t i = 0; i < std::size(lanes); ++i)
            lanes[i] = mix(lanes[i], platform::load<uint64_t>(&bytes[i * sizeof(uint64_t)]));
    uint64_t sum = 0;
    for (uint64_t lane : lanes)
        sum = mix(sum, lane);
    for (uint8_t byte : bytes)
        sum = mix(sum, byte);
    return sum;
}

std::optional<HeaderSet> read_header_set(const PchFile& file, FileArea area, uint64_t identity)
{
    std::optional<PchHeaderSet> record = read_record(file, area);
    if (!record || record->magic != valid_set ||
        record->size_before_image() + record->image_size + record->size_behind_image() > area.size)
        return std::nullopt;

    HeaderSet set = set_for(*record);
    Bytes before(record->size_before_image()), behind(record->size_behind_image());
    set.image_offset = area.offset + static_cast<uint32_t>(before.size());
    if (!file.read(area.offset, before.data(), before.size()) ||
        !file.read(set.image_offset + set.image_size, behind.data(), behind.size()))
        return std::nullopt;
    ByteSpan summed = ByteSpan(behind).first(behind.size() - sizeof(uint64_t));
    if (checksum(summed, checksum(before, identity)) != platform::load<uint64_t>(&behind[summed.size()]))
        return std::nullopt;

    ByteReader conditions(ByteSpan(before).subspan(sizeof *record)), state(behind);
    read_conditions(conditions, *record, set);
    read_remaining_state(state, *record, set);
    set.image_checksum = state.u64();
    return set;
}

bool write_header_set(PchFile& file, PchFile::Key key, uint64_t identity, HeaderSet& set, ByteSpan image)
{
    set.image_size = static_cast<uint32_t>(image.size());
    for (size_t done = 0; done < image.size(); done += image_piece_size)
        set.image_checksum =
            checksum(image.subspan(done, std::min(image_piece_size, image.size() - done)), set.image_checksum);
    PchHeaderSet record = record_for(set);
    ByteWriter before, behind;
    before.zeros(sizeof record);
    write_conditions(before, record, set);
    write_remaining_state(behind, record, set);
    platform::store(before.data().data(), record);
    behind.u64(set.image_checksum);
    behind.u64(checksum(behind.data(), checksum(before.data(), identity)));

    FileArea area = file.area_for(key, static_cast<uint32_t>(before.size() + image.size() + behind.size()));
    set.image_offset = area.offset + static_cast<uint32_t>(before.size());
    return file.write(area.offset, before.data()) && file.write(set.image_offset, image) &&
           file.write(set.image_offset + set.image_size, behind.data()) && file.commit();
}

bool read_packed_image(const PchFile& file, const HeaderSet& set, ImageUnpacker& unpacker)
{
    Bytes buffer;
    uint64_t sum = 0;
    for (uint32_t done = 0; done < set.image_size; done += image_piece_size) {
        size_t left_over = buffer.size(), length = std::min<size_t>(image_piece_size, set.image_size - done);
        buffer.resize(left_over + length);
        if (!file.read(set.image_offset + done, &buffer[left_over], length))
            return false;
        sum = checksum(ByteSpan(buffer).last(length), sum);
        buffer.erase(buffer.begin(), buffer.end() - std::ssize(unpacker.relocate_pch_blocks(buffer)));
    }
    return sum == set.image_checksum;
}

std::string external_file_of(const PchFile& file, FileArea area)
{
    std::optional<PchHeaderSet> record = read_record(file, area);
    return record ? record->external_name() : "";
}

void invalidate_header_set(const PchFile& file, FileArea area)
{
    ByteWriter magic;
    magic.u32(invalidated_set);
    if (read_record(file, area))
        file.write(area.offset, magic.data());
}

} // namespace qz
