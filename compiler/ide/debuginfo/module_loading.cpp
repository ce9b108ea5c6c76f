// Loading a module: the section table of the image, the trailer and directory of its debug block (in the image or in
// the side file), the compile units with their files and line-table positions, the names, the types and the global
// symbols. Unit symbols and line tables stay in the file until a query needs them.
//
// A block is checked as it is read. An offset or count that points outside its subsection makes the whole block count
// as absent, so that the module loads with status -3 and every later query can trust what was kept. The units'
// symbols, which queries read later, are walked for the same checks at load.
#include "compiler/ide/debuginfo/debug_names.h"
#include "compiler/ide/debuginfo/debug_reader.h"
#include "compiler/ide/debuginfo/symbol_records.h"
#include "platform/debug_format.h"

#include <algorithm>

namespace qz::debuginfo {
namespace {

namespace layout = debug_format::image;
using layout::Subsection;
using platform::ByteReader;
using platform::Bytes;
using Kind = debug_format::SymbolRecordKind;

constexpr size_t bucket_count = 7168;
constexpr uint32_t largest_section_count = 96;
constexpr uint32_t largest_directory_count = 16;

// Thrown inside the loader when the block is damaged; caught at its edge.
struct Damaged {};

void require(bool condition)
{
    if (!condition)
        throw Damaged{};
}

bool is_kept_section(std::string_view name)
{
    if (!name.starts_with('.'))
        return true;
    const std::string_view rest = name.substr(1);
    return std::ranges::any_of(layout::numbered_dotted_sections,
                               [&](std::string_view kept) { return equal_ignoring_case(rest, kept); });
}

// The file name with its extension, or an added one, made "zds"; the directories keep their dots.
std::string side_file_name(std::string_view name)
{
    const size_t file_start = name.find_last_of("/\\") + 1;
    const size_t dot = name.rfind('.');
    const std::string_view stem = dot != name.npos && dot >= file_start ? name.substr(0, dot) : name;
    return std::string(stem) + "." + std::string(layout::side_file_extension);
}

struct BlockReader {
    DebugModule& module;

    Bytes read(uint64_t position, uint64_t size) const
    {
        auto bytes = module.file.read(position, size);
        require(bytes.has_value());
        return std::move(*bytes);
    }

    uint32_t name_or_zero(uint32_t index) const { return index <= module.name_offsets.size() ? index : 0; }

    uint32_t address(uint32_t offset, uint16_t segment) const
    {
        return offset + (segment < module.section_starts.size() ? module.section_starts[segment] : 0);
    }

    void read_directory()
    {
        const uint64_t size = module.file.size();
        const Bytes trailer_bytes = read(size - layout::trailer_size, layout::trailer_size);
        ByteReader trailer(trailer_bytes);
        trailer.u32();
        const uint32_t distance = trailer.u32();
        require(distance >= layout::trailer_size + 8 && distance <= size);
        module.base = size - distance;
        const Bytes base_bytes = read(module.base, 8);
        ByteReader base(base_bytes);
        base.u32();
        const uint64_t directory = module.base + base.u32();
        require(directory + layout::directory_header_size <= size);
        const Bytes header_bytes = read(directory, layout::directory_header_size);
        ByteReader header_reader(header_bytes);
        const DebugDirectoryHeader header{header_reader.u16(), header_reader.u16(), header_reader.u32()};
        require(header.header_size == layout::directory_header_size &&
                header.entry_size == layout::directory_entry_size);
        const uint32_t count = header.entry_count;
        require(count <= (size - directory - layout::directory_header_size) / layout::directory_entry_size);
        const Bytes entries_bytes = read(directory + layout::directory_header_size, uint64_t{count} * 12);
        ByteReader entries(entries_bytes);
        for (uint32_t i = 0; i < count; ++i) {
            DebugDirectoryEntry entry{entries.u16(), entries.u16(), 0, 0};
            entry.position = module.base + entries.u32();
            entry.size = entries.u32();
            require(entry.position <= size && entry.size <= size - entry.position);
            module.directory.push_back(entry);
        }
    }

    const DebugDirectoryEntry* find(Subsection kind) const
    {
        for (const DebugDirectoryEntry& entry : module.directory)
            if (entry.kind == static_cast<uint16_t>(kind) && entry.size != 0)
                return &entry;
        return nullptr;
    }

