// Each table is its fixed-size arrays followed by the texts that they point to.
#include "support/vlink32/image_tables.h"

#include <algorithm>

namespace qz::vlink32 {

using platform::ByteWriter;

platform::Bytes import_table(const ImportsByDll& imports, pe::Rva rva)
{
    size_t cell_count = 0;
    for (const auto& [dll, symbols] : imports)
        cell_count += symbols.size() + 1;
    const uint32_t lookup_start = (imports.size() + 1) * sizeof(pe::ImportDescriptor);
    const uint32_t addresses_start = lookup_start + 4 * cell_count;
    const pe::Rva texts_rva = rva + addresses_start + 4 * cell_count;

    ByteWriter out, cells, texts;
    for (const auto& [dll, symbols] : imports) {
        pe::ImportDescriptor descriptor;
        descriptor.lookup_table = rva + lookup_start + cells.size();
        descriptor.address_table = rva + addresses_start + cells.size();
        descriptor.dll_name = texts_rva + texts.size();
        pe::write_record(out, descriptor);
        texts.zero_terminated(dll);
        for (Symbol* symbol : symbols) {
            symbol->pointer_offset = addresses_start + cells.size();
            if (texts.size() % 2 != 0)
                texts.u8(0);
            cells.u32(texts_rva + texts.size());
            texts.u16(0); // no hint
            texts.zero_terminated(symbol->import->name);
        }
        cells.u32(0);
    }
    pe::write_record(out, pe::ImportDescriptor{});
    out.bytes(cells.data());
    out.bytes(cells.data());
    out.bytes(texts.data());
    return std::move(out.data());
}

platform::Bytes export_table(const ExportsByName& exports, std::string_view dll_name, pe::Rva rva)
{
    const uint32_t count = exports.size();
    pe::ExportDirectory directory;
    directory.address_count = directory.name_count = count;
    directory.addresses = rva + sizeof directory;
    directory.names = directory.addresses + 4 * count;
    directory.name_indices = directory.names + 4 * count;
    directory.dll_name = directory.name_indices + 2 * count;

    // A forwarder's text follows the names; its address is that of the text, inside this table.
    ByteWriter out, texts, names;
    pe::write_record(out, directory);
    texts.zero_terminated(dll_name);
    for (const auto& [name, place] : exports) {
        names.u32(directory.dll_name + texts.size());
        texts.zero_terminated(name);
    }
    for (const auto& [name, place] : exports) {
        if (place.symbol) {
            out.u32(place.symbol->rva() + place.offset);
            continue;
        }
        out.u32(directory.dll_name + texts.size());
        texts.zero_terminated(place.forwarder);
    }
    out.bytes(names.data());
    for (uint32_t index = 0; index < count; ++index)
        out.u16(index);
    out.bytes(texts.data());
    return std::move(out.data());
}

platform::Bytes relocation_table(std::vector<pe::Rva> places)
{
    const auto page_of = [](pe::Rva place) { return place & ~pe::Rva{pe::relocation_offset_mask}; };
    std::ranges::sort(places);
    ByteWriter out;
    for (auto place = places.begin(); place != places.end();) {
        const pe::Rva page = page_of(*place);
        ByteWriter entries;
        for (; place != places.end() && page_of(*place) == page; ++place)
            entries.u16(pe::relocation_32_bit | (*place - page));
        if (entries.size() % 4 != 0)
            entries.u16(pe::relocation_padding);
        pe::write_record(
            out, pe::RelocationBlock{page, static_cast<uint32_t>(sizeof(pe::RelocationBlock) + entries.size())});
        out.bytes(entries.data());
    }
    return std::move(out.data());
}

} // namespace qz::vlink32
