// The linker's debug pass. Each module's records were written for that module alone: its names and types are numbered
// from 1 and 0x1000 within it, its browse entries are offsets into its own segment, and its addresses are fix-ups.
// This pass renumbers all of them into the image's tables, resolves the addresses to section offsets, moves what other
// modules can see into the global symbols, and drops the records of the copies of virtual segments that were not kept.
#include "support/vlink32/debug_info.h"

#include "platform/debug_format.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/pe_format.h"
#include "support/vlink32/link_error.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

namespace qz::vlink32 {
namespace {

namespace format = debug_format;
namespace layout = debug_format::image;
using Kind = format::SymbolRecordKind;
using format::Leaf;
using layout::Subsection;
using platform::ByteReader;
using platform::Bytes;
using platform::ByteWriter;

constexpr uint16_t text_section = 1;

// A record being rewritten in place, where it was copied to.
using Record = std::span<uint8_t>;

// The fields of a record after its kind, a letter each: t type, n name, b browse offset, d dword, w word, c byte,
// # numeric leaf, f address of six bytes, s counted text. After '*' the fields repeat up to the record's end.
const std::map<Kind, std::string_view> symbol_layouts = {
    {Kind::register_variable, "twnb"},
    {Kind::constant, "tnb#"},
    {Kind::user_type, "twnb"},
    {Kind::name_space, "nbw*n"},
    {Kind::using_list, "w*n"},
    {Kind::frame_variable, "dtnb"},
    {Kind::local_data, "fwtnb"},
    {Kind::global_data, "fwtnb"},
    {Kind::local_procedure, "ddddddfwtnb"},
    {Kind::global_procedure, "ddddddfwtnb"},
    {Kind::block, "dddfn"},
};

const std::map<Leaf, std::string_view> type_layouts = {
    {Leaf::modifier, "wt"},        {Leaf::pointer, "wt*wt"},      {Leaf::array, "ttn##"},
    {Leaf::open_array, "ttn##"},   {Leaf::short_string, "ttn##"}, {Leaf::class_type, "wtwtttn#"},
    {Leaf::structure, "wtwtttn#"}, {Leaf::union_type, "wtwtn#"},  {Leaf::enumeration, "wtttn"},
    {Leaf::procedure, "tccwt"},    {Leaf::closure, "tccwt"},      {Leaf::member_function, "tttccwtd"},
    {Leaf::argument_list, "w*t"},  {Leaf::bit_field, "cct"},      {Leaf::set, "ddnw"},
};

const std::map<Leaf, std::string_view> field_layouts = {
    {Leaf::base_class, "tw#"},     {Leaf::virtual_base, "ttw##"}, {Leaf::indirect_virtual_base, "ttw##"},
    {Leaf::enumerator, "wnb#"},    {Leaf::continuation, "t"},     {Leaf::member, "twnb#"},
    {Leaf::static_member, "twnb"}, {Leaf::method, "wtn"},         {Leaf::nested_type, "tnb"},
    {Leaf::table_pointer, "t#"},
};

bool is_loaded(const Segment& segment)
{
    return !segment.is_dropped && segment.placement != Placement::not_loaded;
}

// One pool for the whole image, each name once.
class NamePool {
public:
    uint32_t add(std::string_view name)
    {
        if (name.empty())
            return 0;
        if (const auto found = numbers_.find(name); found != numbers_.end())
            return found->second;
        const auto entry = numbers_.emplace(std::string(name), uint32_t(names_.size() + 1)).first;
        names_.push_back(entry->first);
        return entry->second;
    }

    Bytes finish() const
    {
        ByteWriter out;
        out.u32(static_cast<uint32_t>(names_.size()));
        for (std::string_view name : names_) {
            out.counted(name);
            out.u8(0);
        }
        return std::move(out.data());
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> numbers_;
    std::vector<std::string_view> names_;
};

struct Address {
    uint16_t section = 0;
    uint32_t offset = 0;
};

// What a module brings, and how its numbers become the image's.
struct Unit {
    const ObjectModule* module = nullptr;
    uint16_t number = 0; // from 1
    const Segment* symbols = nullptr;
    const Segment* types = nullptr;
    const Segment* names = nullptr;
    const Segment* browse = nullptr;
    const Segment* browse_files = nullptr;
    std::vector<uint32_t> names_map;
    uint32_t type_base = 0, type_count = 0;
    std::vector<uint32_t> key_types; // the image's index for each of the module's external type keys
    std::unordered_map<uint32_t, uint32_t> browse_map;
    std::vector<const Fixup*> fixups; // of the symbols' addresses, by the place they patch
    std::unordered_map<uint32_t, uint32_t> segment_of_external;
    std::set<uint32_t> public_addresses; // of the symbols that the module defines
    Bytes module_symbols;
    Bytes source_module;
    Bytes browse_entries;
    uint32_t browse_base = 0; // where they start in the subsection
    std::vector<uint32_t> browse_file_names;
    uint32_t module_symbols_offset = 0; // from the base, once placed
};

// The debug types of a precompiled header, which the modules compiled with it name by key. Their records join the
// image's once, however many modules use them, and the header's typedefs and tags become globals as a module's do.
struct TypeFile {
    ObjectModule module;
    Unit unit;
    std::unordered_map<std::string, uint32_t> types; // the image's index by key
};

// A record for the global symbols, with the address that the reader sorts them by.
struct GlobalRecord {
    uint32_t value = 0;
    bool is_user_type = false;
    Bytes bytes;
    const Unit* procedure_unit = nullptr; // a procedure reference whose target is patched in once it is placed
    uint32_t procedure_offset = 0;
};

class DebugPass {
public:
    DebugPass(const Link& link, const Image& image) : link_(link), image_(image) {}