    void load_name_pool()
    {
        const DebugDirectoryEntry* pool = find(Subsection::name_pool);
        if (!pool)
            return;
        module.name_pool = read(pool->position, pool->size);
        ByteReader in(module.name_pool);
        const uint32_t count = in.u32();
        require(in.ok() && count <= module.name_pool.size());
        module.name_offsets.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t length = in.u8();
            module.name_offsets.push_back(static_cast<uint32_t>(in.position()));
            module.name_lengths.push_back(length);
            in.skip(length + size_t{1});
            require(in.ok());
        }
        if (const DebugDirectoryEntry* index = find(Subsection::name_pool_index))
            check_name_index(*index, count);
    }

    // The index repeats what the pool says; where it disagrees, the file is damaged.
    void check_name_index(const DebugDirectoryEntry& entry, uint32_t count)
    {
        const Bytes in_bytes = read(entry.position, entry.size);
        ByteReader in(in_bytes);
        require(in.u32() == count);
        in.skip(2 * size_t{count});
        for (uint32_t i = 0; i < count; ++i)
            require(in.u32() + 1 == module.name_offsets[i]);
        require(in.ok());
    }

    void load_type_table()
    {
        const DebugDirectoryEntry* entry = find(Subsection::global_types);
        if (!entry)
            return;
        module.types = read(entry->position, entry->size);
        ByteReader in(module.types);
        in.u32();
        const uint32_t count = in.u32();
        require(in.ok() && count <= in.remaining() / 4);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t offset = in.u32();
            // A record whose head lies outside reads as unavailable; see `debug_type_record`.
            module.type_offsets.push_back(offset);
        }
        require(module.type_offsets.size() < first_synthesised_index - first_record_index);
    }

    void read_units()
    {
        for (const DebugDirectoryEntry& entry : module.directory) {
            if (entry.kind != static_cast<uint16_t>(Subsection::module_info))
                break;
            auto unit = std::make_unique<CompileUnitRecord>();
            const Bytes in_bytes = read(entry.position, entry.size);
            ByteReader in(in_bytes);
            in.skip(2);
            // The directory has no list of libraries, so every library index but 0 is past its end.
            const uint16_t library = in.u16();
            const uint16_t segments = in.u16();
            in.skip(2);
            unit->name = name_or_zero(in.u32());
            in.skip(layout::module_info_head_size - 12);
            for (uint16_t i = 0; i < segments; ++i) {
                const uint16_t segment = in.u16();
                in.skip(2);
                const uint32_t offset = in.u32();
                unit->segments.push_back({segment, address(offset, segment), in.u32()});
            }
            require(in.ok() && library == 0);
            unit->slot = -1;
            module.units.push_back(std::move(unit));
        }
        require(!module.units.empty());
    }

    CompileUnitRecord* unit_of(const DebugDirectoryEntry& entry) const
    {
        return entry.module >= 1 && entry.module <= module.units.size() ? module.units[entry.module - 1].get()
                                                                        : nullptr;
    }

    // A code range of a section that the image has; without the image's sections nothing is known to check.
    void require_code_range(uint16_t segment, uint32_t start, uint32_t end) const
    {
        if (!module.sections_stored)
            return;
        require(segment >= 1 && segment < module.section_starts.size() && start <= end);
        require(end <= module.section_ends[segment] - module.section_starts[segment] + 1);
    }

    // A unit's symbols are read when a query needs them; their records are walked now, so that a length or an offset
    // past the end of the subsection makes the file count as damaged instead of leaving the unit without symbols.
    void check_unit_symbols(const DebugDirectoryEntry& entry) const
    {
        const Bytes bytes = read(entry.position, entry.size);
        for (uint32_t offset = 4; offset < bytes.size() && bytes.size() - offset >= 4;) {
            const auto record = record_at(bytes, offset);
            require(record.has_value());
            check_symbol_offsets(*record, bytes.size());
            offset = record->next;
        }
    }

    // The offsets that lead from a record to others: a procedure's parent, end and next one, a block's parent and
    // end, and where the procedures of a segment start.
    void check_symbol_offsets(SymbolRecord record, size_t size) const
    {
        ByteReader& in = record.body;
        int offsets = 0;
        switch (record.kind) {
        case Kind::search_start: {
            const uint32_t first = in.u32();
            const uint16_t segment = in.u16();
            require(in.ok() && first < size);
            if (module.sections_stored)
                require(segment < module.section_starts.size());
            return;
        }
        case Kind::local_procedure:
        case Kind::global_procedure:
        case Kind::thunk: offsets = 3; break;
        case Kind::block: offsets = 2; break;
        default: return;
        }
        for (int i = 0; i < offsets; ++i)
            require(in.u32() < size);
        // The code of a procedure or thunk: its length and start in its segment.
        uint64_t length = 0, start = 0;
        uint16_t segment = 0;
        if (record.kind == Kind::thunk) {
            start = in.u32();
            segment = in.u16();
            length = in.u16();
        } else if (record.kind != Kind::block) {
            length = in.u32();
            in.skip(8);
            start = in.u32();
            segment = in.u16();
        }
        require(in.ok());
        if (record.kind != Kind::block) {
            require(start + length <= UINT32_MAX);
            require_code_range(segment, uint32_t(start), uint32_t(start + length));
        }
    }

