// Layout and fix-ups. What the linker adds itself (jump thunks, pointer cells, the TLS directory) is a module like the
// others, so one loop places everything and one applies all fix-ups.
#include "support/vlink32/image.h"

#include "platform/paths.h"
#include "support/vlink32/image_tables.h"
#include "support/vlink32/link_error.h"

#include <algorithm>
#include <set>
#include <utility>

namespace qz::vlink32 {
namespace {

using enum omf::FixupLocation;

constexpr uint32_t program_base = 0x00400000;
constexpr uint32_t dll_base = 0x10000000;
constexpr uint32_t max_image_size = 0x70000000;
constexpr uint32_t headers_size = 0x400;
constexpr uint32_t section_alignment = pe::OptionalHeader{}.section_alignment;
constexpr uint32_t file_alignment = pe::OptionalHeader{}.file_alignment;

constexpr uint32_t code_flags = pe::section_has_code | pe::section_executable | pe::section_readable;
constexpr uint32_t constant_flags = pe::section_has_data | pe::section_readable;
constexpr uint32_t data_flags = constant_flags | pe::section_writable;

// The segments of the linker's own module. Empty ones mark the bounds of the tables that they are combined with.
enum OwnSegment { thunks, cells, tls_directory, init_start, init_end, exit_start, exit_end, own_segment_count };

constexpr uint32_t tls_index_offset = sizeof(pe::TlsDirectory);

uint64_t align_up(uint64_t value, uint32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Code reaches imported data through a cell that holds its address. A class record or type information starts with such
// a cell, which is all that others refer to; its DLL exports what that cell holds, so the import's cell stands in.
bool wants_pointer(const External& external)
{
    return external.import_kind == omf::ImportKind::data ||
           (external.import_kind == omf::ImportKind::class_record && external.symbol->import);
}

class ImageBuilder {
public:
    ImageBuilder(Link& link, const LinkRequest& request)
        : link_(link), request_(request), own_(link.modules.emplace_back())
    {
        image_.base = request.image_base.value_or(request.is_dll ? dll_base : program_base);
    }

    Image build()
    {
        add_own_module();
        bind_references();

        add_section(".text", code_flags, {Placement::code});
        add_section(".data", data_flags, {Placement::data, Placement::zero_filled});
        add_section(".tls", data_flags, {Placement::thread_local_data});
        place_imports();
        fill_tls_directory();
        for (ObjectModule& module : link_.modules)
            for (Segment& segment : module.segments)
                if (is_loaded(segment))
                    apply_fixups(module, segment);

        if (!exports_.empty())
            add_table(".edata", pe::export_directory, constant_flags,
                      export_table(exports_, platform::file_name_of(request_.output), next_rva_));
        add_table(".reloc", pe::relocation_directory, constant_flags, relocation_table(std::move(relocations_)));
        write_file();
        return std::move(image_);
    }

private:
    static bool is_loaded(const Segment& segment)
    {
        return !segment.is_dropped && segment.placement != Placement::not_loaded;
    }

    // The linker's own module

    Segment& own(OwnSegment which) { return own_.segments[which]; }

    void add_own_module()
    {
        own_.path = "the linker";
        own_.segments.resize(own_segment_count);
        const auto describe = [this](OwnSegment which, const char* name, const char* class_name, uint32_t alignment) {
            own(which).name = name;
            own(which).class_name = class_name;
            own(which).alignment = alignment;
        };
        describe(thunks, "_THUNKS", "CODE", 2);
        describe(cells, "_CELLS", "DATA", 4);
        describe(tls_directory, "_TLSDIR", "DATA", 4);
        describe(init_start, "_INIT_", "INITDATA", 2);
        describe(init_end, "_INIT_", "INITDATA", 1);
        describe(exit_start, "_EXIT_", "EXITDATA", 2);
        describe(exit_end, "_EXIT_", "EXITDATA", 1);
        own(thunks).placement = Placement::code;
        append(own(tls_directory), platform::Bytes(tls_index_offset + 4));

        define("__image_base", headers_segment_, 0);
        define("__tls_index", own(tls_directory), tls_index_offset);
        define("__init_start", own(init_start), 0);
        define("__init_end", own(init_end), 0);
        define("__exit_start", own(exit_start), 0);
        define("__exit_end", own(exit_end), 0);
    }

    void define(std::string_view name, Segment& segment, uint32_t offset)
    {
        Symbol& symbol = link_.symbol(name);
        if (symbol.strength != Symbol::Strength::undefined)
            return;
        symbol.strength = Symbol::Strength::ordinary;
        symbol.module = &own_;
        symbol.segment = &segment;
        symbol.offset = offset;
    }

    static uint32_t append(Segment& segment, const platform::Bytes& bytes)
    {
        segment.contents.insert(segment.contents.end(), bytes.begin(), bytes.end());
        return std::exchange(segment.size, segment.contents.size());
    }

    // Appends the bytes, of which the last four become the address that the external stands for.
    uint32_t append_reference(Segment& segment, const platform::Bytes& bytes, External external)
    {
        const uint32_t start = append(segment, bytes);
        segment.fixups.push_back({segment.size - 4, absolute32, true, static_cast<uint32_t>(own_.externals.size())});
        own_.externals.push_back(std::move(external));
        return start;
    }

    // Data that was declared as imported may turn out to be in this image; it then gets a cell here.
    void provide_pointer(Symbol& symbol)
    {
        if (symbol.pointer_segment)
            return;
        if (symbol.import) {
            symbol.pointer_segment = &import_segment_;
            imports_[symbol.import->dll].push_back(&symbol);
        } else {
            symbol.pointer_segment = &own(cells);
            symbol.pointer_offset =
                append_reference(own(cells), {0, 0, 0, 0}, {symbol.name, omf::ImportKind::function, &symbol});
        }
    }

    void provide_thunk(Symbol& symbol)
    {
        const platform::Bytes jump_through_memory = {0xFF, 0x25, 0, 0, 0, 0};
        provide_pointer(symbol);
        symbol.segment = &own(thunks);
        symbol.offset =
            append_reference(own(thunks), jump_through_memory, {symbol.name, omf::ImportKind::data, &symbol});
    }

    // References

    void bind(Symbol& symbol, bool through_pointer, const std::string& user)
    {
        if (symbol.strength == Symbol::Strength::undefined || (symbol.segment && !is_loaded(*symbol.segment)))
            unresolved_.insert("Unresolved external '" + symbol.name + "' referenced from " + user);
        else if (through_pointer)
            provide_pointer(symbol);
        else if (!symbol.segment)
            provide_thunk(symbol);
    }

    void bind_exports(const std::vector<Export>& exports, const std::string& user)
    {
        for (const Export& exported : exports) {
            if (!exported.forwarder.empty()) {
                if (exports_.emplace(exported.name, ExportedPlace{nullptr, 0, exported.forwarder}).second)
                    image_.exported_names.push_back(exported.name);
                continue;
            }
            Symbol& symbol = link_.symbol(exported.internal_name);
            bind(symbol, false, user);
            if (exports_.emplace(exported.name, ExportedPlace{&symbol, exported.offset, {}}).second)
                image_.exported_names.push_back(exported.name);
        }
    }

    // An external that no kept code or data uses need not exist.
    void bind_references()
    {
        for (const ObjectModule& module : link_.modules) {
            if (&module == &own_)
                continue;
            for (const Segment& segment : module.segments)
                for (const Fixup& fixup : segment.fixups)
                    if (fixup.is_external && is_loaded(segment))
                        bind(*module.externals[fixup.target].symbol, wants_pointer(module.externals[fixup.target]),
                             module.path);
            bind_exports(module.exports, module.path);
        }
        bind_exports(request_.exports, "the module-definition file");
        if (Symbol& entry = link_.symbol(entry_symbol); entry.segment || !request_.is_dll)
            bind(entry, false, "the image's header");

        std::string message;
        for (const std::string& line : unresolved_)
            message += line + '\n';
        if (!message.empty())
            throw LinkError(message);
    }

    // Layout

    // Segments of one name and class stand together, in the order in which the names first appear.
    std::vector<Segment*> combined_segments(Placement placement)
    {
        std::map<std::pair<std::string_view, std::string_view>, size_t> numbers;
        std::vector<std::vector<Segment*>> groups;
        for (ObjectModule& module : link_.modules) {
            for (Segment& segment : module.segments) {
                if (segment.placement != placement || segment.is_dropped)
                    continue;
                const size_t number =
                    numbers.try_emplace({segment.name, segment.class_name}, groups.size()).first->second;
                groups.resize(numbers.size());
                const bool marks_start = &segment == &own(init_start) || &segment == &own(exit_start);
                groups[number].insert(marks_start ? groups[number].begin() : groups[number].end(), &segment);
            }
        }
        std::vector<Segment*> segments;
        for (const auto& group : groups)
            segments.insert(segments.end(), group.begin(), group.end());
        return segments;
    }

    // No section is empty, so the first three always have the same numbers.
    void place_section(std::string_view name, uint32_t flags, std::vector<Segment*> segments)
    {
        uint64_t end = next_rva_;
        for (Segment* segment : segments) {
            segment->rva = align_up(end, segment->alignment);
            end = uint64_t{segment->rva} + segment->size;
            if (end > max_image_size)
                throw LinkError(request_.output + ": the image is too large");
        }
        pe::SectionHeader& header = image_.sections.emplace_back();
        name.copy(header.name, sizeof header.name);
        header.rva = next_rva_;
        header.size = std::max<uint32_t>(end - next_rva_, 1);
        header.flags = flags;
        section_segments_.push_back(std::move(segments));
        next_rva_ = align_up(header.rva + header.size, section_alignment);
    }

    void add_section(std::string_view name, uint32_t flags, std::initializer_list<Placement> placements)
    {
        std::vector<Segment*> segments;
        for (Placement placement : placements)
            std::ranges::copy(combined_segments(placement), std::back_inserter(segments));
        place_section(name, flags, std::move(segments));
    }

    void add_table(std::string_view name, pe::DirectoryIndex directory, uint32_t flags, const platform::Bytes& table)
    {
        Segment& segment = directory == pe::import_directory ? import_segment_ : link_.image_parts.emplace_back();
        append(segment, table);
        headers_.optional.directories[directory] = {next_rva_, segment.size};
        place_section(name, flags, {&segment});
    }

    void place_imports()
    {
        if (!imports_.empty())
            add_table(".idata", pe::import_directory, data_flags, import_table(imports_, next_rva_));
    }

    const pe::SectionHeader& tls_section() const { return image_.sections[2]; }

    void fill_tls_directory()
    {
        Segment& segment = own(tls_directory);
        pe::TlsDirectory directory;
        directory.template_start = image_.base + tls_section().rva;
        directory.template_end = directory.template_start + tls_section().size;
        directory.index_address = image_.base + segment.rva + tls_index_offset;
        platform::store(segment.contents.data(), directory);
        for (size_t field : {offsetof(pe::TlsDirectory, template_start), offsetof(pe::TlsDirectory, template_end),
                             offsetof(pe::TlsDirectory, index_address)})
            relocations_.push_back(segment.rva + field);
        headers_.optional.directories[pe::tls_directory] = {segment.rva, sizeof directory};
    }

    // Fix-ups

    struct Place {
        const Segment* segment;
        uint32_t offset;
    };

    static Place target_of(const ObjectModule& module, const Fixup& fixup)
    {
        if (!fixup.is_external)
            return {&module.segments[fixup.target], 0};
        const External& external = module.externals[fixup.target];
        const Symbol& symbol = *external.symbol;
        return wants_pointer(external) ? Place{symbol.pointer_segment, symbol.pointer_offset}
                                       : Place{symbol.segment, symbol.offset};
    }

    // The address of a thread-local variable is its offset in the thread's copy.
    void apply_fixups(const ObjectModule& module, Segment& segment)
    {
        for (const Fixup& fixup : segment.fixups) {
            const Place target = target_of(module, fixup);
            const pe::Rva place = segment.rva + fixup.offset;
            uint8_t* const field = &segment.contents[fixup.offset];
            uint32_t value = platform::load<uint32_t>(field) + target.segment->rva + target.offset;
            if (fixup.location == self_relative32) {
                value -= place + 4;
            } else if (target.segment->placement == Placement::thread_local_data) {
                value -= tls_section().rva;
            } else {
                value += image_.base;
                relocations_.push_back(place);
            }
            platform::store(field, value);
        }
    }

    // The file

    static void write_section(platform::ByteWriter& out, pe::SectionHeader& header,
                              const std::vector<Segment*>& segments)
    {
        const size_t start = out.size();
        for (const Segment* segment : segments) {
            if (segment->contents.empty())
                continue;
            out.zeros(start + (segment->rva - header.rva) - out.size());
            out.bytes(segment->contents);
        }
        out.align(file_alignment);
        header.file_size = out.size() - start;
        header.file_offset = header.file_size ? start : 0;
    }

    void complete_headers()
    {
        const Symbol& entry = link_.symbol(entry_symbol);
        headers_.section_count = image_.sections.size();
        headers_.flags |= request_.is_dll ? pe::file_is_dll : 0;
        pe::OptionalHeader& header = headers_.optional;
        header.entry_point = entry.segment ? entry.rva() : 0;
        header.code_start = image_.sections[0].rva;
        header.code_size = image_.sections[0].file_size;
        header.data_start = image_.sections[1].rva;
        header.data_size = image_.sections[1].file_size;
        header.image_base = image_.base;
        header.image_size = next_rva_;
        header.headers_size = headers_size;
        header.subsystem = request_.subsystem;
        header.stack_reserve = request_.stack_size;
    }

    void write_file()
    {
        platform::ByteWriter out, front;
        out.zeros(headers_size);
        for (size_t i = 0; i < image_.sections.size(); ++i)
            write_section(out, image_.sections[i], section_segments_[i]);

        complete_headers();
        pe::write_record(front, pe::DosHeader{});
        pe::write_record(front, headers_);
        for (const pe::SectionHeader& section : image_.sections)
            pe::write_record(front, section);
        std::ranges::copy(front.data(), out.data().begin());
        image_.file = std::move(out.data());
    }

    Link& link_;
    const LinkRequest& request_;
    ObjectModule& own_;
    Segment& headers_segment_ = link_.image_parts.emplace_back();
    Segment& import_segment_ = link_.image_parts.emplace_back();
    ImportsByDll imports_;
    ExportsByName exports_;
    std::set<std::string> unresolved_;
    std::vector<pe::Rva> relocations_;
    std::vector<std::vector<Segment*>> section_segments_;
    pe::Rva next_rva_ = section_alignment;
    pe::Headers headers_;
    Image image_;
};

} // namespace

Image build_image(Link& link, const LinkRequest& request)
{
    return ImageBuilder(link, request).build();
}

} // namespace qz::vlink32