    Bytes run()
    {
        add_dll_names();
        collect_units();
        if (units_.empty())
            return {};
        for (Unit& unit : units_)
            read_names_and_browse_entries(unit);
        place_browse_entries();
        for (Unit& unit : units_) {
            resolve_type_keys(unit);
            read_types(unit);
            write_source_module(unit);
        }
        for (Unit& unit : units_)
            write_module_symbols(unit);
        add_undescribed_publics();
        return assemble();
    }

private:
    // Sections and addresses

    std::optional<Address> address_of_rva(uint32_t rva) const
    {
        for (size_t i = 0; i < image_.sections.size() && i < 3; ++i) {
            const pe::SectionHeader& section = image_.sections[i];
            if (rva >= section.rva && rva - section.rva <= section.size)
                return Address{static_cast<uint16_t>(i + 1), rva - section.rva};
        }
        return std::nullopt;
    }

    uint32_t value_of(Address address, bool is_thread_local) const
    {
        if (address.section == layout::unresolved_segment)
            return layout::unresolved_value | address.offset;
        if (is_thread_local || address.section == 0 || address.section > image_.sections.size())
            return address.offset;
        return image_.base + image_.sections[address.section - 1].rva + address.offset;
    }

    const Segment* segment_of(const Unit& unit, const Fixup& fixup, uint32_t& offset) const
    {
        if (!fixup.is_external) {
            offset = 0;
            return &unit.module->segments[fixup.target];
        }
        const Symbol* symbol = unit.module->externals[fixup.target].symbol;
        offset = symbol ? symbol->offset : 0;
        return symbol ? symbol->segment : nullptr;
    }

    // A record about a copy of a virtual segment that another module's copy replaced belongs to no code.
    bool is_dropped_copy(const Unit& unit, const Fixup& fixup) const
    {
        if (!fixup.is_external)
            return unit.module->segments[fixup.target].is_dropped;
        const auto own = unit.segment_of_external.find(fixup.target);
        return own != unit.segment_of_external.end() && unit.module->segments[own->second].is_dropped;
    }

    std::optional<Address> resolve(const Unit& unit, uint32_t place, uint32_t addend) const
    {
        const auto found = std::ranges::lower_bound(unit.fixups, place, {}, &Fixup::offset);
        if (found == unit.fixups.end() || (*found)->offset != place || is_dropped_copy(unit, **found))
            return std::nullopt;
        uint32_t offset = 0;
        const Segment* segment = segment_of(unit, **found, offset);
        if (!segment || !is_loaded(*segment))
            return std::nullopt;
        return address_of_rva(segment->rva + offset + addend);
    }

    // Units

    void add_dll_names()
    {
        for (const Symbol& symbol : link_.symbols)
            if (symbol.import)
                names_.add(symbol.import->dll);
    }

    void collect_units()
    {
        for (const ObjectModule& module : link_.modules) {
            if (!module.wants_debug_info)
                continue;
            Unit unit;
            unit.module = &module;
            for (const Segment& segment : module.segments) {
                const Segment** slot = segment.name == "$$QSYMS"      ? &unit.symbols
                                       : segment.name == "$$QTYPES"   ? &unit.types
                                       : segment.name == "$$QNAMES"   ? &unit.names
                                       : segment.name == "$$BROWSE"   ? &unit.browse
                                       : segment.name == "$$BROWFILE" ? &unit.browse_files
                                                                      : nullptr;
                if (slot && !*slot)
                    *slot = &segment;
            }
            if (!unit.symbols)
                continue;
            unit.number = static_cast<uint16_t>(units_.size() + 1);
            units_.push_back(std::move(unit));
        }
        std::unordered_map<const ObjectModule*, Unit*> unit_of_module;
        for (Unit& unit : units_)
            unit_of_module.emplace(unit.module, &unit);
        for (const Symbol& symbol : link_.symbols)
            if (const auto unit = unit_of_module.find(symbol.module); unit != unit_of_module.end())
                if (!symbol.import && symbol.segment && is_loaded(*symbol.segment))
                    if (const auto address = address_of_rva(symbol.rva()))
                        unit->second->public_addresses.insert(value_of(*address, false));
    }

    void read_names_and_browse_entries(Unit& unit)
    {
        const ObjectModule& module = *unit.module;
        for (size_t i = 0; i < module.segments.size(); ++i)
            if (module.segments[i].external)
                unit.segment_of_external.emplace(*module.segments[i].external, uint32_t(i));
        for (const Fixup& fixup : unit.symbols->fixups)
            if (fixup.location == omf::FixupLocation::far48)
                unit.fixups.push_back(&fixup);
        if (!std::ranges::is_sorted(unit.fixups, {}, &Fixup::offset))
            std::ranges::stable_sort(unit.fixups, {}, &Fixup::offset);
        if (unit.names)
            for (ByteReader in(unit.names->contents); !in.at_end() && in.ok();)
                unit.names_map.push_back(names_.add(in.counted()));
        if (unit.browse_files)
            for (ByteReader in(unit.browse_files->contents); in.remaining() >= 4;)
                unit.browse_file_names.push_back(local_name(unit, in.u32()));
        if (unit.browse)
            reencode_browse_entries(unit);
    }