    // A unit's code lies in the pieces of the image that its head says it contributes, which is how an address
    // finds its unit; a range of code outside all of them would leave its lines and symbols unreachable.
    static void require_in_unit(const CompileUnitRecord& unit, const CodeRange& range)
    {
        if (range.start == range.end)
            return;
        require(std::ranges::any_of(unit.segments, [&](const SegmentEntry& segment) {
            return segment.start <= range.start && range.start < range.end &&
                   range.end - segment.start <= segment.length;
        }));
    }

    // A line table lies in its subsection, and its code offsets ascend inside the range of code that it describes.
    static void check_line_table(const Bytes& bytes, uint32_t table, std::pair<uint32_t, uint32_t> range)
    {
        ByteReader head(bytes);
        head.seek(table);
        head.u16();
        const uint16_t count = head.u16();
        uint32_t previous = range.first;
        for (uint16_t i = 0; i < count && head.ok(); ++i) {
            const uint32_t offset = head.u32();
            require(offset >= previous && offset <= range.second);
            previous = offset;
        }
        head.skip(2 * size_t{count});
        require(head.ok());
    }

    void read_source_module(const DebugDirectoryEntry& entry, CompileUnitRecord& unit)
    {
        const Bytes bytes = read(entry.position, entry.size);
        ByteReader in(bytes);
        const uint16_t file_count = in.u16();
        const uint16_t range_count = in.u16();
        std::vector<uint32_t> file_offsets;
        for (uint16_t i = 0; i < file_count; ++i)
            file_offsets.push_back(in.u32());
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        for (uint16_t i = 0; i < range_count; ++i) {
            const uint32_t start = in.u32(); // first: the arguments of one call are evaluated in no fixed order
            pairs.emplace_back(start, in.u32());
        }
        std::vector<uint16_t> segments;
        for (uint16_t i = 0; i < range_count; ++i)
            segments.push_back(in.u16());
        require(in.ok());
        for (uint16_t i = 0; i < range_count; ++i)
            require_code_range(segments[i], pairs[i].first, pairs[i].second);
        for (uint16_t i = 0; i < range_count; ++i) {
            unit.ranges.push_back(
                {address(pairs[i].first, segments[i]), address(pairs[i].second, segments[i]), segments[i]});
            require_in_unit(unit, unit.ranges.back());
        }

        unit.source_position = entry.position;
        unit.source_size = entry.size;
        unit.first_file = static_cast<uint32_t>(module.files.size() - 1);
        size_t next_segment = 0;
        for (uint32_t offset : file_offsets) {
            ByteReader file(bytes);
            file.seek(offset);
            SourceFileRecord record;
            const uint16_t ranges = file.u16();
            record.name = name_or_zero(file.u32());
            std::vector<uint32_t> tables;
            for (uint16_t i = 0; i < ranges; ++i)
                tables.push_back(file.u32());
            std::vector<std::pair<uint32_t, uint32_t>> offsets;
            for (uint16_t i = 0; i < ranges; ++i) {
                const uint32_t start = file.u32(), end = file.u32();
                const uint16_t segment = next_segment < segments.size() ? segments[next_segment++] : 0;
                if (file.ok())
                    require_code_range(segment, start, end);
                offsets.emplace_back(start, end);
                record.ranges.push_back({address(start, segment), address(end, segment), segment});
            }
            require(file.ok());
            for (const CodeRange& range : record.ranges)
                require_in_unit(unit, range);
            for (uint16_t i = 0; i < ranges; ++i) {
                check_line_table(bytes, tables[i], offsets[i]);
                record.line_tables.push_back(entry.position + tables[i]);
            }
            unit.files.push_back(std::move(record));
            module.files.push_back({unit.files.back().name, std::nullopt, &unit});
        }
    }

    void read_browse_files()
    {
        const DebugDirectoryEntry* entry = find(Subsection::browse_references);
        if (!entry)
            return;
        module.browse_position = entry->position;
        module.browse_size = entry->size;
        const Bytes in_bytes = read(entry->position, entry->size);
        ByteReader in(in_bytes);
        if (in.u32() != layout::browse_version)
            throw load_status::bad_browse_version;
        for (auto& unit : module.units) {
            const uint32_t count = in.u32();
            require(in.ok() && count <= in.remaining() / 4);
            for (uint32_t i = 0; i < count; ++i)
                unit->browse_files.push_back(name_or_zero(in.u32()));
        }
        require(in.ok());
    }

    // Global symbols

    DebugSymbol& new_global(uint64_t position, uint32_t type, uint32_t name, uint32_t browse)
    {
        DebugSymbol& symbol = module.global_storage.emplace_back();
        symbol.record_position = position;
        symbol.type = type;
        symbol.name = name_or_zero(name);
        symbol.browse_offset = browse;
        symbol.kind_flags = symbol_flag::table;
        return symbol;
    }

    uint32_t value_of(uint32_t offset, uint16_t segment, bool is_thread_local) const
    {
        if (segment == layout::unresolved_segment)
            return layout::unresolved_value | (offset & 0xFFFF);
        return is_thread_local ? offset : address(offset, segment);
    }

    std::string_view text_of(const DebugSymbol& symbol) const
    {
        if (symbol.name == 0)
            return {};
        return platform::as_text(
            ByteSpan(module.name_pool)
                .subspan(module.name_offsets[symbol.name - 1], module.name_lengths[symbol.name - 1]));
    }

    using ByteSpan = platform::ByteSpan;

    static bool is_currency_or_date(std::string_view name)
    {
        return name == "@System@Currency" || name == "@System@TDateTime";
    }

    // Overloads of a procedure join the first symbol of their name; an ordinary name goes before a tag of the same
    // name, except for the two run-time types whose tag must be found first.
    void insert(DebugSymbol& symbol)
    {
        const std::string_view text = text_of(symbol);
        const NameHash hash = debug_name_hash(text);
        const std::string_view base = text.substr(0, hash.base_length);
        DebugSymbol** link = &module.buckets[hash.hash % bucket_count];
        for (; *link; link = &(*link)->hash_link) {
            DebugSymbol& entry = **link;
            const bool either_procedure = (entry.kind_flags | symbol.kind_flags) & symbol_flag::procedure;
            const bool same = entry.name == symbol.name || (either_procedure && name_base(text_of(entry)) == base);
            if (!same)
                continue;
            if (entry.name_class == symbol.name_class) {
                if (symbol.has(symbol_flag::procedure)) {
                    symbol.overload_link = entry.overload_link;
                    entry.overload_link = &symbol;
                    symbol.kind_flags |= symbol_flag::overload;
                }
                return;
            }
            const bool special = is_currency_or_date(text_of(entry));
            if (entry.name_class == NameClass::tag && symbol.name_class == NameClass::ordinary && !special)
                break;
            if (entry.name_class == NameClass::ordinary && symbol.name_class == NameClass::tag && special)
                break;
        }
        symbol.hash_link = *link;
        *link = &symbol;
    }

    void build_global_symbols()
    {
        module.buckets.assign(bucket_count, nullptr);
        const DebugDirectoryEntry* entry = find(Subsection::global_symbols);
        if (!entry)
            return;
        const Bytes bytes = read(entry->position, entry->size);
        const uint32_t size = read_global_symbol_header(bytes);
        ByteReader in(ByteSpan(bytes).subspan(layout::global_symbols_header_size, size));
        while (in.remaining() >= 4) {
            const uint64_t position = entry->position + layout::global_symbols_header_size + in.position();
            const uint16_t length = in.u16();
            ByteReader record(in.bytes(length));
            require(in.ok() && length >= 2);
            add_global(static_cast<Kind>(record.u16()), record, position);
        }
        for (DebugSymbol& symbol : module.global_storage)
            insert(symbol);
        for (DebugSymbol& symbol : module.global_storage)
            (symbol.has(symbol_flag::type_name) ? module.typedefs : module.ordinary).push_back(&symbol);
    }

    // The head of the global symbols gives the size of their records; a first record that names the program's entry
    // point gives its address. The size of the records, checked against the subsection.
    uint32_t read_global_symbol_header(const Bytes& bytes)
    {
        ByteReader header(bytes);
        header.u32();
        const uint32_t size = header.u32();
        require(header.ok() && size <= bytes.size() - layout::global_symbols_header_size);
        ByteReader in(ByteSpan(bytes).subspan(layout::global_symbols_header_size, size));
        const uint16_t length = in.u16();
        ByteReader record(in.bytes(length));
        if (in.ok() && length >= 2 && static_cast<Kind>(record.u16()) == Kind::entry_point) {
            const uint32_t offset = record.u32();
            module.entry_address = address(offset, record.u16());
        }
        return size;
    }