    // The file lists of all modules come first, then the entries of each module in turn.
    void place_browse_entries()
    {
        uint32_t base = 4;
        for (const Unit& unit : units_)
            base += 4 + 4 * static_cast<uint32_t>(unit.browse_file_names.size());
        for (Unit& unit : units_) {
            for (auto& [from, to] : unit.browse_map)
                to += base;
            unit.browse_base = base;
            base += static_cast<uint32_t>(unit.browse_entries.size());
        }
    }

    static uint32_t local_name(const Unit& unit, uint32_t index)
    {
        return index != 0 && index <= unit.names_map.size() ? unit.names_map[index - 1] : 0;
    }

    static uint32_t local_type(const Unit& unit, uint32_t index)
    {
        const bool is_record = index >= format::first_type_index && index - format::first_type_index < unit.type_count;
        if (~index < unit.key_types.size())
            return unit.key_types[~index];
        return is_record ? index + unit.type_base : index;
    }

    static uint32_t local_browse(const Unit& unit, uint32_t offset)
    {
        const auto found = unit.browse_map.find(offset);
        return found == unit.browse_map.end() ? 0 : found->second;
    }

    // Fields

    // Rewrites the fields of `record` from `position` on; false when an address belongs to nothing in the image.
    // `place` is where the record starts in its segment, for its fix-ups.
    bool rewrite_fields(const Unit& unit, Record record, size_t& position, std::string_view fields,
                        uint32_t place) const
    {
        const size_t star = fields.find('*');
        for (char field : fields.substr(0, star))
            if (!rewrite_field(unit, record, position, field, place))
                return false;
        while (star != fields.npos && position < record.size()) {
            const size_t before = position;
            if (!rewrite_fields(unit, record, position, fields.substr(star + 1), place))
                return false;
            if (position == before)
                break;
        }
        return true;
    }

    bool rewrite_field(const Unit& unit, Record record, size_t& position, char field, uint32_t place) const
    {
        const auto fits = [&](size_t size) { return position + size <= record.size(); };
        const auto dword = [&] { return platform::load<uint32_t>(&record[position]); };
        switch (field) {
        case 't':
        case 'n':
        case 'b':
        case 'd': {
            if (!fits(4))
                return position = record.size(), true;
            const uint32_t value = dword();
            platform::store(&record[position], field == 't'   ? local_type(unit, value)
                                               : field == 'n' ? local_name(unit, value)
                                               : field == 'b' ? local_browse(unit, value)
                                                              : value);
            position += 4;
            return true;
        }
        case 'w': position = std::min(position + 2, record.size()); return true;
        case 'c': position = std::min(position + 1, record.size()); return true;
        case '#': {
            const size_t size = fits(2) ? format::numeric_size(platform::load<uint16_t>(&record[position])) : 0;
            position = size == 0 ? record.size() : std::min(position + size, record.size());
            return true;
        }
        case 's':
            position = fits(1) ? std::min(position + 1 + record[position], record.size()) : record.size();
            return true;
        case 'f': {
            if (!fits(6))
                return false;
            const auto address = resolve(unit, place + static_cast<uint32_t>(position), dword());
            if (!address)
                return false;
            platform::store(&record[position], address->offset);
            platform::store(&record[position + 4], address->section);
            position += 6;
            return true;
        }
        }
        return true;
    }

    // External types

    // A key that the file does not hold, or a file that is missing or not the one that the module was compiled
    // with, leaves the type unknown: no index of the module must be taken for one of the image.
    void resolve_type_keys(Unit& unit)
    {
        if (!unit.module->external_types)
            return;
        const ExternalTypes& external = *unit.module->external_types;
        const TypeFile* file = type_file(*unit.module, external);
        for (const std::string& key : external.keys) {
            const auto found =
                file ? file->types.find(key) : std::unordered_map<std::string, uint32_t>::const_iterator{};
            unit.key_types.push_back(file && found != file->types.end() ? found->second : 0);
        }
    }

    // The file is named as the compiler saw it; a link elsewhere finds it beside the object module.
    const TypeFile* type_file(const ObjectModule& user, const ExternalTypes& external)
    {
        std::string path = external.file;
        if (!platform::file_exists(path))
            path = std::string(platform::directory_of(user.path)).append(platform::file_name_of(external.file));
        const auto [entry, is_new] = type_files_.try_emplace(path);
        if (is_new)
            entry->second = read_type_file(path, external);
        return entry->second.get();
    }

    std::unique_ptr<TypeFile> read_type_file(const std::string& path, const ExternalTypes& external)
    {
        const std::optional<Bytes> bytes = platform::read_file(path);
        if (!bytes || bytes->size() != external.size || platform::file_age(path) != external.age)
            return nullptr;
        auto file = std::make_unique<TypeFile>();
        try {
            file->module = read_object_module(path, *bytes);
        } catch (const LinkError&) {
            return nullptr;
        }
        Unit& unit = file->unit;
        unit.module = &file->module;
        for (const Segment& segment : file->module.segments) {
            const Segment** slot = segment.name == "$$QSYMS"    ? &unit.symbols
                                   : segment.name == "$$QTYPES" ? &unit.types
                                   : segment.name == "$$QNAMES" ? &unit.names
                                                                : nullptr;
            if (slot && !*slot)
                *slot = &segment;
        }
        if (!unit.symbols || !unit.types)
            return nullptr;
        read_names_and_browse_entries(unit);
        read_types(unit);
        for (const TypeKey& key : file->module.type_keys)
            file->types.try_emplace(key.key, local_type(unit, key.index));
        write_module_symbols(unit);
        unit.module_symbols.clear();
        return file;
    }

    // Types