    void add_global(Kind kind, ByteReader& record, uint64_t position)
    {
        switch (kind) {
        case Kind::user_type: {
            const uint32_t type = record.u32();
            const uint16_t properties = record.u16();
            const uint32_t name = record.u32();
            if (!record.ok())
                return;
            DebugSymbol& symbol = new_global(position, qualify(type), name, record.u32());
            symbol.name_class = properties & debug_format::user_type_flag::tag ? NameClass::tag : NameClass::ordinary;
            symbol.kind_flags |= symbol_flag::type_name;
            return;
        }
        case Kind::procedure_reference:
        case Kind::data_reference: {
            const uint32_t target = record.u32(), type = record.u32(), name = record.u32(), browse = record.u32();
            const uint32_t offset = record.u32();
            const uint16_t segment = record.u16();
            if (!record.ok())
                return;
            const bool is_procedure = kind == Kind::procedure_reference;
            const uint64_t defined = is_procedure && target != 0 ? module.base + target : position;
            DebugSymbol& symbol = new_global(defined < module.file.size() ? defined : 0, qualify(type), name, browse);
            symbol.value = value_of(offset, segment, false);
            symbol.kind_flags |= is_procedure ? symbol_flag::procedure : 0;
            return;
        }
        case Kind::name_space: {
            const uint32_t name = record.u32(), browse = record.u32();
            const uint16_t count = record.u16();
            if (!record.ok() || count > record.remaining() / 4)
                return;
            DebugSymbol& symbol = new_global(position, 0, name, browse);
            symbol.name_class = NameClass::tag;
            symbol.kind_flags |= symbol_flag::name_space;
            symbol.using_count = count;
            symbol.using_position = position + 14;
            return;
        }
        case Kind::global_data: {
            const uint32_t offset = record.u32();
            const uint16_t segment = record.u16(), flags = record.u16();
            const uint32_t type = record.u32(), name = record.u32(), browse = record.u32();
            if (!record.ok())
                return;
            const bool is_thread_local = flags & debug_format::thread_local_data_flag;
            DebugSymbol& symbol = new_global(position, qualify(type), name, browse);
            symbol.value = value_of(offset, segment, is_thread_local);
            symbol.kind_flags |= is_thread_local ? symbol_flag::thread_local_variable : 0;
            return;
        }
        default: return;
        }
    }

    TypeIndex qualify(TypeIndex index) const
    {
        index &= 0xFFFFFF;
        return index >= first_record_index ? uint32_t(slot + 1) << 24 | index : index;
    }

    int slot = 0;
};

} // namespace

DebugReader::DebugReader() = default;
DebugReader::~DebugReader() = default;

std::optional<std::vector<SectionDescriptor>> DebugReader::read_image_sections(const DebugFile& file,
                                                                               uint32_t image_base)
{
    const auto dos = file.read(0, 64);
    if (!dos)
        return std::nullopt;
    const uint32_t headers = platform::load<uint32_t>(&(*dos)[60]);
    const auto front = file.read(headers, 120);
    if (!front)
        return std::nullopt;
    const uint16_t count = platform::load<uint16_t>(&(*front)[6]);
    const uint32_t directories = platform::load<uint32_t>(&(*front)[116]);
    if (count > largest_section_count || directories > largest_directory_count)
        return std::nullopt;
    const auto table = file.read(uint64_t{headers} + 120 + 8 * directories, 40 * uint64_t{count});
    if (!table)
        return std::nullopt;
    std::vector<SectionDescriptor> sections;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* header = table->data() + 40 * i;
        const std::string_view name(reinterpret_cast<const char*>(header),
                                    strnlen(reinterpret_cast<const char*>(header), 8));
        if (!is_kept_section(name))
            continue;
        // The virtual size covers the zero-filled tail that the file does not hold.
        const uint32_t virtual_size = platform::load<uint32_t>(header + 8);
        const uint32_t raw_size = platform::load<uint32_t>(header + 16);
        sections.push_back({image_base + platform::load<uint32_t>(header + 12), std::max(virtual_size, raw_size)});
    }
    return sections;
}

void DebugReader::restore_selection(int slot)
{
    if (slot < 0) {
        current_ = nullptr;
        current_slot_ = -1;
    } else {
        select_debug_module(slot);
    }
}