    void read_types(Unit& unit)
    {
        unit.type_base = static_cast<uint32_t>(type_offsets_.size());
        if (!unit.types)
            return;
        std::vector<std::pair<size_t, size_t>> records; // position and size of each
        ByteReader in(unit.types->contents);
        in.skip(4);
        while (in.remaining() >= 4) {
            const size_t start = in.position();
            const uint16_t length = in.u16();
            in.skip(length);
            if (!in.ok())
                break;
            records.emplace_back(start, length + size_t{2});
        }
        unit.type_count = static_cast<uint32_t>(records.size());
        for (const auto& [start, size] : records) {
            const size_t offset = type_records_.size();
            type_offsets_.push_back(static_cast<uint32_t>(offset));
            type_records_.insert(type_records_.end(), unit.types->contents.begin() + start,
                                 unit.types->contents.begin() + start + size);
            rewrite_type(unit, Record(type_records_).subspan(offset, size));
        }
    }

    void rewrite_type(const Unit& unit, Record record) const
    {
        if (record.size() < 4)
            return;
        const auto leaf = static_cast<Leaf>(platform::load<uint16_t>(&record[2]));
        size_t position = 4;
        if (leaf == Leaf::field_list)
            return rewrite_field_list(unit, record, position);
        if (leaf == Leaf::method_list)
            return rewrite_method_list(unit, record, position);
        if (leaf == Leaf::property)
            return rewrite_property(unit, record, position);
        if (const auto found = type_layouts.find(leaf); found != type_layouts.end())
            rewrite_fields(unit, record, position, found->second, 0);
    }

    void rewrite_field_list(const Unit& unit, Record record, size_t& position) const
    {
        while (position + 2 <= record.size()) {
            if (record[position] >= format::padding_mark) {
                position += std::max(record[position] & 0x0F, 1); // a mark that counts no bytes still is one
                continue;
            }
            const auto leaf = static_cast<Leaf>(platform::load<uint16_t>(&record[position]));
            const auto found = field_layouts.find(leaf);
            if (found == field_layouts.end())
                return;
            position += 2;
            rewrite_fields(unit, record, position, found->second, 0);
        }
    }

    void rewrite_method_list(const Unit& unit, Record record, size_t& position) const
    {
        while (position + 10 <= record.size()) {
            const uint16_t attributes = platform::load<uint16_t>(&record[position]);
            rewrite_fields(unit, record, position, "wtb", 0);
            if (attributes & format::member_attribute::is_virtual)
                position += 4;
        }
    }

    // An accessor that is a method is named; one that is a field is its offset.
    void rewrite_property(const Unit& unit, Record record, size_t& position) const
    {
        if (record.size() < 26)
            return;
        const uint16_t accessors = platform::load<uint16_t>(&record[8]);
        rewrite_fields(unit, record, position, "twtd", 0);
        rewrite_fields(unit, record, position, accessors & format::property_accessor::reads_by_method ? "n" : "d", 0);
        rewrite_fields(unit, record, position, accessors & format::property_accessor::writes_by_method ? "n" : "d", 0);
    }

    // Browse entries: the module's own step codes become the reader's, which changes their sizes.

    static void copy_file_number(ByteReader& in, ByteWriter& out, uint32_t& file)
    {
        const uint8_t first = in.u8();
        out.u8(first);
        file = first;
        if (first & layout::browse_stream::long_file_mark) {
            const uint8_t second = in.u8();
            out.u8(second);
            file = (first & 0x7F) << 8 | second;
        }
    }

    void reencode_browse_entries(Unit& unit)
    {
        namespace object = format::browse;
        namespace reader = layout::browse_stream;
        ByteReader in(unit.browse->contents);
        ByteWriter out;
        in.skip(4);
        while (in.remaining() >= layout::browse_chain_head_size + 2) {
            const uint32_t start = static_cast<uint32_t>(in.position());
            const uint32_t new_start = static_cast<uint32_t>(out.size());
            in.skip(layout::browse_chain_head_size);
            out.u32(0);
            out.u16(unit.number);
            uint32_t file = 0;
            copy_file_number(in, out, file);
            if (file != 0)
                out.u16(in.u16());
            copy_file_number(in, out, file);
            for (uint32_t line = 0; file != 0 && in.ok();) {
                const uint8_t code = in.u8();
                if (code == 0)
                    break;
                if (code == object::next_file) {
                    out.u8(reader::next_file);
                    copy_file_number(in, out, file);
                    out.u16(static_cast<uint16_t>(line = in.u16()));
                } else if (code == object::declaration_line || code == object::reference_line) {
                    out.u8(code == object::declaration_line ? reader::marked_line : reader::line);
                    out.u16(static_cast<uint16_t>(line = in.u16()));
                } else if (code & object::declaration_step || (code & 0x7F) == 0) {
                    line += code & 0x7F;
                    out.u8(code & object::declaration_step ? reader::marked_line : reader::line);
                    out.u16(static_cast<uint16_t>(line));
                } else {
                    line += code;
                    out.u8(code);
                }
            }
            // Without references the zero of the file number ended the entry; with them a zero ends the
            // references and another the entry.
            if (file != 0) {
                out.u8(0);
                in.u8();
            }
            out.u8(0);
            if (!in.ok())
                break;
            unit.browse_map.emplace(start, new_start);
        }
        unit.browse_entries = std::move(out.data());
    }

    // Lines

    struct LineEntry {
        uint32_t offset;
        uint32_t file;
        uint16_t number;
    };

    struct Run {
        uint32_t file;
        uint32_t start, end;
        std::vector<LineEntry> entries;
    };