DebugModule* DebugReader::select_debug_module(int slot)
{
    if (slot < 0 || slot >= slot_count)
        return slot < 0 ? nullptr : current_;
    current_slot_ = slot;
    current_ = slots_[slot].get();
    return current_;
}

namespace {

void store_module_sections(DebugModule& module, std::span<const SectionDescriptor> sections, int& active_modules)
{
    if (sections.empty())
        return;
    module.sections_stored = true;
    module.active = true;
    ++active_modules;
    module.section_starts.assign(1, 0);
    module.section_ends.assign(1, 0);
    for (const SectionDescriptor& section : sections) {
        module.section_starts.push_back(section.start);
        module.section_ends.push_back(section.start + section.size - 1);
    }
}

bool same_module_sections(DebugModule& module, std::span<const SectionDescriptor> sections, int& active_modules)
{
    if (!module.sections_stored)
        return true;
    if (sections.size() + 1 != module.section_starts.size())
        return false;
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].start != module.section_starts[i + 1] ||
            sections[i].start + sections[i].size != module.section_ends[i + 1] + 1)
            return false;
    if (!module.active) {
        module.active = true;
        ++active_modules;
    }
    return true;
}

// The file holds debug information when its trailer ends with one of the signatures.
bool has_debug_signature(const DebugFile& file)
{
    if (file.size() < layout::trailer_size)
        return false;
    const auto trailer = file.read(file.size() - layout::trailer_size, 4);
    const uint32_t signature = trailer ? platform::load<uint32_t>(trailer->data()) : 0;
    return signature == layout::signature || signature == layout::signature_extended;
}

// The time stamp in the file header of an image; nothing when the file has no such header.
std::optional<uint32_t> image_time_stamp(const DebugFile& image)
{
    const auto dos = image.read(0, 64);
    const auto stamp =
        dos ? image.read(uint64_t{platform::load<uint32_t>(&(*dos)[60])} + layout::image_time_stamp_offset, 4)
            : std::nullopt;
    return stamp ? std::optional(platform::load<uint32_t>(stamp->data())) : std::nullopt;
}

// The stamp of the image that a signed side file was written for, from its directory header.
std::optional<uint32_t> side_file_image_stamp(const DebugFile& side)
{
    const auto trailer = side.read(side.size() - layout::trailer_size, layout::trailer_size);
    if (!trailer || platform::load<uint32_t>(&(*trailer)[4]) > side.size())
        return std::nullopt;
    const uint64_t base = side.size() - platform::load<uint32_t>(&(*trailer)[4]);
    const auto directory = side.read(base + 4, 4);
    const auto stamp =
        directory
            ? side.read(base + platform::load<uint32_t>(directory->data()) + layout::directory_image_stamp_offset, 4)
            : std::nullopt;
    return stamp ? std::optional(platform::load<uint32_t>(stamp->data())) : std::nullopt;
}

// An image without debug information of its own may have them in the side file beside it, when that was written by
// the same link: one left by an earlier link would put its functions at the addresses of others.
void open_side_file_unless_signed(DebugModule& module, const std::string& name)
{
    if (has_debug_signature(module.file))
        return;
    const std::optional<uint32_t> image_stamp = image_time_stamp(module.file);
    DebugFile side;
    if (!side.open(side_file_name(name)) || !has_debug_signature(side))
        return;
    const std::optional<uint32_t> side_stamp = side_file_image_stamp(side);
    if (!image_stamp || !side_stamp || *image_stamp != *side_stamp)
        return;
    module.file = std::move(side);
}

// Empties what the debug information gave a module, so that a damaged file reads as one without any.
void drop_debug_information(DebugModule& module)
{
    module.directory.clear();
    module.name_pool.clear();
    module.name_offsets.clear();
    module.name_lengths.clear();
    module.types.clear();
    module.type_offsets.clear();
    module.global_storage.clear();
    module.buckets.clear();
    module.ordinary.clear();
    module.typedefs.clear();
    module.units.clear();
    module.files.assign(1, {});
    module.has_symbols = false;
    module.entry_address = 0;
}