    std::vector<Run> runs_of(const ObjectModule& module) const
    {
        std::vector<const Segment*> code;
        for (const Segment& segment : module.segments)
            if (is_loaded(segment) && segment.placement == Placement::code && !segment.lines.empty())
                code.push_back(&segment);
        std::ranges::sort(code, {}, &Segment::rva);
        const uint32_t text_start = image_.sections.empty() ? 0 : image_.sections[0].rva;
        std::vector<Run> runs;
        for (const Segment* segment : code) {
            std::vector<LineEntry> entries;
            for (const Line& line : segment->lines)
                entries.push_back({segment->rva - text_start + line.offset, line.file, line.number});
            if (!std::ranges::is_sorted(entries, {}, &LineEntry::offset))
                std::ranges::stable_sort(entries, {}, &LineEntry::offset);
            const size_t first = runs.size();
            for (const LineEntry& entry : entries) {
                constexpr size_t most_entries = UINT16_MAX;
                if (runs.size() == first || runs.back().file != entry.file ||
                    runs.back().entries.size() == most_entries)
                    runs.push_back({entry.file, entry.offset, 0, {}});
                runs.back().entries.push_back(entry);
            }
            for (size_t i = first; i < runs.size(); ++i)
                runs[i].end = i + 1 < runs.size() ? runs[i + 1].start : segment->rva - text_start + segment->size;
        }
        return runs;
    }

    // Files in the order of their first lines, but the main source first; each with its runs as ranges.
    void write_source_module(Unit& unit)
    {
        const std::vector<Run> runs = runs_of(*unit.module);
        std::vector<uint32_t> files;
        if (!runs.empty())
            files.push_back(0);
        for (const Run& run : runs)
            if (std::ranges::find(files, run.file) == files.end())
                files.push_back(run.file);
        std::vector<std::vector<const Run*>> ranges(files.size());
        for (const Run& run : runs)
            ranges[std::ranges::find(files, run.file) - files.begin()].push_back(&run);
        std::erase_if(files,
                      [&](uint32_t file) { return ranges[std::ranges::find(files, file) - files.begin()].empty(); });
        std::erase_if(ranges, [](const auto& list) { return list.empty(); });

        std::vector<const Run*> all;
        for (const auto& list : ranges)
            all.insert(all.end(), list.begin(), list.end());
        ByteWriter out;
        out.u16(static_cast<uint16_t>(files.size()));
        out.u16(static_cast<uint16_t>(all.size()));
        const size_t file_offsets = out.size();
        out.zeros(4 * files.size());
        for (const Run* run : all) {
            out.u32(run->start);
            out.u32(run->end);
        }
        for (size_t i = 0; i < all.size(); ++i)
            out.u16(text_section);
        out.align(4);

        std::vector<std::pair<size_t, const Run*>> tables; // the field that gives a table's offset
        for (size_t f = 0; f < files.size(); ++f) {
            out.patch_u32(file_offsets + 4 * f, static_cast<uint32_t>(out.size()));
            const uint32_t file = files[f];
            out.u16(static_cast<uint16_t>(ranges[f].size()));
            out.u32(file < unit.module->source_files.size() ? names_.add(unit.module->source_files[file]) : 0);
            for (const Run* run : ranges[f]) {
                tables.emplace_back(out.size(), run);
                out.u32(0);
            }
            for (const Run* run : ranges[f]) {
                out.u32(run->start);
                out.u32(run->end);
            }
            out.align(4);
        }
        for (const auto& [field, run] : tables) {
            out.patch_u32(field, static_cast<uint32_t>(out.size()));
            out.u16(text_section);
            out.u16(static_cast<uint16_t>(run->entries.size()));
            for (const LineEntry& entry : run->entries)
                out.u32(entry.offset);
            for (const LineEntry& entry : run->entries)
                out.u16(entry.number);
            out.align(4);
        }
        unit.source_module = std::move(out.data());
    }

    // Symbols

    struct Scope {
        uint32_t offset; // of its record in the output
        bool is_procedure;
    };

    void write_module_symbols(Unit& unit)
    {
        ByteWriter out;
        out.u32(format::symbols_signature);
        const size_t search_start = out.size();
        out.u16(8);
        out.u16(static_cast<uint16_t>(Kind::search_start));
        out.u32(0);
        out.u16(text_section);

        const Bytes& in = unit.symbols->contents;
        out.data().reserve(in.size() + 64);
        std::vector<Scope> scopes;
        size_t last_procedure = 0; // the field of the last procedure's next link
        for (size_t position = 4; position + 4 <= in.size();) {
            const uint16_t length = platform::load<uint16_t>(&in[position]);
            const size_t end = std::min(in.size(), position + 2 + length);
            const auto kind = static_cast<Kind>(platform::load<uint16_t>(&in[position + 2]));
            const auto place = static_cast<uint32_t>(position);
            const auto offset = static_cast<uint32_t>(out.size());
            out.bytes(platform::ByteSpan(in).subspan(position, end - position));
            const Record record = Record(out.data()).subspan(offset);
            position = end;

            if (kind == Kind::end) {
                if (scopes.empty())
                    out.truncate(offset);
                else
                    out.patch_u32(scopes.back().offset + 8, offset);
                if (!scopes.empty())
                    scopes.pop_back();
                continue;
            }
            const bool at_unit_level = scopes.empty();
            const bool is_scope = kind == Kind::local_procedure || kind == Kind::global_procedure ||
                                  kind == Kind::thunk || kind == Kind::block;
            if (!rewrite_symbol(unit, kind, record, place)) {
                out.truncate(offset);
                if (is_scope)
                    position = skip_scope(in, position);
                continue;
            }
            if (at_unit_level && moves_to_globals(kind)) {
                add_global(unit, kind, Bytes(record.begin(), record.end()));
                out.truncate(offset);
                continue;
            }
            if (at_unit_level && (kind == Kind::external_data || kind == Kind::external_procedure)) {
                add_external(unit, record);
                out.truncate(offset);
                continue;
            }
            if (!is_scope)
                continue;
            out.patch_u32(offset + 4, scopes.empty() ? 0u : scopes.back().offset);
            if (kind != Kind::block && scopes.empty()) {
                out.patch_u32(last_procedure ? last_procedure : search_start + 4, offset);
                last_procedure = offset + 12;
                if (kind == Kind::global_procedure || is_public_procedure(unit, kind, record))
                    add_procedure_reference(unit, record, offset);
            }
            scopes.push_back({offset, kind != Kind::block});
        }
        unit.module_symbols = std::move(out.data());
    }

    // A procedure that the module describes as its own but also makes public is a global all the same.
    bool is_public_procedure(const Unit& unit, Kind kind, Record record) const
    {
        if (kind != Kind::local_procedure || record.size() < 48)
            return false;
        const Address address{platform::load<uint16_t>(&record[32]), platform::load<uint32_t>(&record[28])};
        return unit.public_addresses.contains(value_of(address, false));
    }

    static bool moves_to_globals(Kind kind)
    {
        return kind == Kind::global_data || kind == Kind::user_type || kind == Kind::name_space;
    }

    // After a dropped scope's record: past its end record, and the saved registers that follow a procedure's.
    static size_t skip_scope(const Bytes& in, size_t position)
    {
        for (int depth = 1; position + 4 <= in.size() && depth > 0;) {
            const uint16_t length = platform::load<uint16_t>(&in[position]);
            const auto kind = static_cast<Kind>(platform::load<uint16_t>(&in[position + 2]));
            depth += kind == Kind::local_procedure || kind == Kind::global_procedure || kind == Kind::thunk ||
                     kind == Kind::block;
            depth -= kind == Kind::end;
            position += 2 + length;
        }
        if (position + 4 <= in.size() &&
            static_cast<Kind>(platform::load<uint16_t>(&in[position + 2])) == Kind::saved_registers)
            position += 2 + platform::load<uint16_t>(&in[position]);
        return position;
    }

    bool rewrite_symbol(const Unit& unit, Kind kind, Record record, uint32_t place) const
    {
        size_t position = 4;
        if (kind == Kind::thunk) {
            if (!rewrite_fields(unit, record, position, "dddfwcn", place))
                return false;
            const bool is_adjustor = record.size() > 24 && record[24] == uint8_t(format::ThunkKind::adjustor);
            return rewrite_fields(unit, record, position, is_adjustor ? "dn" : "dd", place);
        }
        if (kind == Kind::external_data || kind == Kind::external_procedure)
            return rewrite_fields(unit, record, position, "tnwwb", place);
        const auto found = symbol_layouts.find(kind);
        return found == symbol_layouts.end() || rewrite_fields(unit, record, position, found->second, place);
    }

    // Globals

    static uint32_t name_of(Record record, size_t at)
    {
        return at + 4 <= record.size() ? platform::load<uint32_t>(&record[at]) : 0;
    }

    // False for a global that another module described already; its browse entry then joins that one's chain, so
    // that the references of all modules are found from either.
    bool describe(uint32_t value, uint32_t name, bool is_user_type, uint32_t browse)
    {
        const auto [entry, is_new] = described_.try_emplace({value, name, is_user_type}, browse);
        if (is_new)
            return true;
        if (entry->second == 0)
            entry->second = browse;
        else
            chain_browse_entries(entry->second, browse);
        return false;
    }

    uint8_t* browse_entry_at(uint32_t offset)
    {
        for (Unit& unit : units_)
            if (offset >= unit.browse_base && offset - unit.browse_base + 4 <= unit.browse_entries.size())
                return &unit.browse_entries[offset - unit.browse_base];
        return nullptr;
    }

    void chain_browse_entries(uint32_t first, uint32_t added)
    {
        if (added == 0 || !browse_entry_at(added))
            return;
        for (uint32_t at = first; uint8_t* entry = browse_entry_at(at);) {
            if (at == added)
                return;
            const uint32_t next = platform::load<uint32_t>(entry);
            if (next == 0)
                return platform::store(entry, added);
            at = next;
        }
    }

    void add_global(const Unit&, Kind kind, Bytes record)
    {
        GlobalRecord global;
        global.is_user_type = kind == Kind::user_type;
        uint32_t name = 0;
        if (kind == Kind::global_data && record.size() >= 24) {
            const Address address{platform::load<uint16_t>(&record[8]), platform::load<uint32_t>(&record[4])};
            const bool is_thread_local = platform::load<uint16_t>(&record[10]) & format::thread_local_data_flag;
            global.value = value_of(address, is_thread_local);
            name = name_of(record, 16);
        } else {
            name = name_of(record, kind == Kind::user_type ? 10 : 4);
        }
        const size_t browse_at = kind == Kind::global_data ? 20 : kind == Kind::user_type ? 14 : 8;
        if (!describe(global.value, name, global.is_user_type, name_of(record, browse_at)))
            return;
        global.bytes = std::move(record);
        globals_.push_back(std::move(global));
    }