// Reads the directory, names, units and their source lines, types, globals and browse files of a signed file.
// Throws what the block reader throws, Damaged at the first block that breaks a rule.
void read_debug_information(DebugModule& module, int slot)
{
    BlockReader block{module};
    block.slot = slot;
    block.read_directory();
    block.load_name_pool();
    block.read_units();
    for (const DebugDirectoryEntry& entry : module.directory) {
        const bool is_of_unit = entry.kind == static_cast<uint16_t>(Subsection::source_module) ||
                                entry.kind == static_cast<uint16_t>(Subsection::module_symbols);
        CompileUnitRecord* unit = block.unit_of(entry);
        // Lines or symbols of a module past the list of units would belong to no unit, which no address reaches.
        require(unit || !is_of_unit);
        if (!unit)
            continue;
        if (entry.kind == static_cast<uint16_t>(Subsection::source_module) && unit->files.empty())
            block.read_source_module(entry, *unit);
        if (entry.kind == static_cast<uint16_t>(Subsection::module_symbols)) {
            block.check_unit_symbols(entry);
            unit->symbols_position = entry.position;
            unit->symbols_size = entry.size;
            unit->slot = slot;
        }
    }
    block.load_type_table();
    block.build_global_symbols();
    block.read_browse_files();
    const auto trailer = module.file.read(module.file.size() - layout::trailer_size, 4);
    module.signature = platform::load<uint32_t>(trailer->data());
}

} // namespace

int DebugReader::loadModule(std::string_view file_name, uint32_t section_count, const SectionDescriptor* sections,
                            uint32_t* entry_address, uint32_t image_base, int host_handle, int* status)
{
    reset_debug_import_cache();
    const std::string name(file_name);
    const uint64_t age = host_file_age(name);
    std::vector<SectionDescriptor> list;
    if (sections)
        list.assign(sections, sections + section_count);
    if (entry_address)
        *entry_address = 0;

    // A cached module of the same name, age and sections is loaded once more.
    for (int slot = 0; slot < slot_count; ++slot) {
        DebugModule* module = slots_[slot].get();
        if (!module || module->file_name != name || (sections && section_count != 0 && !module->sections_stored))
            continue;
        if (module->age != age) {
            if (module->reference_count != 0)
                continue;
            unload_debug_module(slot);
            break;
        }
        if (!sections) {
            // The module's own file may be the side file by now, so the image is opened again.
            DebugFile image;
            const bool opened = host_handle >= 0 ? image.adopt(host_handle) : image.open(name);
            auto read = opened ? read_image_sections(image, module->image_base) : std::nullopt;
            if (!read)
                return load_status::no_memory;
            list = std::move(*read);
        }
        if (host_handle >= 0 && module->file.is_borrowed())
            module->file.adopt(host_handle);
        if (!same_module_sections(*module, list, active_modules_)) {
            if (module->reference_count != 0)
                continue;
            unload_debug_module(slot);
            break;
        }
        ++module->reference_count;
        if (status)
            *status = module->has_symbols ? 0 : load_status::no_debug_information;
        if (entry_address)
            *entry_address = module->entry_address;
        return slot;
    }

    int slot = 0;
    while (slot < slot_count && slots_[slot])
        ++slot;
    if (slot == slot_count)
        return load_status::no_free_slot;

    auto module = std::make_unique<DebugModule>();
    module->reference_count = 1;
    module->stamp = ++loads_;
    module->image_base = image_base;
    module->file_name = name;
    module->age = age;
    if (status)
        *status = 0;
    const bool opened = host_handle >= 0 ? module->file.adopt(host_handle) : module->file.open(name);
    if (!opened)
        return load_status::cannot_open;
    if (!sections) {
        auto read = read_image_sections(module->file, image_base);
        if (!read)
            return load_status::no_memory;
        list = std::move(*read);
    }
    if (sections)
        read_import_range(*module);
    store_module_sections(*module, sections ? std::span(list).first(section_count) : std::span(list), active_modules_);
    slots_[slot] = std::move(module);
    DebugModule& loaded = *slots_[slot];
    load_attempted_ = true;

    open_side_file_unless_signed(loaded, name);

    const auto without_debug_information = [&] {
        drop_debug_information(loaded);
        if (status)
            *status = load_status::no_debug_information;
        return slot;
    };
    loaded.files.assign(1, {});
    if (!has_debug_signature(loaded.file))
        return without_debug_information();
    try {
        read_debug_information(loaded, slot);
    } catch (const Damaged&) {
        return without_debug_information();
    } catch (int code) {
        unload_debug_module(slot);
        return code;
    } catch (const std::bad_alloc&) {
        unload_debug_module(slot);
        return load_status::no_memory;
    }
    loaded.has_symbols = true;
    if (entry_address)
        *entry_address = loaded.entry_address;
    return slot;
}

uint32_t DebugReader::module_stamp(int slot) const
{
    return slot >= 0 && slot < slot_count && slots_[slot] ? slots_[slot]->stamp : 0;
}

// The import directory of the running image, from its headers in the program's memory.
void DebugReader::read_import_range(DebugModule& module)
{
    if (!services.read_memory)
        return;
    std::array<uint8_t, 64> dos{};
    std::array<uint8_t, 120 + 72> headers{};
    if (!services.read_memory(module.image_base, dos))
        return;
    const uint32_t at = module.image_base + platform::load<uint32_t>(&dos[60]);
    if (!services.read_memory(at, headers))
        return;
    const uint32_t import_rva = platform::load<uint32_t>(&headers[120 + 8]);
    const uint32_t import_size = platform::load<uint32_t>(&headers[120 + 12]);
    module.import_start = module.image_base + import_rva;
    module.import_end = module.import_start + import_size;
}

void DebugReader::unload_debug_module(int slot)
{
    DebugModule* module = slots_[slot].get();
    if (!module)
        return;
    if (module->active)
        --active_modules_;
    if (current_ == module) {
        current_ = nullptr;
        current_slot_ = -1;
    }
    if (current_unit_ && current_unit_->slot == slot)
        current_unit_ = nullptr;
    for (auto& unit : module->units)
        if (current_unit_ == unit.get())
            current_unit_ = nullptr;
    slots_[slot].reset();
    reset_debug_import_cache();
}

void DebugReader::releaseModule(int slot, bool keep)
{
    reset_debug_import_cache();
    if (slot < 0 || slot >= slot_count || !slots_[slot])
        return;
    DebugModule& module = *slots_[slot];
    if (module.reference_count > 0)
        --module.reference_count;
    if (module.reference_count != 0)
        return;
    if (module.active) {
        module.active = false;
        --active_modules_;
    }
    if (!keep && !module.sections_stored)
        unload_debug_module(slot);
}

void DebugReader::unload_all()
{
    for (int slot = 0; slot < slot_count; ++slot)
        unload_debug_module(slot);
}

void DebugReader::unload_debug_module_by_name(std::string_view file_name)
{
    for (int slot = 0; slot < slot_count; ++slot)
        if (slots_[slot] && slots_[slot]->file_name == file_name)
            return unload_debug_module(slot);
}

void DebugReader::close_debug_module_file()
{
    if (current_ && !current_->file.is_borrowed())
        current_->file.close();
}

int DebugReader::find_debug_module(std::string_view file_name) const
{
    for (int slot = 0; slot < slot_count; ++slot)
        if (slots_[slot] && slots_[slot]->active && equal_ignoring_case(slots_[slot]->file_name, file_name))
            return slot;
    return -1;
}

namespace {

bool holds(const DebugModule& module, uint32_t address)
{
    for (size_t i = 1; i < module.section_starts.size(); ++i)
        if (module.section_starts[i] <= address && address <= module.section_ends[i])
            return true;
    return false;
}

} // namespace

bool DebugReader::module_for_address(uint32_t address)
{
    if (current_ && current_->active && holds(*current_, address))
        return true;
    for (int slot = 0; slot < slot_count; ++slot)
        if (slots_[slot] && slots_[slot]->active && holds(*slots_[slot], address))
            return select_debug_module(slot), true;
    return false;
}

std::optional<std::pair<std::string, uint16_t>> DebugReader::module_name_for_address(uint32_t address) const
{
    for (const auto& module : slots_) {
        if (!module || !module->active)
            continue;
        for (size_t i = 1; i < module->section_starts.size(); ++i)
            if (module->section_starts[i] <= address && address <= module->section_ends[i])
                return std::pair(module->file_name, static_cast<uint16_t>(i));
    }
    return std::nullopt;
}

std::string_view DebugReader::debug_name(uint32_t index) const
{
    if (!current_ || index == 0 || index > current_->name_offsets.size())
        return {};
    return platform::as_text(platform::ByteSpan(current_->name_pool)
                                 .subspan(current_->name_offsets[index - 1], current_->name_lengths[index - 1]));
}

TypeIndex DebugReader::qualify(TypeIndex index) const
{
    index = index_in_module(index);
    return index >= first_record_index && current_slot_ >= 0 ? uint32_t(current_slot_ + 1) << 24 | index : index;
}

uint32_t DebugReader::segment_start(uint16_t segment) const
{
    return current_ && segment < current_->section_starts.size() ? current_->section_starts[segment] : 0;
}

void DebugReader::begin_session()
{
    if (session_depth_++ == 0) {
        load_attempted_ = false;
        reset_debug_import_cache();
    }
}

void DebugReader::end_session()
{
    if (session_depth_ > 0 && --session_depth_ == 0)
        unload_all();
}

void DebugReader::reset_debug_import_cache()
{
    address_cache_.clear();
    export_status_.clear();
}

} // namespace qz::debuginfo