    void add_reference(Kind kind, uint32_t type, uint32_t name, uint32_t browse, Address address,
                       const Unit* unit = nullptr, uint32_t offset = 0)
    {
        const uint32_t value = value_of(address, false);
        if (!describe(value, name, false, browse))
            return;
        ByteWriter out;
        out.u16(24);
        out.u16(static_cast<uint16_t>(kind));
        out.u32(0);
        out.u32(type);
        out.u32(name);
        out.u32(browse);
        out.u32(address.offset);
        out.u16(address.section);
        globals_.push_back({value, false, std::move(out.data()), unit, offset});
    }

    void add_procedure_reference(const Unit& unit, Record record, uint32_t offset)
    {
        if (record.size() < 48)
            return;
        const Address address{platform::load<uint16_t>(&record[32]), platform::load<uint32_t>(&record[28])};
        add_reference(Kind::procedure_reference, platform::load<uint32_t>(&record[36]),
                      platform::load<uint32_t>(&record[40]), platform::load<uint32_t>(&record[44]), address, &unit,
                      offset);
    }

    Address address_of(const Symbol& symbol) const
    {
        if (symbol.import)
            return {layout::unresolved_segment, names_of_dlls(symbol)};
        if (!symbol.segment || !is_loaded(*symbol.segment))
            return {};
        return address_of_rva(symbol.rva()).value_or(Address{});
    }

    uint32_t names_of_dlls(const Symbol& symbol) const { return names_.add(symbol.import->dll); }

    // Another module's object: the external record names it by its number among the module's externals.
    void add_external(const Unit& unit, Record record)
    {
        if (record.size() < 20)
            return;
        const uint16_t external = platform::load<uint16_t>(&record[14]);
        if (external == 0 || external > unit.module->externals.size())
            return;
        const Symbol* symbol = unit.module->externals[external - 1].symbol;
        if (!symbol)
            return;
        const Address address = address_of(*symbol);
        if (address.section == 0)
            return;
        const auto kind = static_cast<Kind>(platform::load<uint16_t>(&record[2]));
        if (symbol->segment && symbol->segment->placement == Placement::thread_local_data && !symbol->import)
            return add_thread_local(platform::load<uint32_t>(&record[4]), platform::load<uint32_t>(&record[8]),
                                    address);
        add_reference(kind == Kind::external_procedure ? Kind::procedure_reference : Kind::data_reference,
                      platform::load<uint32_t>(&record[4]), platform::load<uint32_t>(&record[8]),
                      platform::load<uint32_t>(&record[16]), address);
    }

    void add_thread_local(uint32_t type, uint32_t name, Address address)
    {
        if (!describe(address.offset, name, false, 0))
            return;
        ByteWriter out;
        out.u16(22);
        out.u16(static_cast<uint16_t>(Kind::global_data));
        out.u32(address.offset);
        out.u16(address.section);
        out.u16(format::thread_local_data_flag);
        out.u32(type);
        out.u32(name);
        out.u32(0);
        globals_.push_back({address.offset, false, std::move(out.data())});
    }

    // Publics that no record describes still get a name and an address, without a type.
    void add_undescribed_publics()
    {
        std::set<uint32_t> described_values;
        for (const GlobalRecord& global : globals_)
            if (!global.is_user_type)
                described_values.insert(global.value);
        for (const Symbol& symbol : link_.symbols) {
            if (symbol.strength == Symbol::Strength::undefined || symbol.name.empty())
                continue;
            if (!symbol.import && (!symbol.segment || !is_loaded(*symbol.segment)))
                continue;
            const Address address = address_of(symbol);
            if (address.section == 0)
                continue;
            const bool is_thread_local = !symbol.import && symbol.segment->placement == Placement::thread_local_data;
            if (described_values.contains(value_of(address, is_thread_local)))
                continue;
            const uint32_t name = names_.add(symbol.name);
            if (is_thread_local)
                add_thread_local(0, name, address);
            else
                add_reference(symbol.import || symbol.segment->placement == Placement::code ? Kind::procedure_reference
                                                                                            : Kind::data_reference,
                              0, name, 0, address);
        }
    }

    Bytes global_symbols() const
    {
        std::vector<const GlobalRecord*> order;
        for (const GlobalRecord& global : globals_)
            order.push_back(&global);
        std::ranges::stable_sort(order, [](const GlobalRecord* a, const GlobalRecord* b) {
            return std::pair(a->is_user_type, a->value) < std::pair(b->is_user_type, b->value);
        });
        ByteWriter out;
        out.zeros(layout::global_symbols_header_size);
        if (const auto entry = link_.symbols_by_name.find(entry_symbol);
            entry != link_.symbols_by_name.end() && entry->second->segment) {
            const Address address = address_of(*entry->second);
            out.u16(8);
            out.u16(static_cast<uint16_t>(Kind::entry_point));
            out.u32(address.offset);
            out.u16(address.section);
        }
        for (const GlobalRecord* global : order) {
            const size_t start = out.size();
            out.bytes(global->bytes);
            if (global->procedure_unit)
                out.patch_u32(start + 4, global->procedure_unit->module_symbols_offset + global->procedure_offset);
        }
        out.patch_u32(4, static_cast<uint32_t>(out.size() - layout::global_symbols_header_size));
        return std::move(out.data());
    }

    Bytes global_types() const
    {
        ByteWriter out;
        out.u32(format::types_signature);
        out.u32(static_cast<uint32_t>(type_offsets_.size()));
        const auto table = static_cast<uint32_t>(8 + 4 * type_offsets_.size());
        for (uint32_t offset : type_offsets_)
            out.u32(table + offset);
        out.bytes(type_records_);
        return std::move(out.data());
    }

    Bytes browse_references() const
    {
        ByteWriter out;
        out.u32(layout::browse_version);
        for (const Unit& unit : units_) {
            out.u32(static_cast<uint32_t>(unit.browse_file_names.size()));
            for (uint32_t name : unit.browse_file_names)
                out.u32(name);
        }
        for (const Unit& unit : units_)
            out.bytes(unit.browse_entries);
        return std::move(out.data());
    }

    Bytes module_info(const Unit& unit)
    {
        ByteWriter out;
        std::vector<std::pair<Address, uint32_t>> contributions;
        for (const Segment& segment : unit.module->segments)
            if (is_loaded(segment) && segment.size != 0)
                if (const auto address = address_of_rva(segment.rva))
                    contributions.emplace_back(*address, segment.size);
        std::ranges::stable_sort(contributions, {}, [](const auto& entry) { return entry.first.section; });
        out.u16(0);
        out.u16(0);
        out.u16(static_cast<uint16_t>(contributions.size()));
        out.u16(0);
        const ObjectModule& module = *unit.module;
        out.u32(names_.add(module.source_files.empty() ? platform::file_name_of(module.path) : module.source_files[0]));
        out.zeros(layout::module_info_head_size - out.size());
        for (const auto& [address, size] : contributions) {
            out.u16(address.section);
            out.u16(0);
            out.u32(address.offset);
            out.u32(size);
        }
        return std::move(out.data());
    }

    // The file: base, subsections, directory, trailer.

    struct Entry {
        Subsection kind;
        uint16_t module;
        uint32_t offset, size;
    };

    void place(ByteWriter& out, std::vector<Entry>& entries, Subsection kind, uint16_t module, const Bytes& bytes)
    {
        out.align(4);
        entries.push_back({kind, module, static_cast<uint32_t>(out.size()), static_cast<uint32_t>(bytes.size())});
        out.bytes(bytes);
    }

    Bytes assemble()
    {
        std::vector<Bytes> infos;
        for (const Unit& unit : units_)
            infos.push_back(module_info(unit));
        const Bytes browse = browse_references();

        ByteWriter out;
        size_t total = browse.size() + type_records_.size() + 4096;
        for (const Unit& unit : units_)
            total += unit.module_symbols.size() + unit.source_module.size() + 64;
        out.data().reserve(total + 64 * globals_.size());
        out.u32(layout::signature);
        out.u32(0);
        std::vector<Entry> entries;
        for (size_t i = 0; i < units_.size(); ++i)
            place(out, entries, Subsection::module_info, units_[i].number, infos[i]);
        for (Unit& unit : units_) {
            place(out, entries, Subsection::module_symbols, unit.number, unit.module_symbols);
            unit.module_symbols_offset = entries.back().offset;
        }
        for (const Unit& unit : units_)
            place(out, entries, Subsection::source_module, unit.number, unit.source_module);
        place(out, entries, Subsection::global_symbols, 0, global_symbols());
        place(out, entries, Subsection::global_types, 0, global_types());
        place(out, entries, Subsection::browse_references, 0, browse);
        place(out, entries, Subsection::name_pool, 0, names_.finish());

        out.align(4);
        out.patch_u32(4, static_cast<uint32_t>(out.size()));
        out.u16(layout::directory_header_size);
        out.u16(layout::directory_entry_size);
        out.u32(static_cast<uint32_t>(entries.size()));
        out.zeros(8);
        for (const Entry& entry : entries) {
            out.u16(static_cast<uint16_t>(entry.kind));
            out.u16(entry.module);
            out.u32(entry.offset);
            out.u32(entry.size);
        }
        out.u32(layout::signature);
        out.u32(static_cast<uint32_t>(out.size() + 4));
        return std::move(out.data());
    }

    const Link& link_;
    const Image& image_;
    mutable NamePool names_; // names are added as they are met
    std::vector<Unit> units_;
    std::map<std::string, std::unique_ptr<TypeFile>> type_files_; // by path; null for one that cannot be used
    Bytes type_records_;                                          // of all modules, one after the other
    std::vector<uint32_t> type_offsets_;                          // of each record in them
    std::vector<GlobalRecord> globals_;
    // The browse entry of each global by its value, name and kind.
    std::map<std::tuple<uint32_t, uint32_t, bool>, uint32_t> described_;
};

} // namespace

Bytes debug_information(const Link& link, const Image& image)
{
    return DebugPass(link, image).run();
}

void stamp_image(Image& image, Bytes& debug_info)
{
    static_assert(offsetof(pe::Headers, time_stamp) == layout::image_time_stamp_offset);
    const size_t headers = platform::load<uint32_t>(image.file.data() + offsetof(pe::DosHeader, headers_offset));
    const size_t image_stamp = headers + layout::image_time_stamp_offset;
    platform::store(&image.file[image_stamp], uint32_t{0});
    // FNV-1a over the image, folded to 32 bits.
    uint64_t hash = 0xcbf29ce484222325;
    for (uint8_t byte : image.file)
        hash = (hash ^ byte) * 0x100000001b3;
    const auto stamp = static_cast<uint32_t>(hash ^ hash >> 32);
    platform::store(&image.file[image_stamp], stamp);
    if (!debug_info.empty())
        platform::store(&debug_info[platform::load<uint32_t>(&debug_info[4]) + layout::directory_image_stamp_offset],
                        stamp);
}

} // namespace qz::vlink32
